// The drag-out command up to the drag: what it hands to the main thread (a plain copy alone in
// a private folder of its own, the icon), and what every failure leaves behind (nothing, and a
// damaged cached file gone).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/dragout.hpp"
#include "files/file_cache.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using md::shell::DragJob;
using nlohmann::json;

namespace {

constexpr const char* kChat = "c0ffee00-0000-4000-8000-000000000001";
constexpr const char* kPhotoId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kTamperedId = "1a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kMissingId = "2a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::int64_t kSent = 1'790'000'000'000;  // later than the wall clock: still shown
// The space after \xe0 matters: a hex escape takes in every hex digit that follows it, so a letter
// from a to f placed there would change the byte.
const std::string kPlain = "\xff\xd8\xff\xe0 the plain photo bytes";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// SetUp seals two pictures into the cache and saves one history whose messages point at them. Each
// test then calls prepare and looks at the job it captured in handed, at the drag-out folder and
// at the cache. The history is saved with the same layout_ and keys_ that prepare passes on, so
// both must be set before it.
class DragoutCommand : public testing::Test {
 protected:
  void SetUp() override {
    store_.put("storage-key", "5e1f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0");
    keys_ = store_.keys();
    fs::create_directories(dir_.path() / "src");
    std::ofstream(dir_.path() / "src" / "photo.jpg", std::ios::binary) << kPlain;
    const json photo = sealed_record(kPhotoId, false);
    const json tampered = sealed_record(kTamperedId, true);
    // Only the id differs from the photo's record. The key and digest are sound, but no sealed
    // file lies under this id, so the command has to try a fetch.
    json missing = photo;
    missing["id"] = kMissingId;
    json as_file = photo;
    as_file["file"] = true;  // sent as a file: saved, never dragged
    // The id stays the photo's, so this message opens the same cached file and yields the same
    // bytes. Only the type and the name differ, and the name carries a colon to be replaced.
    json gif = photo;
    gif["mime"] = "image/gif";
    gif["name"] = "dancing:cat.gif";
    const json history{{"conversations", json::array({json{{"id", kChat}}})},
                       {"messages", json::array({message("photo", photo), message("tampered", tampered),
                                                 message("missing", missing), message("file", as_file),
                                                 message("gif", gif)})}};
    ASSERT_TRUE(md::messages::history_save(layout_, keys_, history, messenger_.history));
  }

  // A record whose sealed file is in the cache, one byte flipped when asked.
  json sealed_record(const char* id, bool flip) {
    const fs::path cached = md::files::files_path(layout_.root(), id);
    fs::create_directories(cached.parent_path());
    auto sealed = melvok_crypto::attachment_seal(dir_.path() / "src" / "photo.jpg", cached);
    EXPECT_TRUE(sealed);
    // The digest returned below was taken when the file was sealed, so a byte changed here makes
    // the cached file disagree with its own record. Opening with both in and out keeps the rest of
    // the content; out alone would cut the file to nothing.
    if (flip) {
      std::fstream f(cached, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(40);
      f.put('\x5a');
    }
    return json{{"id", id},
                {"key", md::messages::base64_text(sealed->key)},
                {"sha256", md::messages::base64_text(sealed->digest)},
                {"name", "photo.jpg"},
                {"mime", "image/jpeg"},
                {"size", kPlain.size()}};
  }

  // The files field holds JSON text, not a nested array, hence the dump. It lists one record,
  // which is why prepare asks for index 0.
  static json message(const std::string& id, const json& record) {
    return json{{"id", id},
                {"conversationId", kChat},
                {"status", "sent"},
                {"createdAt", kSent},
                {"files", json::array({record}).dump()}};
  }

  // Runs the command's preparation; the main thread's part is played by `answer`.
  md::Status prepare(const std::string& message, const std::string& thumb, md::Status answer) {
    return md::files::dragout_prepare(messenger_, layout_, keys_, kChat, message, 0, thumb, "main",
                                      [&, answer](DragJob job) {
                                        handed = std::move(job);
                                        handed_bytes = read_file(handed->file);
                                        return answer;
                                      });
  }

  // Polls every 20 ms, as the folder may be emptied a little after the command has answered. A
  // drag-out folder that was never made counts as empty. The state is checked before the clock, so
  // at least one look is taken.
  bool dragout_empty_within(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::error_code ec;
      if (!fs::exists(layout_.dragout()) || fs::is_empty(layout_.dragout(), ec)) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  melvok_test::TempDir dir_;
  md::DataLayout layout_{dir_.path() / "data"};
  melvok_test::FakeKeyStore store_;
  md::service::KeyStore keys_;
  md::messages::Messenger messenger_;
  std::optional<DragJob> handed;
  std::string handed_bytes;
};

TEST_F(DragoutCommand, HandsOverAPlainCopyAloneInAPrivateFolderOfItsOwn) {
  const std::vector<std::uint8_t> icon = {0xff, 0xd8, 0xff, 0xdb, 0x00};
  // The thumb is wrapped in white space on purpose: the icon compared further down must come out
  // as the five bytes alone.
  ASSERT_TRUE(prepare("photo", " " + md::messages::base64_text(icon) + "\n", {}));
  ASSERT_TRUE(handed);
  const fs::path file(handed->file);
  const fs::path folder(handed->folder);
  EXPECT_EQ(handed->label, "main");
  EXPECT_EQ(file.parent_path(), folder);
  EXPECT_EQ(folder.parent_path(), layout_.dragout());
  EXPECT_EQ(handed_bytes, kPlain);
  EXPECT_TRUE(file.filename().string().starts_with("Melvok ")) << file;  // a photo gets a made name
  EXPECT_TRUE(file.filename().string().ends_with(".jpg")) << file;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(handed->icon, icon);

  // The drag has begun: the copy stays for it. A second drag gets a folder of its own.
  EXPECT_TRUE(fs::exists(file));
  // A copy is needed, since the next prepare overwrites handed and the first job's folder and end
  // callback are used again below.
  const DragJob first = *handed;
  // A thumb that can't be decoded costs only the icon: the preparation still succeeds.
  ASSERT_TRUE(prepare("photo", "not base64", {}));
  EXPECT_NE(handed->folder, first.folder);
  EXPECT_TRUE(handed->icon.empty());

  // Its end after a failed drag removes the folder at once, and only that one.
  first.ended(first.folder, true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(first.folder) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(first.folder));
  EXPECT_TRUE(fs::exists(handed->file));

  // A GIF keeps its own name, made safe.
  ASSERT_TRUE(prepare("gif", "", {}));
  // The colon becomes an underscore, while the photo above lost its own name altogether.
  EXPECT_EQ(fs::path(handed->file).filename(), "dancing_cat.gif");
  EXPECT_EQ(handed_bytes, kPlain);
}

TEST_F(DragoutCommand, EveryFailureLeavesNothingBehind) {
  const struct {
    std::string what;
    std::string message;
    std::optional<std::string> main_answer;  // what the main thread answers; none: never asked
    std::string want;                        // the answer's word, "" for any text
    bool cache_kept;
  } cases[] = {
      {"not a picture", "file", std::nullopt, "not_a_picture", true},
      {"a message that is not there", "nowhere", std::nullopt, "gone", true},
      {"a damaged cached file", "tampered", std::nullopt, "damaged", false},
      {"a file that cannot be fetched", "missing", std::nullopt, "", true},
      {"the button already up", "photo", "button_up", "button_up", true},
      {"the job dropped unrun", "photo", "no_answer", "no_answer", true},
  };
  for (const auto& c : cases) {
    // The fixture's prepare doesn't clear handed, so without this a job from an earlier row would
    // look like one handed over in this row.
    handed.reset();
    const auto answer =
        prepare(c.message, "", c.main_answer ? md::Status(md::fail(*c.main_answer)) : md::Status());
    ASSERT_FALSE(answer) << c.what;
    if (!c.want.empty()) {
      EXPECT_EQ(answer.error(), c.want) << c.what;
    }
    // A job must have been handed over exactly in the rows that name a main-thread answer. The
    // other failures have to be found before the main thread is asked.
    EXPECT_EQ(handed.has_value(), c.main_answer.has_value()) << c.what;
    EXPECT_TRUE(dragout_empty_within(std::chrono::seconds(10))) << c.what;
    const bool cached = fs::exists(md::files::files_path(layout_.root(), kTamperedId));
    if (c.message == "tampered") {
      EXPECT_EQ(cached, c.cache_kept) << c.what;
    }
  }
  // The photo's sealed file outlives the rows that refused or dropped its drag, and the failed
  // fetch leaves nothing under the missing id.
  EXPECT_TRUE(fs::exists(md::files::files_path(layout_.root(), kPhotoId)));
  EXPECT_FALSE(fs::exists(md::files::files_path(layout_.root(), kMissingId)));
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(layout_.tmp()) || fs::is_empty(layout_.tmp(), ec)) << "a plain copy in tmp";
}

}  // namespace
