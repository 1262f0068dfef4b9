// The sticker commands of a computer linked to a simulated phone, against the development
// service's packs: the served pictures' download, check and cache, the refusals that touch
// neither the disk nor the service, the sheet's answer as the page reads it, and the sticker
// messages that reach the other person.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "chat/records.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "stickers/stickers.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A picture answer is this prefix followed by base64. picture_of checks the prefix and cuts off
// exactly its length before decoding.
constexpr std::string_view kDataUrl = "data:image/webp;base64,";

// Binary mode keeps the bytes as they are on disk, so they can be compared with a decoded picture.
// A file that cannot be opened reads as an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sorted because a folder is listed in no particular order. With the error code, a folder that
// does not exist gives an empty list instead of throwing.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets its own rig with two simulated accounts, a direct chat between them and one
// computer linked to Sam's phone. Tests ask through that computer and then check the answer
// against the cache folder, the service's request counts or a message history.
class Stickers : public ::testing::Test {
 protected:
  // The order matters: the chat needs Ada's user id and Sam's device, and the computer is linked
  // to that same device.
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = rig_.sim(sam_["deviceId"], "chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    pc_ = &rig_.add_linked("pc", sam_["deviceId"]);
  }

  json control(const std::string& method, const std::string& path, const json& body = nullptr) {
    return rig_.service().control(method, "/_test/extras/stickers" + path, body);
  }
  json counts() { return control("GET", "/requests"); }
  // A pack that was never downloaded has no entry in the counts and reads as 0.
  std::uint64_t downloads(const std::string& pack) { return counts()["downloads"].value(pack, std::uint64_t{0}); }

  // Publishes a pack of the drawn pictures under `id` with the items' keys.
  void publish(const std::string& id, const std::vector<std::string>& keys) {
    // Starts as an array so that a pack without keys is published with an empty list and not with
    // null.
    json items = json::array();
    for (const auto& k : keys) items.push_back(json{{"key", k}, {"emoji", "🙂"}});
    control("POST", "/packs", {{"id", id}, {"title", id}, {"items", items}});
  }

  md::testing::Outcome sticker(const std::string& id) { return pc_->call("sticker", json{{"id", id}}.dump()); }
  md::testing::Outcome send(const std::string& id) {
    return pc_->call("sticker_send", json{{"conversation", direct_}, {"id", id}}.dump());
  }
  fs::path cache() const { return pc_->layout().stickers(); }

  // The picture in a `sticker` answer.
  static std::string picture_of(const md::testing::Outcome& outcome) {
    // An EXPECT does not end the function, so a refused answer returns here, before its value is
    // read as a string.
    EXPECT_TRUE(outcome.ok()) << outcome.body;
    if (!outcome.ok()) return {};
    const std::string url = outcome.value().get<std::string>();
    EXPECT_EQ(url.substr(0, kDataUrl.size()), kDataUrl);
    auto bytes = md::messages::base64_strict(url.substr(kDataUrl.size()));
    EXPECT_TRUE(bytes);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  // The sticker ids and texts of the chat's records in a history, oldest first.
  std::vector<std::pair<std::string, std::string>> stickers_in(const json& history) {
    // Keeps only records of the direct chat that carry a sticker. It serves the computer's history
    // and the phone's alike, so one expected list can be held against both.
    std::vector<std::pair<std::string, std::string>> out;
    for (const json& r : md::chat::records_of(md::chat::object_get(history, "messages"))) {
      if (md::chat::text_or(r, "conversationId") != direct_ || md::chat::text_or(r, "sticker").empty()) continue;
      out.emplace_back(md::chat::text_or(r, "sticker"), md::chat::text_or(r, "text"));
    }
    return out;
  }
  json pc_history() {
    auto messenger = pc_->state<md::messages::Messenger>();
    // The lock is held until the function returns, so the history is not read while a holder of
    // the same lock changes it.
    auto held = md::messages::messenger_lock(*messenger);
    auto loaded = md::messages::history_load(pc_->layout(), pc_->keys(), messenger->history);
    EXPECT_TRUE(loaded) << loaded.error();
    // A failed load is reported above and then gives an empty object, in which stickers_in finds
    // nothing.
    return loaded ? *loaded : json::object();
  }

  md::testing::Rig rig_;
  json sam_, ada_;
  std::string direct_;
  // Borrowed from rig_, which must outlive every use of it.
  md::testing::Instance* pc_ = nullptr;
};

}  // namespace

TEST_F(Stickers, ServedPictureComesFromOneCheckedDownloadAndThenFromTheCache) {
  const std::string moon = picture_of(sticker("night/moon"));
  EXPECT_EQ(moon.substr(0, 4), "RIFF");
  // Asking for the moon alone files all three pictures of the pack, which is why the star below
  // needs no second download.
  EXPECT_EQ(names_in(cache() / "night"), (std::vector<std::string>{"moon.webp", "sparkles.webp", "star.webp"}));
  EXPECT_EQ(file_bytes(cache() / "night" / "moon.webp"), moon);
  // Masked to the permission bits, the folder must have read, write and search for its owner and
  // nothing for group or others.
  EXPECT_EQ(fs::status(cache() / "night").permissions() & fs::perms::all, fs::perms::owner_all);

  const std::string star = picture_of(sticker("night/star"));
  EXPECT_EQ(file_bytes(cache() / "night" / "star.webp"), star);
  EXPECT_NE(star, moon);
  const json n = counts();
  EXPECT_EQ(n["list"], 1) << n.dump();
  EXPECT_EQ(n["downloads"], json({{"night", 1}})) << "the second picture came from the cache";
}

TEST_F(Stickers, DamagedDownloadsStoreNothing) {
  // Each kind of damage gets a pack of its own, such as broken_digest, so its download count and
  // cache folder start from nothing.
  for (const std::string how : {"digest", "short", "trailing", "not_webp"}) {
    const std::string pack = "broken_" + how;
    publish(pack, {"one", "two", "three"});
    control("POST", "/packs/" + pack + "/damage", {{"how", how}});
    const auto outcome = sticker(pack + "/one");
    EXPECT_FALSE(outcome.ok()) << how;
    EXPECT_EQ(outcome.error(), md::stickers::kCheckFailed) << how;
    // One download shows that the refusal came from checking the received data, not from a failed
    // lookup in the list.
    EXPECT_EQ(downloads(pack), 1u) << how;
    EXPECT_FALSE(fs::exists(cache() / pack)) << how << ": " << testing::PrintToString(names_in(cache() / pack));
  }
}

TEST_F(Stickers, TwoCallsOfOnePackAtOnceMakeOneDownload) {
  // A slow download, so the second call surely asks while the first one is still at it.
  rig_.service().control("POST", "/_test/script", {{"path", "/api/v1/stickers/packs/treats"}, {"delayMs", 600}});
  // send returns a future without waiting, so both requests are under way before either answer is
  // taken.
  auto tea = pc_->send("sticker", json{{"id", "treats/tea"}}.dump());
  auto cake = pc_->send("sticker", json{{"id", "treats/cake"}}.dump());
  // Both answers are collected before the cache files are read, since the files are sure to be
  // there only after that.
  const auto tea_outcome = tea.get(), cake_outcome = cake.get();
  EXPECT_EQ(picture_of(tea_outcome), file_bytes(cache() / "treats" / "tea.webp"));
  EXPECT_EQ(picture_of(cake_outcome), file_bytes(cache() / "treats" / "cake.webp"));
  EXPECT_EQ(downloads("treats"), 1u);
}

TEST_F(Stickers, NamesOutsideTheRuleTouchNeitherDiskNorService) {
  // Covers climbing paths, an empty set or key, capitals, a dot, a second slash and no slash at
  // all. Some are near misses of night/moon, which exists, so they are refused for their spelling.
  for (const std::string id : {"../x/y", "a/../../b", "night/../night/moon", "night/", "/moon", "night/Moon", "Night/moon",
                               "night/moon.webp", "night/moon/x", "nokey"}) {
    EXPECT_EQ(sticker(id).error(), md::stickers::kNoSuchSticker) << id;
    EXPECT_EQ(send(id).error(), md::stickers::kNoSuchSticker) << id;
  }
  // After twenty refused calls, two for each of the ten ids, even the pack list has not been
  // fetched.
  const json n = counts();
  EXPECT_EQ(n["list"], 0) << n.dump();
  EXPECT_EQ(n["downloads"], json::object()) << n.dump();
  // The cache folder itself is missing, so a refusal does not create it either.
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_FALSE(fs::exists(pc_->layout().root().parent_path() / "x"));
  EXPECT_FALSE(fs::exists(pc_->layout().root().parent_path() / "b"));
}

TEST_F(Stickers, UnknownPacksAndKeysAndSkippedKeys) {
  // Two of the four keys break the name rule. fine_2 is the fourth item but the second valid key,
  // so its picture is the second in the download; counting the skipped keys would file it wrongly.
  json items = json::array({{{"key", "Hello"}, {"emoji", "👋"}}, {{"key", "ok"}, {"emoji", "👌"}},
                            {{"key", "with-dash"}, {"emoji", "➖"}}, {{"key", "fine_2"}, {"emoji", "✅"}}});
  control("POST", "/packs", {{"id", "mixed"}, {"title", "Mixed"}, {"items", items}});

  EXPECT_EQ(sticker("nopack/one").error(), md::stickers::kNoSuchSticker);
  EXPECT_EQ(sticker("night/nothere").error(), md::stickers::kNoSuchSticker);
  EXPECT_EQ(counts()["downloads"], json::object()) << "nothing to download for a sticker the list does not have";

  // The download holds pictures for the valid keys only, and they are filed under them.
  picture_of(sticker("mixed/fine_2"));
  EXPECT_EQ(names_in(cache() / "mixed"), (std::vector<std::string>{"fine_2.webp", "ok.webp"}));
  // The service lists this key, yet the computer treats it like one that does not exist.
  EXPECT_EQ(sticker("mixed/Hello").error(), md::stickers::kNoSuchSticker);
}

TEST_F(Stickers, HelloAndByeBothSendTheWave) {
  // Two built-in stickers and one from a served pack go through the same command. Success carries
  // no value, hence the null body.
  for (const std::string id : {"mascot/hello", "fox/bye", "night/star"}) {
    const auto outcome = send(id);
    EXPECT_TRUE(outcome.ok()) << id << ": " << outcome.body;
    EXPECT_EQ(outcome.body, "null") << id;
  }
  // A missing key is refused in a built-in set and in a served pack alike. The exact comparison
  // below also shows that neither refusal left a record.
  EXPECT_EQ(send("fox/nothere").error(), md::stickers::kNoSuchSticker);
  EXPECT_EQ(send("night/nothere").error(), md::stickers::kNoSuchSticker);

  const std::vector<std::pair<std::string, std::string>> sent = {
      {"mascot/hello", "👋"}, {"fox/bye", "👋"}, {"night/star", "⭐"}};
  EXPECT_EQ(stickers_in(pc_history()), sent);
  // Ada's phone takes a step before its history is read. It must then hold the same three stickers
  // in the order they were sent.
  rig_.sim(ada_["deviceId"], "step", json::object());
  const json on_phone = rig_.service().control("GET", "/_test/sim/" + ada_["deviceId"].get<std::string>() + "/history");
  EXPECT_EQ(stickers_in(on_phone), sent);
  EXPECT_EQ(counts()["downloads"], json::object()) << "sending needs no picture";
}

TEST_F(Stickers, SheetAnswersAsThePageReadsIt) {
  // Published before the first request for the sheet, because a pack added later would be absent
  // anyway.
  control("POST", "/packs", {{"id", "Bad.Id"}, {"title", "Not shown"}, {"items", json::array()}});
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/sticker_sets.json");
  const json fixture = json::parse(in);
  const auto first = pc_->call("sticker_sets");
  ASSERT_TRUE(first.ok()) << first.body;
  // The fixture holds the whole answer as a string, so key order and spacing count too, not just
  // the parsed content.
  EXPECT_EQ(first.body, fixture["sets"].get<std::string>());

  // The list is kept for the life of the backend.
  publish("later", {"one"});
  EXPECT_EQ(pc_->call("sticker_sets").body, first.body);
  EXPECT_EQ(counts()["list"], 1);

  // Without the service's list the sheet offers the built-in sets.
  md::testing::Instance& bare = rig_.add("bare", {.workers = 2, .live = false});
  const auto alone = bare.call("sticker_sets");
  ASSERT_TRUE(alone.ok()) << alone.body;
  const json sets = alone.value()["sets"];
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["id"], "mascot");
  EXPECT_EQ(sets[1]["id"], "fox");
}
