// Photos, voice messages and video notes handed to the page as data: addresses, fetched from
// the development service's file store: the types by content, the refusals, "busy", and no
// plain copy left behind.
#include "files/file_replies.hpp"

#include <gtest/gtest.h>

#include "files/file_cache.hpp"
#include "files/get_support.hpp"

namespace {

using namespace get_test;
using md::files::FetchContext;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + bytes_of(500);
const std::string kGif = "GIF89a" + bytes_of(300);
const std::string kHeic = std::string("\0\0\0\x18" "ftypheic", 12) + bytes_of(300);
const std::string kM4a = std::string("\0\0\0\x18" "ftypM4A ", 12) + bytes_of(3000);
const std::string kOgg = "OggS" + bytes_of(3000);

class Replies : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    transfers_ = std::make_shared<md::files::Transfers>();
  }
  FetchContext context() { return FetchContext{&messenger_, layout_, keys_}; }

  // One message "m" with the files, each sent as its plain bytes under its record's fields.
  std::vector<Sent> store(const std::vector<std::pair<std::string, json>>& files) {
    std::vector<Sent> sent;
    std::vector<json> records;
    for (const auto& [plain, fields] : files) {
      sent.push_back(send_file(plain, fields.value("name", "f"), fields.value("mime", "")));
      sent.back().record.update(fields);
      records.push_back(sent.back().record);
    }
    history_store({message("m", records)});
    return sent;
  }

  std::shared_ptr<md::files::Transfers> transfers_;
};

TEST_F(Replies, AnswersByKindAndContent) {
  const auto sent = store({
      {kPng, {{"mime", "image/jpeg"}}},                      // 0: the bytes decide the type
      {kGif, {{"mime", "image/gif"}}},                       // 1
      {kHeic, {{"mime", "image/png"}}},                      // 2: HEIC is not shown
      {kM4a, {{"mime", "audio/mp4"}, {"dur", 3}}},           // 3: voice
      {kOgg, {{"mime", "audio/ogg"}, {"dur", 3}}},           // 4: voice without ftyp
      {kM4a, {{"mime", "video/mp4"}, {"round", true}}},      // 5: note
      {kM4a, {{"mime", "video/mp4"}}},                       // 6: a video, not inline
  });
  struct Case {
    bool media;
    std::uint64_t index;
    std::string want;  // the URL, or the word
  };
  const std::vector<Case> cases = {
      {false, 0, "data:image/png;base64," + b64(kPng)},
      {false, 1, "data:image/gif;base64," + b64(kGif)},
      {false, 2, "not_a_picture"},
      {false, 3, "not_a_picture"},
      {true, 3, "data:audio/mp4;base64," + b64(kM4a)},
      {true, 4, "not_playable"},
      {true, 5, "data:video/mp4;base64," + b64(kM4a)},
      {true, 6, "not_playable"},
      {true, 0, "not_playable"},
      {true, 7, "gone"},
  };
  for (const Case& c : cases) {
    const auto got = c.media ? md::files::file_media(context(), transfers_, chat_, "m", c.index)
                             : md::files::file_photo(context(), transfers_, chat_, "m", c.index);
    const std::string text = got ? *got : got.error();
    EXPECT_EQ(text.substr(0, 80), c.want.substr(0, 80)) << "index " << c.index;
    EXPECT_TRUE(text == c.want) << "index " << c.index;
    EXPECT_TRUE(names_in(tmp_dir()).empty()) << "index " << c.index;
    EXPECT_TRUE(transfers_->running.empty());
  }
  // The Ogg voice message stays cached; the video and the HEIC asked as media were never fetched.
  EXPECT_TRUE(fs::exists(files_dir() / sent[4].id));
  EXPECT_TRUE(fs::exists(files_dir() / sent[2].id));
  EXPECT_FALSE(fs::exists(files_dir() / sent[6].id));
}

TEST_F(Replies, ABusyKeyIsRefusedBeforeAnyFetch) {
  const auto sent = store({{kPng, {{"mime", "image/png"}}}});
  auto held = md::files::transfer_claim(transfers_, "m/0");
  ASSERT_TRUE(held);
  const std::size_t before = store_log().size();
  EXPECT_EQ(md::files::file_photo(context(), transfers_, chat_, "m", 0).error(), "busy");
  EXPECT_EQ(store_log().size(), before);
}

TEST_F(Replies, ARecordGoneDuringTheDownloadAnswersGone) {
  const auto sent = store({{kPng, {{"mime", "image/png"}}}});
  // The history changes while the file is on its way: the store holds its answer back a little.
  service_.script({{"path", "/store/" + sent[0].id}, {"delayMs", 300}});
  std::thread hide([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    json m = message("m", {sent[0].record});
    m["hiddenInChat"] = true;
    auto held = md::messages::messenger_lock(messenger_);
    history_store({m});
  });
  const auto got = md::files::file_photo(context(), transfers_, chat_, "m", 0);
  hide.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "gone");
  EXPECT_TRUE(fs::exists(files_dir() / sent[0].id)) << "the downloaded file stays cached";
  EXPECT_TRUE(names_in(tmp_dir()).empty());
}

TEST_F(Replies, APhotoOverTheLimitIsTooLarge) {
  const std::string big = std::string("\x89PNG\r\n\x1a\n", 8) + bytes_of(md::files::kPhotoMostBytes + 1 - 8);
  // The record claims the largest photo; the file is one byte longer.
  store({{big, {{"mime", "image/png"}, {"size", md::files::kPhotoMostBytes}}}});
  EXPECT_EQ(md::files::file_photo(context(), transfers_, chat_, "m", 0).error(), "too_large");
  EXPECT_TRUE(names_in(tmp_dir()).empty());
}

}  // namespace
