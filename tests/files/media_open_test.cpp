// Opening a video attachment: the cached sealed file is opened whole into `Playing` under a
// fresh token that the media scheme serves, refusals leave `Playing` as it was, and no plain
// copy stays in tmp/ on any path.
#include "files/media_open.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "files/file_cache.hpp"
#include "files/media_scheme.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

constexpr const char* kChat = "c0ffee00-0000-4000-8000-00000000aa01";
constexpr std::int64_t kSent = 4'000'000'000'000;  // after the wall clock: always shown

// An ISO base media file's first box, then `extra` bytes.
std::string mp4_like(std::size_t extra) {
  // The explicit length keeps the zeros. The box size 0x18 is 24, the same as the bytes given
  // here: 4 of size, 8 of ftypisom, 4 of version and 8 of brands.
  std::string s("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24);
  for (std::size_t i = 0; i < extra; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

bool tmp_empty(const md::DataLayout& layout) {
  std::error_code ec;
  // A missing tmp/ counts as empty. The check comes first because the directory_iterator below
  // throws on a missing folder; there, a first iterator equal to the end one means no entries.
  if (!std::filesystem::exists(layout.tmp(), ec)) return true;
  return std::filesystem::directory_iterator(layout.tmp()) == std::filesystem::directory_iterator();
}

class MediaOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.put("storage-key", "5e1f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0");
  }

  // A message "m<n>" whose one file is `plain` sealed into the cache under a new id.
  std::string add(const std::string& plain, const std::string& name, const std::string& mime, json extra = json::object()) {
    // Both names come from the count before the push: the first message is m0 and its file id ends
    // in 000000000001. The id is 36 characters plus the closing zero, which fits the 40.
    const std::string message = "m" + std::to_string(messages_.size());
    char id[40];
    std::snprintf(id, sizeof id, "0a1b2c3d-4e5f-4a6b-8c7d-%012zx", messages_.size() + 1);
    const auto source = dir_.path() / ("plain-" + message);
    // The unnamed stream closes at the end of this statement, so all bytes are on disk before
    // attachment_seal reads them.
    std::ofstream(source, std::ios::binary) << plain;
    EXPECT_TRUE(md::files::private_dir(layout_.root(), "files"));
    auto sealed = melvok_crypto::attachment_seal(source, md::files::files_path(layout_.root(), id));
    EXPECT_TRUE(sealed);
    std::filesystem::remove(source);
    json record{{"id", id},
                {"key", md::messages::base64_text(melvok_crypto::ByteView(sealed->key.data(), sealed->key.size()))},
                {"sha256", md::messages::base64_text(melvok_crypto::ByteView(sealed->digest.data(), sealed->digest.size()))},
                {"name", name},
                {"mime", mime},
                {"size", plain.size()}};
    // Applied last so that `extra` can override a field: a test that passes another id changes the
    // record only, while the sealed file stays under the generated one.
    record.update(extra);
    messages_.push_back(json{{"id", message}, {"conversationId", kChat}, {"status", "sent"}, {"createdAt", kSent},
                             {"attachment", record.dump()}});
    // All messages so far are saved again each time, so earlier ones can still be opened after a
    // later add.
    EXPECT_TRUE(md::messages::history_save(
        layout_, keys_, json{{"conversations", json::array({json{{"id", kChat}}})}, {"messages", messages_}},
        messenger_.history));
    return message;
  }

  // One flipped byte in the cached container of the last message: its digest no longer matches.
  void tamper_last() {
    // The id is read back from the record, so the last message must still carry the id its file
    // was stored under.
    const auto id = json::parse(messages_.back()["attachment"].get<std::string>())["id"].get<std::string>();
    std::fstream f(md::files::files_path(layout_.root(), id), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(100);
    const char c = static_cast<char>(f.get());
    // Reading moved the file's single position on to 101, so it has to go back to 100. A file
    // stream also needs a seek between a read and a write.
    f.seekp(100);
    // Flipping the lowest bit changes the byte whatever its value, and the file keeps its length.
    f.put(static_cast<char>(c ^ 1));
  }

  md::Result<md::files::VideoOpened> open(const std::string& message, std::uint64_t index = 0) {
    const md::files::FetchContext cx{&messenger_, layout_, keys_};
    return md::files::video_open(cx, transfers_, *playing_, kChat, message, index);
  }

  // Returns a copy taken under the mutex, so a test can keep it and compare it with the state
  // after a later open.
  std::optional<md::files::PlayingEntry> playing() {
    std::lock_guard g(playing_->mutex);
    return playing_->entry;
  }

  melvok_test::TempDir dir_;
  // dir_ must stay above layout_ and store_ above keys_, because each is initialised from the one
  // before it.
  md::DataLayout layout_{dir_.path()};
  melvok_test::FakeKeyStore store_;
  md::service::KeyStore keys_ = store_.keys();
  md::messages::Messenger messenger_;
  std::shared_ptr<md::files::Transfers> transfers_ = std::make_shared<md::files::Transfers>();
  std::shared_ptr<md::files::Playing> playing_ = std::make_shared<md::files::Playing>();
  std::vector<json> messages_;
};

}  // namespace

TEST_F(MediaOpen, OpensTheVideoIntoMemoryAndTheSchemeServesIt) {
  const std::string plain = mp4_like(70000);  // more than one sealed chunk
  const auto message = add(plain, "holiday.mp4", "video/mp4");
  const auto opened = open(message);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->bytes, plain.size());
  ASSERT_TRUE(opened->url.starts_with("media://localhost/"));
  const std::string token = opened->url.substr(18);
  EXPECT_EQ(token.size(), 36u);
  // Compared as text, so the order of the two keys is checked as well as their values.
  EXPECT_EQ(md::files::video_opened_json(*opened).dump(),
            "{\"url\":\"" + opened->url + "\",\"bytes\":" + std::to_string(plain.size()) + "}");

  const auto entry = playing();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->token, token);
  EXPECT_EQ(entry->mime, "video/mp4");
  EXPECT_TRUE(tmp_empty(layout_)) << "the plain copy was removed";
  {
    std::lock_guard g(transfers_->mutex);
    EXPECT_TRUE(transfers_->running.empty()) << "the claim ends with the command";
  }

  // Only the playing video is given. The missing lock state counts as unlocked, and a bare token
  // path needs neither picked files nor call pictures.
  const md::files::MediaStates states{nullptr, playing_, nullptr, nullptr};
  // Both ends are included, so this asks for 20 bytes, and they lie on both sides of offset 65536.
  const auto part = md::files::media_protocol(states, opened->url, {{"range", "bytes=65530-65549"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(std::string(part.body.begin(), part.body.end()), plain.substr(65530, 20));

  // A second opening replaces the first: the old address is unknown from then on.
  const auto again = open(message);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->url, opened->url);
  EXPECT_EQ(md::files::media_protocol(states, opened->url, {}).status, 404);
  EXPECT_EQ(md::files::media_protocol(states, again->url, {}).status, 200);
}

TEST_F(MediaOpen, TypeComesFromTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"CLIP.MOV", "video/quicktime"}, {"clip.mov", "video/quicktime"}, {"clip.mp4", "video/mp4"},
      {"clip.m4v", "video/mp4"},       {"clip", "video/mp4"},           {"clip.mov.mp4", "video/mp4"}};
  // Only the last extension counts, in either case: clip.mov.mp4 is MP4. A name without one is
  // taken as MP4 too.
  for (const auto& [name, mime] : cases) EXPECT_EQ(md::files::video_mime_of_name(name), mime) << name;
  const auto message = add(mp4_like(10), "CLIP.MOV", "video/quicktime");
  ASSERT_TRUE(open(message));
  EXPECT_EQ(playing()->mime, "video/quicktime");
}

// Refusals keep the playing video and leave no plain copy.
TEST_F(MediaOpen, RefusalsKeepWhatWasPlaying) {
  const auto good = add(mp4_like(100), "a.mp4", "video/mp4");
  ASSERT_TRUE(open(good));
  // The token of this first opening is what each refusal below must leave in place.
  const auto before = playing();

  const auto photo = add("\xff\xd8\xff\xe0 a picture", "p.jpg", "image/jpeg");
  const auto note = add(mp4_like(10), "n.mp4", "video/mp4", json{{"round", true}});
  // 11 bytes end one short of the 12 that hold the box size, ftyp and the brand.
  const auto short_file = add(mp4_like(0).substr(0, 11), "s.mp4", "video/mp4");
  const auto not_iso = add(std::string(100, 'x'), "x.mp4", "video/mp4");
  const auto no_id = add(mp4_like(10), "i.mp4", "video/mp4", json{{"id", "not-an-id"}});
  const auto tampered = add(mp4_like(5000), "t.mp4", "video/mp4");
  // Has to follow the add of `tampered` directly, as it changes whichever file was added last.
  tamper_last();
  struct Case {
    std::string message;
    std::uint64_t index;
    std::string word;
  };
  // Index 1 of `good` lies past its only file and answers the same word as an unknown message. The
  // other cases have a record, and are refused for its type, its round mark, its id or the file's
  // content.
  const Case cases[] = {{photo, 0, "not_playable"},   {note, 0, "not_playable"},    {short_file, 0, "not_playable"},
                        {not_iso, 0, "not_playable"}, {good, 1, "gone"},            {"m-none", 0, "gone"},
                        {no_id, 0, "not_on_server"},  {tampered, 0, "damaged"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = open(c.message, c.index);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.word);
    EXPECT_TRUE(tmp_empty(layout_));
    // Each opening makes a new token, so the same token means that nothing was replaced.
    EXPECT_EQ(playing()->token, before->token);
  }
}

TEST_F(MediaOpen, TheSameVideoTwiceAtOnceIsBusy) {
  const auto message = add(mp4_like(100), "a.mp4", "video/mp4");
  // The claim is named by message and file index, m0/0 here, as video_open names its own. `held`
  // lives to the end of the test, so the claim is still taken when open runs.
  auto held = md::files::transfer_claim(transfers_, message + "/0");
  ASSERT_TRUE(held);
  const auto r = open(message);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "busy");
  EXPECT_FALSE(playing());
}

// The copy is read up to the limit exactly and removed whatever the outcome.
TEST(PlainVideoTake, ReadsUpToTheLimitAndRemovesTheCopy) {
  melvok_test::TempDir dir;
  struct Case {
    std::size_t size;
    std::uint64_t limit;
    std::string word;  // empty: read
  };
  // The limit itself is allowed: 1000 of 1000 is read and 1001 is refused. 12 bytes is the
  // shortest file accepted, even though its box claims 24.
  const Case cases[] = {{1000, 1000, ""}, {1001, 1000, "too_large"}, {12, 12, ""}, {11, 100, "not_playable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto copy = dir.path() / "copy";
    // mp4_like gives at least 24 bytes, so smaller sizes are cut from it: 1000 is 24 plus 976, and
    // 12 is the first half of the box.
    std::ofstream(copy, std::ios::binary) << mp4_like(c.size > 24 ? c.size - 24 : 0).substr(0, c.size);
    const auto r = md::files::plain_video_take(copy, c.limit);
    // Checked before the outcome, so it holds for copies that were read and for refused ones.
    EXPECT_FALSE(std::filesystem::exists(copy));
    if (c.word.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)->size(), c.size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.word);
    }
  }
  // With no file to open, the error is the system's own text rather than one of the words above.
  const auto missing = md::files::plain_video_take(dir.path() / "never-made");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}
