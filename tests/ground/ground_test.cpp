// The wallpaper parts that need no service: the pack rules and the archive form, the picture
// lookup in the cache, the sealed own photos, the picked files and a chat's own choice, the
// commands sent through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ground/ground.hpp"
#include "messages/base64.hpp"
#include "service/fake_key_store.hpp"
#include "service/settings.hpp"
#include "support/command_harness.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The two ids differ only in their last digit, so a lookup that ignored part of the id would show.
// kChatA also holds letters, which gives the upper-case test something to change.
const std::string kChatA = "0a1b2c3d-0000-4000-8000-00000000000a";
const std::string kChatB = "0a1b2c3d-0000-4000-8000-00000000000b";
// Only its shape matters here, 64 lower-case hex digits. No test in these cases hashes data to
// compare with it.
const std::string kSha(64, 'a');

// Only the three start bytes make this a JPEG; the rest is fill, and a different fill lets a test
// tell two pictures apart. The size must be at least 3, because the start bytes are written by
// index into an already sized string.
std::string jpeg(std::size_t size, char fill = 'x') {
  std::string bytes(size, fill);
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  bytes[2] = '\xFF';
  return bytes;
}

// The view points into `bytes` and is used only within this call, so passing a temporary string is
// fine.
std::string b64(const std::string& bytes) {
  return md::messages::base64_text({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Builds one archive record: a four-byte length, highest byte first, then the picture. A picture
// of 300 bytes starts with 00 00 01 2C, since 300 = 1 * 256 + 44. Each cast keeps just the low
// eight bits of the shifted length.
std::string record(const std::string& bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + bytes;
}

// Reads in binary so that sizes and bytes compare exactly. A file that can't be opened gives an
// empty string, not an error.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes the parent folders first, and replaces a file that is already there. The stream is a
// temporary, so it is closed and its bytes written out when the statement ends, before the code
// under test looks at the file.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The smallest useful valid entry, made anew on each call so that a test can damage its copy
// freely. The item "frost" has no name, which shows that a name is optional, and it sits at index
// 1, where several cases put their bad item.
json pack_json() {
  return json{{"id", "winter"},
              {"title", {{"en", "Winter"}}},
              {"items", {{{"key", "pine"}, {"name", {{"en", "Pine"}}}}, {{"key", "frost"}}}},
              {"size", 100},
              {"sha256", kSha}};
}

// The dispatcher over a data folder of its own and an in-memory key store.
class Commands : public ::testing::Test {
 protected:
  // The commands get their key from the fake store, so no real keyring is touched. store_ is
  // declared before harness_ and is therefore destroyed after it, so it outlives the harness that
  // was given its keys.
  Commands() { harness_.services.keys = store_.keys(); }
  // The store starts without a storage key. A test that stores a photo must call this first, or
  // ground_photo_set answers no_account.
  void key_give() { store_.put(md::kEntryStorageKey, std::string(64, '7')); }
  md::DataLayout layout() const { return md::DataLayout(data_.dir()); }
  // Arguments go in as JSON text, so each call also passes through the dispatcher's own parsing.
  md::testing::Outcome call(const std::string& name, const json& args) { return harness_.call(name, args.dump()); }

  md::testing::TempData data_;
  melvok_test::FakeKeyStore store_;
  md::testing::Harness harness_;
};

}  // namespace

// Each case changes one thing in a fresh valid entry, so a refusal can only come from that change.
// The first case changes nothing and proves that the starting entry passes.
TEST(GroundPack, RulesOfAnEntry) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool valid;
  };
  // Limits are tried on both sides: 64 items pass and 65 fail; 24 * 1,048,576 = 25,165,824 bytes
  // pass and one more fails. Sizes must be whole JSON numbers, so 100.5 and the text "100" both
  // fail. A title is not checked at all: even the number 7 leaves the entry valid.
  const std::vector<Case> cases = {
      {"as listed", [](json&) {}, true},
      {"65 items", [](json& p) { p["items"] = json::array(); for (int i = 0; i < 65; ++i) p["items"].push_back({{"key", "k" + std::to_string(i)}}); }, false},
      {"64 items", [](json& p) { p["items"] = json::array(); for (int i = 0; i < 64; ++i) p["items"].push_back({{"key", "k" + std::to_string(i)}}); }, true},
      {"no items", [](json& p) { p["items"] = json::array(); }, false},
      {"an upper-case item key", [](json& p) { p["items"][1]["key"] = "Frost"; }, false},
      {"an item key of 33", [](json& p) { p["items"][1]["key"] = std::string(33, 'a'); }, false},
      {"an item that is no object", [](json& p) { p["items"][1] = "frost"; }, false},
      {"an id with a slash", [](json& p) { p["id"] = "../x"; }, false},
      {"an id of 32", [](json& p) { p["id"] = std::string(32, 'w'); }, true},
      {"size 0", [](json& p) { p["size"] = 0; }, false},
      {"size 24 MiB", [](json& p) { p["size"] = 25'165'824; }, true},
      {"size over 24 MiB", [](json& p) { p["size"] = 25'165'825; }, false},
      {"size as a fraction", [](json& p) { p["size"] = 100.5; }, false},
      {"size as a text", [](json& p) { p["size"] = "100"; }, false},
      {"a digest of 63", [](json& p) { p["sha256"] = std::string(63, 'a'); }, false},
      {"a digest not hex", [](json& p) { p["sha256"] = std::string(64, 'g'); }, false},
      {"a title of any kind", [](json& p) { p["title"] = 7; }, true},
  };
  for (const auto& c : cases) {
    json p = pack_json();
    c.change(p);
    EXPECT_EQ(md::ground::ground_pack_parse(p).has_value(), c.valid) << c.what;
  }
}

TEST(GroundPack, DigestsLowerCasedAndAWideVariantOnlyWhenValid) {
  json p = pack_json();
  p["sha256"] = std::string(64, 'A');
  // 67,108,864 bytes is 64 MiB, the largest wide archive taken, while the normal archive stops at
  // 24 MiB.
  p["wide"] = {{"size", 67'108'864}, {"sha256", std::string(64, 'B')}};
  auto pack = md::ground::ground_pack_parse(p);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->archive.sha256, std::string(64, 'a'));
  ASSERT_TRUE(pack->wide);
  EXPECT_EQ(pack->wide->sha256, std::string(64, 'b'));
  // The keys keep the order of the entry. ground_pack_split names files by position, so a changed
  // order would give pictures the wrong names.
  EXPECT_EQ(pack->items, (std::vector<std::string>{"pine", "frost"}));

  // One byte over the wide limit. The same entry is parsed again, and only its wide part is
  // dropped.
  p["wide"]["size"] = 67'108'865;
  pack = md::ground::ground_pack_parse(p);
  ASSERT_TRUE(pack) << "a bad wide entry leaves the pack without a wide variant";
  EXPECT_FALSE(pack->wide);
}

// The archive holds no names. Pictures follow the item order, light before dark for each item, so
// two items need exactly four records and the third one becomes frost-light.jpg.
TEST(GroundPack, ArchiveForm) {
  const std::vector<std::string> items = {"pine", "frost"};
  // The four lengths and fills all differ, so a split that slipped by a record or a byte would
  // give wrong contents. jpeg(3) is just the start bytes, the shortest picture accepted.
  const std::string good = record(jpeg(5, 'a')) + record(jpeg(3, 'b')) + record(jpeg(9, 'c')) + record(jpeg(4, 'd'));
  auto files = md::ground::ground_pack_split(good, items);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 4u);
  EXPECT_EQ((*files)[0].name, "pine-light.jpg");
  EXPECT_EQ((*files)[1].name, "pine-dark.jpg");
  EXPECT_EQ((*files)[2].name, "frost-light.jpg");
  EXPECT_EQ((*files)[3].name, "frost-dark.jpg");
  EXPECT_EQ((*files)[2].bytes, jpeg(9, 'c'));

  struct Case {
    const char* what;
    std::string archive;
  };
  // Four bytes long, so it is refused for its first bytes and not for being too short.
  std::string png = "\x89PNG";
  // One bad record or a stray byte refuses the whole archive; no partial list comes back. The
  // length past the end claims 2,147,483,647 bytes with only five behind it, so it has to be
  // compared with what is left before anything is taken. An empty archive fails because the two
  // items still require four records.
  const std::vector<Case> bad = {
      {"one byte after the last record", good + "x"},
      {"one picture short", record(jpeg(5)) + record(jpeg(3)) + record(jpeg(9))},
      {"a record cut off", good.substr(0, good.size() - 1)},
      {"a record of two bytes", record(jpeg(5)) + record("\xFF\xD8") + record(jpeg(9)) + record(jpeg(4))},
      {"a PNG record", record(jpeg(5)) + record(png) + record(jpeg(9)) + record(jpeg(4))},
      {"a length past the end", std::string("\x7F\xFF\xFF\xFF", 4) + jpeg(5)},
      {"empty", ""},
  };
  for (const auto& c : bad) EXPECT_FALSE(md::ground::ground_pack_split(c.archive, items)) << c.what;
}

TEST(GroundPack, ReferencesAndHeldPacks) {
  EXPECT_EQ(md::ground::ground_ref_parse("s:winter/pine"), std::make_pair(std::string("winter"), std::string("pine")));
  // The two parts of a reference become a folder and a file name in the cache, so dots, a second
  // slash, upper case and an empty part are refused, as is a reference without its "s:" or its
  // slash.
  for (const char* bad : {"s:Winter/pine", "s:winter/", "s:winter/pine/x", "s:../x/y", "s:a/../../b", "winter/pine", "s:winter"}) {
    EXPECT_FALSE(md::ground::ground_ref_parse(bad)) << bad;
  }
  // An id of 33, one more than the 32 that a pack entry may have.
  EXPECT_FALSE(md::ground::ground_ref_parse("s:" + std::string(33, 'w') + "/pine"));

  melvok_test::TempDir dir;
  const fs::path cache = dir.path();
  // A pack counts as held only when both its marker `<id>.json` and its folder `<id>` exist. "b"
  // is made before "a", while the expected list is sorted.
  write(cache / "b.json", "{}");
  fs::create_directories(cache / "b");
  write(cache / "a.json", "{}");
  fs::create_directories(cache / "a");
  write(cache / "half.json", "{}");          // no folder
  fs::create_directories(cache / "ghost");  // no marker: an unpacking that stopped
  fs::create_directories(cache / "ghost.part");
  // Marker and folder are both there, but "Up" is no valid id because of its capital, so it is
  // left out.
  write(cache / "Up.json", "{}");
  fs::create_directories(cache / "Up");
  EXPECT_EQ(md::ground::ground_packs_held(cache), (std::vector<std::string>{"a", "b"}));
}

// A reference such as s:winter/pine is looked up as winter/pine-light.jpg or winter/pine-dark.jpg,
// and in winter.wide first when a wide picture is asked for and that folder counts as complete.
// The contents are checked as well as the name.
TEST_F(Commands, ServedPictureLookup) {
  const fs::path cache = layout().wallpapers_served();
  const std::string light = jpeg(10, 'l'), dark = jpeg(10, 'd'), wide_dark = jpeg(12, 'w');
  write(cache / "winter" / "pine-light.jpg", light);
  write(cache / "winter" / "pine-dark.jpg", dark);
  write(cache / "winter.wide" / "pine-dark.jpg", wide_dark);
  // Two bytes are too few to be a JPEG, and the next file holds a PNG under a .jpg name. Both must
  // be answered like a missing picture.
  write(cache / "winter" / "tiny-dark.jpg", "\xFF\xD8");
  write(cache / "winter" / "flat-dark.jpg", "\x89PNG\r\n\x1A\n");
  // Leaves "wide" out of the arguments when it is nullopt, which tests the default. It also
  // expects success for each lookup: a picture that isn't found is a null value, not an error.
  auto served = [&](const std::string& key, bool light_style, std::optional<bool> wide) {
    json args = {{"key", key}, {"light", light_style}};
    if (wide) args["wide"] = *wide;
    auto out = call("ground_served", args);
    EXPECT_TRUE(out.ok()) << out.body;
    return out.value();
  };
  const json dark_url = "data:image/jpeg;base64," + b64(dark);
  EXPECT_EQ(served("s:winter/pine", false, std::nullopt), dark_url);
  EXPECT_EQ(served("s:winter/pine", true, false), "data:image/jpeg;base64," + b64(light));
  EXPECT_EQ(served("s:winter/pine", false, true), dark_url) << "a wide folder without its .wide.sha is not used";
  // The marker is all that changes between the call above and the one below, so it alone switches
  // the wide folder on.
  write(cache / "winter.wide.sha", kSha);
  EXPECT_EQ(served("s:winter/pine", false, true), "data:image/jpeg;base64," + b64(wide_dark));
  EXPECT_EQ(served("s:winter/pine", true, true), "data:image/jpeg;base64," + b64(light)) << "a missing wide picture falls back";
  // Ill-formed references, unusable files and unknown pictures all give the same null.
  for (const char* none : {"s:Winter/pine", "s:winter/", "s:winter/pine/x", "s:winter/tiny", "s:winter/flat", "s:winter/nope", "s:../winter/pine"}) {
    EXPECT_TRUE(served(none, false, false).is_null()) << none;
  }
}

TEST_F(Commands, PhotoOfOneChatOpensOnlyAsThatChat) {
  key_give();
  const std::string photo = jpeg(2000, 'p');
  // The photo is sealed for one conversation. Reading it back needs the same storage key and the
  // same conversation id, and the rest of this test changes one of these at a time.
  auto set = call("ground_photo_set", {{"jpeg", b64(photo)}, {"conversation", kChatA}});
  ASSERT_TRUE(set.ok()) << set.body;
  EXPECT_TRUE(set.value().is_null());
  EXPECT_EQ(call("ground_photo", {{"conversation", kChatA}}).value(), "data:image/jpeg;base64," + b64(photo));
  EXPECT_TRUE(call("ground_photo", {{"conversation", kChatB}}).value().is_null());
  EXPECT_TRUE(call("ground_photo", json::object()).value().is_null());
  const fs::path file = layout().wallpapers() / kChatA;
  const std::string sealed = file_text(file);
  // Skips the three start bytes and searches for 100 fill bytes in a row, which an unsealed copy
  // of the photo would contain.
  EXPECT_EQ(sealed.find(photo.substr(3, 100)), std::string::npos) << "the file holds the photo sealed";

  // Chat A's sealed file put in the place of chat B's, or of all chats', does not open there.
  fs::copy_file(file, layout().wallpapers() / kChatB);
  // "all" is the file name used for the photo of all chats, so this tries the same sealed bytes
  // under the other kind of label.
  fs::copy_file(file, layout().wallpapers() / "all");
  EXPECT_TRUE(call("ground_photo", {{"conversation", kChatB}}).value().is_null());
  EXPECT_TRUE(call("ground_photo", json::object()).value().is_null());

  // Another storage key opens nothing.
  store_.put(md::kEntryStorageKey, std::string(64, '8'));
  // The file is back under its right name and only the key differs. The answer is null and not an
  // error.
  EXPECT_TRUE(call("ground_photo", {{"conversation", kChatA}}).value().is_null());
}

TEST_F(Commands, PhotoOfAllChatsAndIdsInEitherCase) {
  key_give();
  const std::string photo = jpeg(50, 'q');
  ASSERT_TRUE(call("ground_photo_set", {{"jpeg", b64(photo)}}).ok());
  EXPECT_EQ(call("ground_photo", json::object()).value(), "data:image/jpeg;base64," + b64(photo));
  EXPECT_TRUE(fs::is_regular_file(layout().wallpapers() / "all"));

  std::string upper = kChatA;
  // std::toupper needs a value in the range of unsigned char, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(call("ground_photo_set", {{"jpeg", b64(photo)}, {"conversation", upper}}).ok());
  EXPECT_TRUE(fs::is_regular_file(layout().wallpapers() / kChatA)) << "stored under the lower-case id";
  EXPECT_EQ(call("ground_photo", {{"conversation", kChatA}}).value(), "data:image/jpeg;base64," + b64(photo))
      << "sealed under the lower-case id's label";

  std::string moved = kChatA;
  // Swaps the first dash with the digit after it: 0a1b2c3d-0000 becomes 0a1b2c3d0-000. Length and
  // characters stay the same, so only a check of where the dashes stand can refuse it.
  std::swap(moved[8], moved[9]);  // the '-' one place off
  EXPECT_EQ(call("ground_photo_set", {{"jpeg", b64(photo)}, {"conversation", moved}}).error(), "no_such_chat");
  // Reading with a malformed id gives null, where storing with it gives an error.
  EXPECT_TRUE(call("ground_photo", {{"conversation", moved}}).value().is_null());
}

TEST_F(Commands, PhotoSizesAndRefusals) {
  key_give();
  ASSERT_TRUE(call("ground_photo_set", {{"jpeg", b64(jpeg(4'194'304))}, {"conversation", kChatA}}).ok());
  // The photo limit is 4 * 1,048,576 = 4,194,304 bytes, counted before sealing; the sealed file is
  // 28 bytes longer.
  EXPECT_EQ(file_text(layout().wallpapers() / kChatA).size(), 4'194'304u + 28u);
  EXPECT_EQ(call("ground_photo_set", {{"jpeg", b64(jpeg(4'194'305))}, {"conversation", kChatA}}).error(), "too_large");
  // 4,194,304 bytes take 5,592,408 Base64 characters, so this text is six past the longest one
  // needed. It could decode to nothing but zero bytes, which are no JPEG, yet the answer is
  // too_large: the length is judged first.
  EXPECT_EQ(call("ground_photo_set", {{"jpeg", std::string(5'592'414, 'A')}}).error(), "too_large");
  EXPECT_EQ(call("ground_photo_set", {{"jpeg", "not base64!"}}).error(), "not_a_picture");
  EXPECT_EQ(call("ground_photo_set", {{"jpeg", b64("\x89PNG\r\n\x1A\n")}}).error(), "not_a_picture");
  EXPECT_EQ(call("ground_photo_set", {{"jpeg", b64("\xFF\xD8")}}).error(), "not_a_picture");

  // A new store without a key. Storing is refused, but reading gives null although chat A's sealed
  // file is still on disk.
  harness_.services.keys = melvok_test::FakeKeyStore().keys();
  EXPECT_EQ(call("ground_photo_set", {{"jpeg", b64(jpeg(10))}}).error(), "no_account");
  auto read = call("ground_photo", {{"conversation", kChatA}});
  ASSERT_TRUE(read.ok()) << read.body;
  EXPECT_TRUE(read.value().is_null());
  // A key store that fails is different from one without a key: its message reaches the caller as
  // the error instead of a null.
  store_.fail_get("the keyring is locked");
  harness_.services.keys = store_.keys();
  EXPECT_EQ(call("ground_photo", {{"conversation", kChatA}}).error(), "the keyring is locked");
}

TEST(GroundPick, PickedFiles) {
  melvok_test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string answer;  // the data URL's type, or the refusal
  };
  // The answer follows the file's first bytes. The explicit length of 16 keeps the zero bytes,
  // which would otherwise end the string early. In the HEIC case the literal is split after \x18
  // because the "f" of ftyp is a hex digit and would be read as part of the escape.
  const std::vector<Case> cases = {
      {"a.jpg", jpeg(20), "image/jpeg"},
      {"a.png", std::string("\x89PNG\r\n\x1A\n") + "rest", "image/png"},
      {"a.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "rest", "image/webp"},
      {"a.gif", "GIF89a....", "not_a_picture"},
      {"a.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), "not_a_picture"},
      {"a.txt", "hello", "not_a_picture"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / c.name;
    write(path, c.bytes);
    auto read = md::ground::ground_pick_read(path);
    if (c.answer.starts_with("image/")) {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      EXPECT_EQ(*read, "data:" + c.answer + ";base64," + b64(c.bytes)) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.answer) << c.name;
    }
  }
  EXPECT_EQ(md::ground::ground_pick_read(dir.path() / "missing.jpg").error(), "could_not_read_file");
  const fs::path big = dir.path() / "big.jpg";
  write(big, jpeg(10));
  // Grows the file to one byte over 20 MiB (20,971,520) without writing the data. Its start is
  // still a JPEG, so size is the only reason to refuse it.
  fs::resize_file(big, 20'971'521);
  EXPECT_EQ(md::ground::ground_pick_read(big).error(), "too_large");
}

TEST_F(Commands, ChatChoiceRules) {
  // Takes the arguments by value and fills in chat A unless the case names another conversation.
  auto choose = [&](json args) {
    args["conversation"] = args.value("conversation", kChatA);
    return call("chat_ground_set", args);
  };
  // Reads the settings from disk on every call, so the checks see what was saved. nullopt means
  // that the chat follows the background of all chats.
  auto entry = [&](const std::string& chat) -> std::optional<md::service::ChatGround> {
    const auto settings = md::service::settings_load(layout().root());
    auto it = settings.ground_chats.find(chat);
    if (it == settings.ground_chats.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(choose({{"groundDim", 10}}).error(), "no such look") << "only a dim for a chat without its own";
  EXPECT_FALSE(entry(kChatA));
  ASSERT_TRUE(choose({{"ground", "photo"}}).ok()) << "photo is taken whether or not a photo is stored";
  EXPECT_EQ(entry(kChatA), (md::service::ChatGround{"photo", std::nullopt, std::nullopt}));
  EXPECT_EQ(choose({{"groundBlur", 31}}).error(), "no such look");
  EXPECT_EQ(choose({{"groundDim", 71}}).error(), "no such look");
  EXPECT_EQ(entry(kChatA), (md::service::ChatGround{"photo", std::nullopt, std::nullopt})) << "a refusal changes nothing";
  // Without "ground" the call changes the existing choice and keeps its key. 30 and 70 are the
  // highest blur and dim taken, one below the values refused above.
  ASSERT_TRUE(choose({{"groundBlur", 30}, {"groundDim", 70}}).ok());
  ASSERT_TRUE(choose({{"ground", "s:winter/pine"}}).ok());
  EXPECT_EQ(entry(kChatA), (md::service::ChatGround{"s:winter/pine", 30, 70})) << "a new key keeps blur and dim";
  // A key must be one of the known names or a well-formed pack reference. Case counts in both.
  for (const char* bad : {"nope", "s:Winter/pine", "s:winter/pine/x", "Melvok"}) {
    EXPECT_EQ(choose({{"ground", bad}}).error(), "no such look") << bad;
  }
  EXPECT_EQ(choose({{"conversation", "not-a-chat"}, {"ground", "dots"}}).error(), "no_such_chat");

  // An empty choice returns the chat to the background of all chats, its own photo with it.
  key_give();
  // The chat's choice and its photo file are stored apart, so the empty choice below has to clear
  // both.
  ASSERT_TRUE(call("ground_photo_set", {{"jpeg", b64(jpeg(10))}, {"conversation", kChatA}}).ok());
  ASSERT_TRUE(choose({{"ground", ""}}).ok());
  EXPECT_FALSE(entry(kChatA));
  EXPECT_FALSE(fs::exists(layout().wallpapers() / kChatA));
}

TEST_F(Commands, AtMostTwoThousandChatsHoldAChoice) {
  md::service::Settings settings;
  char id[40];
  for (int i = 0; i < 2000; ++i) {
    // %012d fills the last group of the id to its 12 digits. An id has 36 characters and fits the
    // buffer with its closing zero. After the loop `id` still holds the last one, ending in 1999,
    // which is used below.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    settings.ground_chats[id] = md::service::ChatGround{"dots", std::nullopt, std::nullopt};
  }
  // The full list is saved directly, so the limit is reached without 2000 calls. Chat A would be
  // number 2001.
  ASSERT_TRUE(md::service::settings_save(layout().root(), settings));
  EXPECT_EQ(call("chat_ground_set", {{"conversation", kChatA}, {"ground", "dots"}}).error(), "too_many");
  ASSERT_TRUE(call("chat_ground_set", {{"conversation", id}, {"ground", "grid"}}).ok()) << "an existing choice still changes";
  EXPECT_EQ(md::service::settings_load(layout().root()).ground_chats.at(id).key, "grid");
}
