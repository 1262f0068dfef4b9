// The copies that forwarding makes from stored records, and what the command refuses or
// counts before anything reaches the network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/message_forward.hpp"
#include "service/fake_key_store.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mm = melvok_desktop::messages;
using nlohmann::json;

namespace {

// Both ids have the 36-character hyphenated form that the command takes as a chat id. kOther plays
// two parts: records filed under it must stay out of what is built for kChat, and it is the valid
// target the command tests forward to.
const std::string kChat = "0b7e2f0c-4d1a-4c2e-9a51-3f6d2b8e1c40";
const std::string kOther = "5a9d3c1e-2b4f-4e6a-8c7d-1e2f3a4b5c6d";

// A received message of the chat; `extra` adds or replaces keys.
json record(const std::string& id, std::int64_t at, const json& extra, const std::string& chat = kChat) {
  json r{{"id", id}, {"conversationId", chat}, {"status", "received"}, {"createdAt", at}, {"text", ""}};
  // Assigning by key lets a case replace a default as well as add a key: {"status", "deleted"}
  // overwrites "received", and {"text", 42} puts a number where the text belongs. The chat is not
  // changed through `extra` but through the last parameter.
  for (const auto& [key, value] : extra.items()) r[key] = value;
  return r;
}

std::vector<mm::ForwardItem> build(const json& records, const std::vector<std::string>& ids) {
  const md::chat::History history{{"messages", records}};
  // The time passed is the real wall clock, so a record with `expiresAt` 1 lies far in the past
  // and counts as expired. `createdAt` plays no part in that; it comes back as the sort key.
  return mm::forward_items_build(history, kChat, ids, md::clock().wall_ms());
}

TEST(ForwardItems, EachKindOfRecordBecomesItsForwardedBody) {
  const json file_a{{"id", "att-a"}, {"key", "ka"}, {"name", "plan.pdf"}, {"mime", "application/pdf"}, {"size", 10}};
  const json file_b{{"id", "att-b"}, {"key", "kb"}, {"name", "b.jpg"}, {"mime", "image/jpeg"}, {"size", 20}};
  const json nameless{{"id", "att-n"}, {"key", "kn"}, {"mime", "image/jpeg"}};
  // A copy of file_a with only the flag added, so when its case yields nothing the flag is the
  // sole difference from the file that is forwarded.
  json once = file_a;
  once["once"] = true;
  const std::string place_text(300, 'p');
  const std::string long_text(5000, 'x');
  // A character of two bytes, so a cut by bytes would differ from the cut by characters.
  std::string wide_text;
  // 4001 characters make 8002 bytes. The expected text is the first 8000 bytes, which is 4000
  // whole characters; a cut at 4000 bytes would keep just 2000 of them.
  for (int i = 0; i < 4001; ++i) wide_text += "\xC3\xA9";

  struct Case {
    std::string name;
    json extra;
    json body;  // null: the message is skipped
    // Ids of the files named by the stored record, in the record's order. They are not read off
    // the body: where a place wins over a file the body holds no file, yet "att-a" is still
    // listed.
    std::vector<std::string> file_ids;
  };
  // Several rows give a record two kinds of content to pin which one decides the body: a place
  // beats a file, a single file's name replaces the caption, and an album keeps its caption. Other
  // rows hold a part that does not read, such as a geo of "north,east"; the message then falls
  // back to its text, or is skipped when no text is left.
  const std::vector<Case> cases{
      {"a text", {{"text", "<b>hi</b>"}}, {{"fwd", true}, {"text", "<b>hi</b>"}, {"type", "text"}, {"v", 1}}, {}},
      {"a text cut to 4000 characters",
       {{"text", long_text}},
       {{"fwd", true}, {"text", long_text.substr(0, 4000)}, {"type", "text"}, {"v", 1}},
       {}},
      {"a text cut by characters, not bytes",
       {{"text", wide_text}},
       {{"fwd", true}, {"text", wide_text.substr(0, 8000)}, {"type", "text"}, {"v", 1}},
       {}},
      {"a link preview that passes is kept, checked and copied",
       {{"text", "see https://example.com/a"},
        {"link", R"({"url":"https://example.com/a","title":"  Example  ","extra":"dropped"})"}},
       {{"fwd", true},
        {"link", {{"title", "Example"}, {"url", "https://example.com/a"}}},
        {"text", "see https://example.com/a"},
        {"type", "text"},
        {"v", 1}},
       {}},
      {"a link preview whose address no longer passes is dropped",
       {{"text", "see this"}, {"link", R"j({"url":"javascript:alert(1)","title":"x"})j"}},
       {{"fwd", true}, {"text", "see this"}, {"type", "text"}, {"v", 1}},
       {}},
      {"a link preview that is no JSON is dropped",
       {{"text", "see this"}, {"link", "{not json"}},
       {{"fwd", true}, {"text", "see this"}, {"type", "text"}, {"v", 1}},
       {}},
      {"a place carries its stored text and the first 200 characters",
       {{"text", place_text}, {"geo", "51.5007,-0.1246,13"}},
       {{"fwd", true}, {"geo", "51.5007,-0.1246,13"}, {"text", place_text.substr(0, 200)}, {"type", "location"}, {"v", 1}},
       {}},
      {"a place that does not read is sent as its text",
       {{"text", "meet here"}, {"geo", "north,east"}},
       {{"fwd", true}, {"text", "meet here"}, {"type", "text"}, {"v", 1}},
       {}},
      {"one file takes the file's name as its text",
       {{"text", "my caption"}, {"attachment", file_a.dump()}},
       {{"file", file_a}, {"fwd", true}, {"text", "plan.pdf"}, {"type", "file"}, {"v", 1}},
       {"att-a"}},
      {"one file without a name has a null text",
       {{"text", "caption"}, {"attachment", nameless.dump()}},
       {{"file", nameless}, {"fwd", true}, {"text", nullptr}, {"type", "file"}, {"v", 1}},
       {"att-n"}},
      {"an album keeps its text and every file in order",
       {{"text", "trip"}, {"files", json::array({file_b, file_a}).dump()}},
       {{"file", file_b}, {"files", json::array({file_b, file_a})}, {"fwd", true}, {"text", "trip"}, {"type", "file"}, {"v", 1}},
       {"att-b", "att-a"}},
      {"a place wins over a file", {{"text", "here"}, {"geo", "1,2"}, {"attachment", file_a.dump()}},
       {{"fwd", true}, {"geo", "1,2"}, {"text", "here"}, {"type", "location"}, {"v", 1}},
       {"att-a"}},
      {"a contact card with a name",
       {{"contact", R"({"name":"Bo","phone":"+4411"})"}},
       {{"contact", {{"name", "Bo"}, {"phone", "+4411"}}}, {"fwd", true}, {"text", "Bo"}, {"type", "contact"}, {"v", 1}},
       {}},
      {"a contact card without a name and no text is skipped", {{"contact", R"({"phone":"+4411"})"}}, nullptr, {}},
      {"a sticker with an empty text",
       {{"sticker", "cats/happy_1"}},
       {{"fwd", true}, {"sticker", "cats/happy_1"}, {"text", ""}, {"type", "text"}, {"v", 1}},
       {}},
      {"a sticker reference that does not read, with no text, is skipped", {{"sticker", "../cats"}}, nullptr, {}},
      {"a view-once file is never forwarded", {{"text", "x"}, {"attachment", once.dump()}}, nullptr, {}},
      {"a view-once file in an album is never forwarded",
       {{"files", json::array({file_b, once}).dump()}},
       nullptr,
       {}},
      {"a deleted message", {{"text", "gone"}, {"status", "deleted"}}, nullptr, {}},
      {"a notice", {{"text", "Timer set"}, {"status", "timer"}}, nullptr, {}},
      {"a message hidden in the chat", {{"text", "x"}, {"hiddenInChat", true}}, nullptr, {}},
      {"an expired message", {{"text", "x"}, {"expiresAt", 1}}, nullptr, {}},
      {"a message without text or anything else", {{"text", 42}}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = build(json::array({record("m1", 1000, c.extra)}), {"m1"});
    if (c.body.is_null()) {
      // gtest evaluates the streamed message only when the expectation fails, so front() is not
      // called on an empty vector.
      EXPECT_TRUE(items.empty()) << items.front().body.dump();
      continue;
    }
    // This has to be fatal, because the lines below index items[0]. It ends the whole test, so the
    // rows after a failing one are not run.
    ASSERT_EQ(items.size(), 1u);
    // Comparing the dumps checks the exact text. Object keys come out sorted, so the order in
    // which a row lists them does not matter, while 1 and 1.0, which compare equal as json values,
    // would differ here.
    EXPECT_EQ(items[0].body.dump(), c.body.dump());
    EXPECT_EQ(items[0].file_ids, c.file_ids);
    EXPECT_EQ(items[0].sort_key, 1000);
  }
}

TEST(ForwardItems, OldestFirstWhateverTheSelectionOrderWithRepeatsKept) {
  const json records = json::array({record("a", 3000, {{"text", "third"}}), record("b", 1000, {{"text", "first"}}),
                                    record("c", 2000, {{"text", "second"}}), record("d", 2000, {{"text", "second too"}}),
                                    record("e", 500, {{"text", "elsewhere"}}, kOther)});
  // The selection runs against both time and storage order. Sorted by time it gives b (1000), then
  // d and c (both 2000), then a twice (3000). Since c is stored before d but selected after it,
  // "second too" ahead of "second" shows that ties follow the selection and not the file.
  auto items = build(records, {"a", "d", "c", "b", "a", "e", "missing"});
  std::vector<std::string> texts;
  for (const auto& item : items) texts.push_back(item.body["text"]);
  // Equal times keep the selection order; an id given twice is there twice; the other chat's
  // message and the unknown id are left out.
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second too", "second", "third", "third"}));
}

TEST(ForwardItems, TheRecordComesFromTheChatEvenWhenAnotherChatFiledTheSameIdFirst) {
  // The foreign record stands first in the array, so a lookup by id alone would stop at it. The
  // two also differ in time, and the sort key of 20 below shows that text and time come from the
  // same record.
  const json records = json::array({record("same", 10, {{"text", "other chat's words"}}, kOther),
                                    record("same", 20, {{"text", "this chat's words"}})});
  auto items = build(records, {"same"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].body["text"], "this chat's words");
  EXPECT_EQ(items[0].sort_key, 20);
}

// A computer with a history but no session: nothing can reach the service, so a count of 0
// shows that nothing was tried.
class ForwardCommand : public ::testing::Test {
 protected:
  // seed() saves a sealed history, which needs a storage key of 32 bytes written as 64 lower-case
  // hex digits. Without this entry the save would fail as "not linked".
  void SetUp() override { store_.put(md::kEntryStorageKey, std::string(64, 'c')); }

  void seed(const json& records) {
    const md::chat::History history{{"conversations", json::array({{{"id", kChat}, {"kind", "direct"}}})},
                                    {"messages", records}};
    // The save also updates the messenger's kept copy of the history, so the messenger's lock is
    // held around it. The lock is released when seed() returns, before a test calls forward().
    auto held = mm::messenger_lock(messenger_);
    // A fatal assertion inside a helper leaves only the helper. If the save fails, the failure is
    // recorded here but the calling test carries on with its next line.
    ASSERT_TRUE(mm::history_save(layout_, keys_, history, messenger_.history));
  }
  md::Result<std::int64_t> forward(const std::vector<std::string>& ids, const std::vector<std::string>& targets,
                                   const md::DataLayout* layout = nullptr) {
    // A null `layout` means the fixture's own folder; the bounds test passes a layout without one
    // instead.
    return mm::message_forward(messenger_, layout ? *layout : layout_, keys_, kChat, ids, targets);
  }

  melvok_test::FakeKeyStore store_;
  // Members are initialised in the order they are declared, so store_ has to stand before keys_
  // and dir_ before layout_.
  md::service::KeyStore keys_ = store_.keys();
  melvok_test::TempDir dir_;
  md::DataLayout layout_{dir_.path()};
  mm::Messenger messenger_;
};

TEST_F(ForwardCommand, TheBoundsAreCheckedBeforeTheHistoryIsRead) {
  // A default-constructed layout has no data folder, which makes the order of the checks visible.
  // A row within the bounds gets as far as the folder and reports kNoDataFolder, while a row
  // outside them must already have failed with "nothing to send".
  const md::DataLayout no_folder;
  const std::vector<std::string> target{kOther};
  struct Case {
    std::string name;
    std::size_t messages;
    std::size_t targets;
    std::string error;
  };
  // Within the bounds the command goes on to the data folder, which is missing here.
  const std::vector<Case> cases{
      {"one message, one target", 1, 1, std::string(mm::kNoDataFolder)},
      {"100 messages and 20 targets", 100, 20, std::string(mm::kNoDataFolder)},
      {"101 messages", 101, 1, "nothing to send"},
      {"21 targets", 1, 21, "nothing to send"},
      {"no messages", 0, 1, "nothing to send"},
      {"no targets", 1, 0, "nothing to send"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each list repeats a single value, so the bounds apply to the entries given and not to
    // distinct ids: 101 times "m1" is refused although it names one message.
    auto answer = forward(std::vector<std::string>(c.messages, "m1"), std::vector<std::string>(c.targets, kOther),
                          &no_folder);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(ForwardCommand, WhatCannotBeForwardedIsRefusedOrCounted) {
  const json once{{"id", "att-1"}, {"key", "k"}, {"name", "p.jpg"}, {"mime", "image/jpeg"}, {"once", true}};
  // One record of each outcome: "photo" is view-once and cannot be forwarded, "words" can, and
  // "far" belongs to another chat. The rows below combine them.
  seed(json::array({record("photo", 100, {{"attachment", once.dump()}}), record("words", 200, {{"text", "hello"}}),
                    record("far", 300, {{"text", "elsewhere"}}, kOther)}));
  // With this as the only target nothing is sent, so the count that comes back is made up of the
  // messages left out and no failed sends.
  const std::vector<std::string> not_an_id{"not-a-chat-id"};

  // The target is valid, so the refusal comes from the message. When no selected message can be
  // forwarded the answer is an error; when at least one can, the others are added to the count.
  auto alone = forward({"photo"}, {kOther});
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "cannot_forward");

  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::vector<std::string> targets;
    std::int64_t failures;
  };
  // The count adds the messages left out and the failed sends to accepted targets. For {kOther,
  // "bad", kOther} "words" fails twice, once for each mention of kOther, and "bad" adds nothing,
  // which gives 2.
  const std::vector<Case> cases{
      {"a target that is no chat id is passed over without a count", {"words"}, not_an_id, 0},
      {"an id of 35 characters is no chat id", {"words"}, {kOther.substr(1)}, 0},
      {"a hyphen out of place is no chat id", {"words"}, {"5a9d3c1e2-b4f-4e6a-8c7d-1e2f3a4b5c6d"}, 0},
      // Taken as a chat id; with no session here its send fails, and the failure counts.
      {"an upper-case chat id is a target", {"words"}, {"5A9D3C1E-2B4F-4E6A-8C7D-1E2F3A4B5C6D"}, 1},
      {"each accepted target counts its own failures", {"words"}, {kOther, "bad", kOther}, 2},
      {"a view-once photo counts once beside the text", {"photo", "words"}, not_an_id, 1},
      {"another chat's message counts once", {"words", "far"}, not_an_id, 1},
      {"an unknown id counts once", {"words", "nothing"}, not_an_id, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = forward(c.ids, c.targets);
    // A plain count is also a success, even when it is above 0, so the result must be known to
    // hold a value before it is read on the next line.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.failures);
  }
}

}  // namespace
