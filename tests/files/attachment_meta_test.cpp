// The attachment record read from the history: the state words in their order, the checks of
// id, key and digest, and the same-second ordinal of photos and videos.
#include "files/attachment_meta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using md::files::AttachmentMeta;
using nlohmann::json;

namespace {

// Looks up one file of one message in a history built as JSON and checks the facts or the error
// word that comes back. The helpers stack: record makes a file, message wraps files, history_of
// wraps messages, and meta_of asks with the fixed time kNow, so expiry does not depend on the wall
// clock. The last test goes through a saved history, a Messenger and a key store instead.
constexpr const char* kChat = "c0ffee00-0000-4000-8000-000000000001";
constexpr const char* kOtherChat = "c0ffee00-0000-4000-8000-000000000002";
constexpr const char* kFileId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::int64_t kNow = 1'800'000'000'000;
// Offsets from 0 to 999 ms stay within this second and kSent - 1 falls into the one before, which
// the ordinal test relies on.
constexpr std::int64_t kSent = 1'790'000'000'000;  // a whole second

std::string b64_of(std::size_t n, std::uint8_t fill) {
  return md::messages::base64_text(std::vector<std::uint8_t>(n, fill));
}

// Key and digest are both 32 bytes but filled with 1 and 2, so a mix-up of the two would show.
json record(const std::string& name = "a.jpg", const std::string& mime = "image/jpeg") {
  return json{{"id", kFileId}, {"key", b64_of(32, 1)}, {"sha256", b64_of(32, 2)}, {"name", name},
              {"mime", mime},  {"size", 1000}};
}

json message(const std::string& id, const std::vector<json>& files, std::int64_t created = kSent) {
  json m{{"id", id}, {"conversationId", kChat}, {"status", "sent"}, {"createdAt", created}};
  // The list is stored as JSON text inside a string, not as an array. Without files the member is
  // left out altogether.
  if (!files.empty()) m["files"] = json(files).dump();
  return m;
}

json history_of(std::vector<json> messages) {
  return json{{"conversations", json::array({json{{"id", kChat}}})}, {"messages", std::move(messages)}};
}

md::Result<AttachmentMeta> meta_of(const json& history, const std::string& msg, std::uint64_t index) {
  return md::files::attachment_meta_of(history, kChat, msg, index, kNow);
}

// The id is given in capitals and comes back in small letters, and the name loses its folders:
// "../x/Photo.jpg" becomes "Photo.jpg".
TEST(AttachmentMeta, ReadsTheCheckedFacts) {
  json r = record("../x/Photo.jpg");
  r["id"] = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
  const auto meta = meta_of(history_of({message("m1", {r})}), "m1", 0);
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->id, kFileId);
  std::array<std::uint8_t, 32> ones{};
  ones.fill(1);
  EXPECT_EQ(meta->key, ones);
  EXPECT_EQ(meta->sha256[31], 2);
  EXPECT_EQ(meta->name, "Photo.jpg");
  EXPECT_EQ(meta->mime, "image/jpeg");
  EXPECT_EQ(meta->kind, "photo");
  EXPECT_EQ(meta->size, 1000u);
  EXPECT_EQ(meta->time, kSent);
  EXPECT_EQ(meta->ordinal, 0u);
}

TEST(AttachmentMeta, StateWordsInTheirOrder) {
  struct Case {
    const char* what;
    json message;
    std::uint64_t index;
    std::string want;  // the word, or "" for an answer
  };
  // Takes the message by value, so `plain` stays unchanged for the cases after it.
  auto with = [](json m, const char* key, json value) {
    m[key] = std::move(value);
    return m;
  };
  auto file_with = [](const char* key, json value) {
    json r = record();
    if (value.is_null()) {
      r.erase(key);
    } else {
      r[key] = std::move(value);
    }
    return r;
  };
  const json plain = message("m1", {record()});
  // 31 and 32 bytes both make 44 characters of base64, ending in "==" and "=". The length of the
  // text cannot tell them apart; the decoded length has to.
  const std::string key31 = b64_of(31, 1);
  std::string unpadded = b64_of(32, 1);
  unpadded.pop_back();
  // Where two things are wrong, the case pins which word wins: view once comes before a bad id,
  // and a bad id before a bad key. Both time limits are inclusive: created at 1000 with the chat
  // cleared at 1000 is gone, and so is a message whose expiry equals kNow, while kNow + 1 is still
  // shown. The id with its dash at 9 keeps the full 36 characters, so only the place of the dash
  // gives it away.
  const std::vector<Case> cases = {
      {"shown", plain, 0, ""},
      {"created at the clearing", with(plain, "createdAt", 1000), 0, "gone"},
      {"hidden in the chat", with(plain, "hiddenInChat", true), 0, "gone"},
      {"expired at now", with(plain, "expiresAt", kNow), 0, "gone"},
      {"expires later", with(plain, "expiresAt", kNow + 1), 0, ""},
      {"a notice, not a message", with(plain, "status", "deleted"), 0, "gone"},
      {"an index equal to the count", plain, 1, "gone"},
      {"no files at all", message("m1", {}), 0, "gone"},
      {"an empty album falls back to the one attachment",
       with(with(message("m1", {}), "files", "[]"), "attachment", record().dump()), 0, ""},
      {"view once, even with a bad id", message("m1", {with(file_with("id", "x"), "once", true)}), 0, "phone_only"},
      {"a dash at 9", message("m1", {file_with("id", "0a1b2c3d4-e5f-4a6b-8c7d-9e0f1a2b3c4d")}), 0, "not_on_server"},
      {"an id that is no text", message("m1", {file_with("id", 7)}), 0, "not_on_server"},
      {"a bad id before a bad key", message("m1", {with(file_with("id", "nope"), "key", "")}), 0, "not_on_server"},
      {"a key of 31 bytes", message("m1", {file_with("key", key31)}), 0, "damaged"},
      {"a key without its padding", message("m1", {file_with("key", unpadded)}), 0, "damaged"},
      {"a digest that is no text", message("m1", {file_with("sha256", 5)}), 0, "damaged"},
  };
  for (const Case& c : cases) {
    // Built by hand and not with history_of, because the chat needs a `clearedAt` for the clearing
    // case.
    const json history = json{{"conversations", json::array({json{{"id", kChat}, {"clearedAt", 1000}}})},
                              {"messages", json::array({c.message})}};
    const auto meta = meta_of(history, "m1", c.index);
    if (c.want.empty()) {
      EXPECT_TRUE(meta) << c.what << ": " << meta.error();
    } else {
      ASSERT_FALSE(meta) << c.what;
      EXPECT_EQ(meta.error(), c.want) << c.what;
    }
  }
  // A message of another chat under the same id is not this chat's.
  json elsewhere = plain;
  elsewhere["conversationId"] = kOtherChat;
  EXPECT_EQ(meta_of(history_of({elsewhere}), "m1", 0).error(), "gone");
}

// Odd values in these two members do not refuse the file: the name falls back to "file" and a
// negative size to 0.
TEST(AttachmentMeta, ANameMissingOrNoTextIsFile) {
  json r = record();
  r.erase("name");
  EXPECT_EQ(meta_of(history_of({message("m1", {r})}), "m1", 0)->name, "file");
  r["name"] = 12;
  EXPECT_EQ(meta_of(history_of({message("m1", {r})}), "m1", 0)->name, "file");
  r["size"] = -5;
  EXPECT_EQ(meta_of(history_of({message("m1", {r})}), "m1", 0)->size, 0u);
}

// The ordinal is the number of photos and videos that come earlier in the same chat and second.
// "b-later" sorts before "m" by id and is still not counted for it, so the time decides before the
// id does.
TEST(AttachmentMeta, OrdinalsCountPhotosAndVideosOfTheSameSecondBeforeIt) {
  const json gif = record("g.gif", "image/gif");
  const json video = record("v.mp4", "video/mp4");
  json as_file = record("f.jpg");
  as_file["file"] = true;  // a "save", not a photo
  std::vector<json> messages = {
      message("a-earlier", {record()}, kSent + 100),           // same second, before: counts 1
      message("m", {record(), gif, record(), video}, kSent + 200),
      message("b-later", {record()}, kSent + 300),             // after: not counted
      message("c-other-second", {record()}, kSent - 1),        // the second before
      message("d-files", {as_file}, kSent + 50),               // no photo
  };
  json other_chat = message("e-elsewhere", {record()}, kSent + 10);
  other_chat["conversationId"] = kOtherChat;
  messages.push_back(other_chat);
  json hidden = message("f-hidden", {record()}, kSent + 20);
  hidden["hiddenInChat"] = true;
  messages.push_back(hidden);
  const json history = history_of(messages);

  // Index 0 has a-earlier's photo before it: 1. The GIF at index 1 has that and m's first photo:
  // 2. Index 2 stays at 2 because the GIF does not count, and the video at index 3 has three
  // before it.
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> want = {{0, 1}, {1, 2}, {2, 2}, {3, 3}};
  for (const auto& [index, ordinal] : want) {
    const auto meta = meta_of(history, "m", index);
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->ordinal, ordinal) << "index " << index;
  }
  EXPECT_EQ(meta_of(history, "b-later", 0)->ordinal, 4u);  // a-earlier's one and m's three (the GIF aside)
  // The hidden message, the other chat's and the one sent as a file all have earlier times in this
  // second, so a 0 here shows that none of them counts.
  EXPECT_EQ(meta_of(history, "a-earlier", 0)->ordinal, 0u);

  // Same time and createdAt: the ids decide, byte by byte.
  const json tie = history_of({message("x2", {record()}), message("x1", {record()})});
  // x1 stands second in the list and still comes first, so the place in the history does not
  // matter.
  EXPECT_EQ(meta_of(tie, "x1", 0)->ordinal, 0u);
  EXPECT_EQ(meta_of(tie, "x2", 0)->ordinal, 1u);
}

TEST(AttachmentMeta, ReadsTheStoredHistory) {
  melvok_test::TempDir dir;
  const md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  store.put("storage-key", "5e1f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0");
  const auto keys = store.keys();
  md::messages::Messenger m;
  // A message in the future of the wall clock stays shown.
  ASSERT_TRUE(md::messages::history_save(layout, keys, history_of({message("m1", {record()})}), m.history));
  const auto meta = md::files::attachment_meta(m, layout, keys, kChat, "m1", 0);
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->id, kFileId);
  EXPECT_TRUE(m.mutex.try_lock()) << "the history lock is let go";
  // The try_lock above took the mutex, and the next lookup needs it, so it has to be released
  // here.
  m.mutex.unlock();
  EXPECT_EQ(md::files::attachment_meta(m, layout, keys, kChat, "m2", 0).error(), "gone");

  // The saved history is still on disk, but this store has no key. The new Messenger has loaded
  // nothing, so the answer cannot come from what `m` already holds.
  melvok_test::FakeKeyStore empty;
  md::messages::Messenger fresh;
  const auto refused = md::files::attachment_meta(fresh, layout, empty.keys(), kChat, "m1", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not linked");
}

}  // namespace
