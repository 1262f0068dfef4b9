// Filing message bodies into the history: every body type applied once and then again (a
// repeat files nothing and leaves the history byte for byte the same), the edge rules of
// edits, deletions, receipts and member changes, and which "sync" bodies reach the own-state
// filing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "chat/apply.hpp"
#include "chat/classify.hpp"

namespace chat = melvok_desktop::chat;
using chat::ApplyOutcome;
using chat::Json;
using Kind = ApplyOutcome::Kind;

namespace {

// The ids are fixed so that every run starts from the same history. Two devices share kMe because
// several outcomes depend on which own device sent a body, not just on the account.
const std::string kMe = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kMyDevice = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kMyOtherDevice = "aaaaaaaa-0000-4000-8000-000000000002";
const std::string kPeer = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kPeerDevice = "bbbbbbbb-0000-4000-8000-000000000001";
const std::string kStranger = "6fa459ea-ee8a-4ca4-894e-db77e160355e";
const std::string kDirect = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kGroup = "9b2c3f1e-1d2a-4c3b-8e4f-5a6b7c8d9e0f";
const std::string kSelf = "c56a4180-65aa-42ec-a945-5fd21dec0538";

constexpr std::int64_t kT0 = 1'700'000'000'000;  // when the stored messages were sent
// One minute after kT0, so an edit of a stored message applied at kT falls well inside its window,
// and a record stamped kT can be told apart from the stored ones.
constexpr std::int64_t kT = kT0 + 60'000;        // the envelope time of the applied bodies

// An id is computed from the sending device, the sending time and the text, which lets a test work
// out the id of any message it files. Both constants are initialised at start-up in line order, so
// the device constants must stay above them.
const std::string kPeerMsg = chat::message_key(kPeerDevice, kT0, "original");
const std::string kMyMsg = chat::message_key(kMyDevice, kT0 + 1, "mine");

// The tests reach into this value by position: conversations[0] is the direct chat and [1] the
// group, messages[0] is the peer's and [1] is mine, users[0] is the peer. Reordering the entries
// breaks them. The direct chat's summary quotes kPeerMsg, not the later kMyMsg, so an edit or
// deletion of kPeerMsg must show in lastText. Its deskSeenAt lies 10 ms before that message, which
// leaves the own read receipt a mark to move.
Json history_base() {
  return Json{
      {"conversations",
       Json::array({
           {{"id", kDirect}, {"kind", "direct"}, {"peerUserId", kPeer}, {"lastText", "original"},
            {"lastAt", kT0}, {"unread", 0}, {"deskSeenAt", kT0 - 10}},
           {{"id", kGroup}, {"kind", "group"}, {"peerUserId", nullptr}, {"title", "Old"}, {"lastText", ""},
            {"lastAt", kT0}, {"unread", 0}},
           {{"id", kSelf}, {"kind", "self"}, {"peerUserId", nullptr}, {"lastText", ""}, {"lastAt", kT0},
            {"unread", 0}},
       })},
      {"messages", Json::array({
                       {{"id", kPeerMsg}, {"conversationId", kDirect}, {"senderUserId", kPeer},
                        {"senderDeviceId", kPeerDevice}, {"text", "original"}, {"createdAt", kT0},
                        {"outgoing", false}, {"status", "received"}},
                       {{"id", kMyMsg}, {"conversationId", kDirect}, {"senderUserId", kMe},
                        {"senderDeviceId", kMyDevice}, {"text", "mine"}, {"createdAt", kT0 + 1},
                        {"outgoing", true}, {"status", "sent"}},
                   })},
      {"reactions", Json::array()},
      {"users", Json::array({{{"id", kPeer}, {"keyVersion", 3}, {"profileKey", std::string(44, 'A')}}})},
  };
}

// The envelope time is a separate argument from the body's own sentAt. Bodies built without sentAt
// leave the envelope as the one time the message carries, and the edit window cases rely on that.
chat::AppliedMessage from_peer(Json body, std::string chat = kDirect, std::int64_t env = kT) {
  return {std::move(chat), kPeer, kPeerDevice, kMe, kMyDevice, std::move(body), env};
}
// The sender defaults to the other own device, as for a message copied over from it. Passing
// kMyDevice makes the sending device equal the receiving one, which changes what a "leave" does.
chat::AppliedMessage from_me(Json body, std::string chat, std::string device = kMyOtherDevice,
                             std::int64_t env = kT) {
  return {std::move(chat), kMe, std::move(device), kMe, kMyDevice, std::move(body), env};
}

// Returns the first record with the id, or null when there is none. The pointer leads into the
// history's own array, so it must be fetched again after anything is added to or removed from
// "messages".
const Json* record_with_id(const Json& history, const std::string& id) {
  for (const Json& r : history["messages"]) {
    if (r.value("id", "") == id) return &r;
  }
  return nullptr;
}
// A missing chat comes back as a reference to a static null value instead of a pointer, so callers
// can test is_null() directly. Reading a key from that null throws, which fails the test.
const Json& chat_of(const Json& history, const std::string& id) {
  for (const Json& c : history["conversations"]) {
    if (c.value("id", "") == id) return c;
  }
  // Static because the function returns a reference, which must outlive the call.
  static const Json none;
  return none;
}

// Holds the texts an attachment cannot do without, plus a size. The image type is what turns into
// the word "Photo" in the summary of the captioned file.
Json attachment() {
  return {{"id", "att-1"}, {"key", "k"}, {"name", "lake.jpg"}, {"mime", "image/jpeg"}, {"size", 10}};
}

// A stand-in for the own-state filing: a stamped flag per item id, newer stamps only.
int g_sync_calls = 0;
// Counting the calls shows whether a body got as far as the own-state filing at all, which the
// outcome alone cannot tell: a refused stamp and a body stopped earlier both give "unchanged".
ApplyOutcome sync_stand_in(chat::History& history, const Json& item, const chat::AppliedMessage&) {
  ++g_sync_calls;
  const std::string key = "test:" + item.value("id", "");
  const std::int64_t t = item.value("t", 0);
  Json& stamps = history["syncStamps"];
  // On the first call "syncStamps" has just been created as null, and value() throws on a null,
  // hence the is_object() test. An equal stamp counts as old: with t = 100 the first call stores
  // 100, and the repeat finds 100 >= 100 and changes nothing.
  if (stamps.is_object() && stamps.value(key, INT64_MIN) >= t) return ApplyOutcome::unchanged();
  stamps[key] = t;
  return ApplyOutcome::changed();
}

// One row of the big test. The steps run in this order: prepare, then each of before, then
// message, then check, then message once more. The last three members have defaults, so a row may
// stop after its expected outcome.
struct Case {
  const char* name;
  std::vector<chat::AppliedMessage> before;  // applied first, each expected to change something
  chat::AppliedMessage message;
  // The whole outcome is compared, including the summary text of a new message. The second
  // application has no field of its own because it must be "unchanged" for every row.
  ApplyOutcome first;
  // Runs after the first application and before the repeat. An ASSERT inside it leaves just this
  // function, so the repeat is still tested after a failed check.
  std::function<void(const Json&)> check = [](const Json&) {};
  // Counts both applications of message but not those of before, so a body that reaches the filing
  // has 2 here and one that is stopped earlier has 0.
  int sync_calls = 0;
  std::function<void(Json&)> prepare = [](Json&) {};  // the history it starts from, changed
};

// Builds all rows afresh on each call, so the indexed and the plain run share no bodies or
// captured values.
std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"text without a type",
                 {},
                 from_peer({{"v", 1}, {"sentAt", kT}, {"text", "hello"}}),
                 ApplyOutcome::new_message("hello"),
                 [](const Json& h) {
                   // The body has no type and is still filed as text. Its id comes from the
                   // sender's device, sentAt and the text.
                   const Json* r = record_with_id(h, chat::message_key(kPeerDevice, kT, "hello"));
                   ASSERT_NE(r, nullptr);
                   EXPECT_EQ((*r)["status"], "received");
                   EXPECT_EQ(chat_of(h, kDirect)["lastText"], "hello");
                 }});
  // A sticker body carries no text of its own, so the summary is the marker followed by the pack
  // and name.
  out.push_back({"text with a sticker",
                 {},
                 from_peer({{"type", "text"}, {"sentAt", kT}, {"sticker", "cats/wave"}}),
                 ApplyOutcome::new_message(std::string(chat::kStickerMarker) + "cats/wave")});
  out.push_back({"own text from the other device",
                 {},
                 from_me({{"type", "text"}, {"sentAt", kT}, {"text", "from phone"}, {"fx", "stars"}}, kDirect),
                 ApplyOutcome::new_message("from phone"),
                 [](const Json& h) {
                   // The id uses the sending device, here the other own one. The message counts as
                   // outgoing with status "sent" because the account is my own, although it
                   // arrived from elsewhere.
                   const Json* r = record_with_id(h, chat::message_key(kMyOtherDevice, kT, "from phone"));
                   ASSERT_NE(r, nullptr);
                   EXPECT_EQ((*r)["status"], "sent");
                   EXPECT_EQ((*r)["outgoing"], true);
                   EXPECT_EQ((*r)["fx"], "stars");
                 }});
  out.push_back({"file with a caption",
                 {},
                 from_peer({{"type", "file"}, {"sentAt", kT}, {"text", "at the lake"}, {"file", attachment()}}),
                 ApplyOutcome::new_message("Photo: at the lake")});
  // The file has an id but no key, name or type, so the whole body is dropped and no record with
  // an empty attachment is left behind.
  out.push_back({"file without a valid attachment is ignored",
                 {},
                 from_peer({{"type", "file"}, {"sentAt", kT}, {"file", {{"id", "x"}}}}),
                 ApplyOutcome::unchanged()});
  out.push_back({"contact",
                 {},
                 from_peer({{"type", "contact"}, {"sentAt", kT}, {"contact", {{"name", "Ann"}, {"phone", "+1"}}}}),
                 ApplyOutcome::new_message("Contact: Ann"),
                 [](const Json& h) {
                   // A contact body has no text, so its id is computed from an empty one.
                   const Json* r = record_with_id(h, chat::message_key(kPeerDevice, kT, ""));
                   ASSERT_NE(r, nullptr);
                   // The contact is stored as a JSON text inside the record, not as an object, and
                   // must be parsed before comparing. A userId missing from the body is stored as
                   // null.
                   EXPECT_EQ(Json::parse((*r)["contact"].get<std::string>()),
                             (Json{{"name", "Ann"}, {"phone", "+1"}, {"userId", nullptr}}));
                 }});
  out.push_back({"location",
                 {},
                 from_peer({{"type", "location"}, {"sentAt", kT}, {"geo", "52.5,13.4"}}),
                 ApplyOutcome::new_message("Location")});
  // Types are matched exactly. "Text" is an unknown type and does not fall back to being text, as
  // a body with no type does.
  out.push_back({"type in another case is ignored",
                 {},
                 from_peer({{"type", "Text"}, {"sentAt", kT}, {"text", "x"}}),
                 ApplyOutcome::unchanged()});
  out.push_back({"edit by the author",
                 {},
                 from_peer({{"type", "edit"}, {"sentAt", kT}, {"edit", {{"id", kPeerMsg}, {"text", "  better "}}}}),
                 ApplyOutcome::changed(),
                 [](const Json& h) {
                   // The new text is trimmed before it is stored: "  better " becomes "better",
                   // and the chat's summary follows because it quoted this message.
                   EXPECT_EQ((*record_with_id(h, kPeerMsg))["text"], "better");
                   EXPECT_EQ((*record_with_id(h, kPeerMsg))["editedAt"], kT);
                   EXPECT_EQ(chat_of(h, kDirect)["lastText"], "better");
                 }});
  // This row and the next differ by one millisecond of envelope time and have opposite outcomes,
  // so the window includes its last moment: a distance of exactly kEditWindowMs passes and one
  // more fails.
  out.push_back({"edit at the last moment of its window",
                 {},
                 from_peer({{"type", "edit"}, {"edit", {{"id", kPeerMsg}, {"text", "late"}}}}, kDirect,
                           kT0 + chat::kEditWindowMs),
                 ApplyOutcome::changed()});
  out.push_back({"edit one millisecond after its window",
                 {},
                 from_peer({{"type", "edit"}, {"edit", {{"id", kPeerMsg}, {"text", "late"}}}}, kDirect,
                           kT0 + chat::kEditWindowMs + 1),
                 ApplyOutcome::unchanged()});
  // The edited message is mine while the sender is the peer. Being a member of the same chat gives
  // no right to edit.
  out.push_back({"edit by someone who is not the author",
                 {},
                 from_peer({{"type", "edit"}, {"sentAt", kT}, {"edit", {{"id", kMyMsg}, {"text", "taken over"}}}}),
                 ApplyOutcome::unchanged()});
  out.push_back({"delete by the author",
                 {},
                 from_peer({{"type", "delete"}, {"sentAt", kT}, {"delete", {{"ids", {kPeerMsg}}}}}),
                 ApplyOutcome::changed(),
                 [](const Json& h) {
                   // A deletion keeps the record and empties it. The remaining id is what stops
                   // the same message from being filed again later.
                   EXPECT_EQ((*record_with_id(h, kPeerMsg))["status"], "deleted");
                   EXPECT_EQ((*record_with_id(h, kPeerMsg))["text"], "");
                   EXPECT_EQ(chat_of(h, kDirect)["lastText"], std::string(chat::kDeletedMarker));
                 }});
  out.push_back({"delete by someone who is not the author",
                 {},
                 from_peer({{"type", "delete"}, {"sentAt", kT}, {"delete", {{"ids", {kMyMsg}}}}}),
                 ApplyOutcome::unchanged()});
  {
    // The id is worked out here for a message that has not arrived yet. It matches as long as the
    // body below keeps the same device, time kT - 5 and text.
    const std::string late = chat::message_key(kPeerDevice, kT - 5, "late");
    out.push_back({"a delete before its message files a tombstone, the late message nothing",
                   {from_peer({{"type", "delete"}, {"sentAt", kT}, {"delete", {{"ids", {late}}}}})},
                   from_peer({{"sentAt", kT - 5}, {"text", "late"}}),
                   ApplyOutcome::unchanged(),
                   [late](const Json& h) {
                     const Json* r = record_with_id(h, late);
                     ASSERT_NE(r, nullptr);
                     EXPECT_EQ((*r)["status"], "deleted");
                     // Two stored messages plus the tombstone make three. A fourth would mean the
                     // late message had been filed beside its own deletion.
                     EXPECT_EQ(h["messages"].size(), 3u);
                   }});
  }
  // The set names the same emoji twice, yet one reaction record results, so repeats within a set
  // are dropped.
  out.push_back({"reaction",
                 {},
                 from_peer({{"type", "reaction"}, {"sentAt", kT}, {"reaction", {{"id", kMyMsg}, {"set", {"👍", "👍"}}}}}),
                 ApplyOutcome::changed(),
                 [](const Json& h) { EXPECT_EQ(h["reactions"].size(), 1u); }});
  // A set that is too large is refused as a whole, not cut down to the first few.
  out.push_back({"reaction with four emoji is ignored",
                 {},
                 from_peer({{"type", "reaction"}, {"reaction", {{"id", kMyMsg}, {"set", {"a", "b", "c", "d"}}}}}),
                 ApplyOutcome::unchanged()});
  out.push_back({"pin",
                 {},
                 from_peer({{"type", "pinmsg"}, {"sentAt", kT}, {"pinmsg", {{"id", kMyMsg}}}}),
                 ApplyOutcome::changed(),
                 [](const Json& h) { EXPECT_EQ(chat_of(h, kDirect)["pinnedIds"], kMyMsg); }});
  out.push_back({"timer",
                 {},
                 from_peer({{"type", "timer"}, {"sentAt", kT}, {"timer", {{"sec", 86'400}}}}, kGroup),
                 ApplyOutcome::changed(),
                 [](const Json& h) {
                   EXPECT_EQ(chat_of(h, kGroup)["timerSec"], 86'400);
                   // A notice is named by its kind, the sending device and the time, so applying
                   // the same body again leads to the same id and adds no second notice.
                   const Json* n = record_with_id(h, "timer:" + kPeerDevice + ":" + std::to_string(kT));
                   ASSERT_NE(n, nullptr);
                   EXPECT_EQ((*n)["text"], "86400");
                   // Eight keys are as many as the plain messages of history_base() have. A key
                   // added to notices makes this fail.
                   EXPECT_EQ(n->size(), 8u);
                 }});
  // One hour is a sensible number but still refused, while 86,400 is taken, so being a positive
  // integer is not enough.
  out.push_back({"timer of an hour is ignored",
                 {},
                 from_peer({{"type", "timer"}, {"timer", {{"sec", 3600}}}}, kGroup),
                 ApplyOutcome::unchanged()});
  out.push_back({"direct only",
                 {},
                 from_peer({{"type", "direct"}, {"sentAt", kT}, {"direct", {{"on", true}}}}, kGroup),
                 ApplyOutcome::changed(),
                 [](const Json& h) { EXPECT_EQ(chat_of(h, kGroup)["directOnly"], true); }});
  out.push_back({"meta by any member",
                 {},
                 from_peer({{"type", "meta"},
                            {"sentAt", kT},
                            {"meta", {{"name", " New name "}, {"desc", "about"}, {"pv", 2},
                                      {"pk", std::string(44, 'P')}}}},
                           kGroup),
                 ApplyOutcome::changed(),
                 [](const Json& h) {
                   const Json& g = chat_of(h, kGroup);
                   // The sender is an ordinary peer with no special role in the history, and the
                   // name is stored without its surrounding spaces.
                   EXPECT_EQ(g["title"], "New name");
                   EXPECT_EQ(g["groupDescription"], "about");
                   EXPECT_EQ(g["avatarVer"], 2);
                 }});
  out.push_back({"members added",
                 {},
                 from_peer({{"type", "members"}, {"sentAt", kT}, {"members", {{"op", "add"}, {"users", {kStranger, 5}}}}},
                           kGroup),
                 ApplyOutcome::changed(),
                 [](const Json& h) {
                   const Json* n = record_with_id(h, "members:" + kPeerDevice + ":" + std::to_string(kT));
                   ASSERT_NE(n, nullptr);
                   // The list sent also held the number 5. An entry that is not a text is left out
                   // and the rest of the list is still used.
                   EXPECT_EQ((*n)["text"], Json({{"op", "add"}, {"users", {kStranger}}}).dump());
                 }});
  out.push_back({"members leave from the other own device files a notice",
                 {},
                 from_me({{"type", "members"}, {"sentAt", kT}, {"members", {{"op", "leave"}}}}, kGroup),
                 ApplyOutcome::changed(),
                 [](const Json& h) { EXPECT_TRUE(chat_of(h, kGroup).is_object()); }});
  // Same body as the row above, but the sending device is the receiving one. This is the case that
  // removes the chat, and the repeat then finds nothing left to remove.
  out.push_back({"members leave from this very device forgets the chat",
                 {},
                 from_me({{"type", "members"}, {"sentAt", kT}, {"members", {{"op", "leave"}}}}, kGroup, kMyDevice),
                 ApplyOutcome::changed(),
                 [](const Json& h) { EXPECT_TRUE(chat_of(h, kGroup).is_null()); }});
  out.push_back({"own capture",
                 {},
                 from_me({{"type", "capture"}, {"sentAt", kT}, {"capture", {{"what", "shot"}}}}, kDirect),
                 ApplyOutcome::changed()});
  // The body is the same as in the row above. What differs is the account, so a capture notice is
  // taken from my own account alone.
  out.push_back({"capture from another person",
                 {},
                 from_peer({{"type", "capture"}, {"sentAt", kT}, {"capture", {{"what", "shot"}}}}),
                 ApplyOutcome::unchanged()});
  out.push_back({"receipt read",
                 {},
                 from_peer({{"type", "receipt"}, {"sentAt", kT}, {"receipt", {{"state", "read"}, {"ids", {kMyMsg}}}}}),
                 ApplyOutcome::changed(),
                 [](const Json& h) {
                   const Json& r = *record_with_id(h, kMyMsg);
                   EXPECT_EQ(r["status"], "read");
                   // A "read" receipt fills in both times, "d" and "r", even though no "delivered"
                   // receipt came before it.
                   EXPECT_EQ(r["by"], (Json{{kPeer, {{"d", kT}, {"r", kT}}}}));
                 }});
  out.push_back({"receipts record at most 64 members",
                 {},
                 from_peer({{"type", "receipt"}, {"receipt", {{"state", "delivered"}, {"ids", {kMyMsg}}}}}),
                 ApplyOutcome::changed(),
                 [](const Json& h) {
                   const Json& r = *record_with_id(h, kMyMsg);
                   EXPECT_EQ(r["status"], "delivered");
                   EXPECT_EQ(r["by"].size(), 64u);
                   // The peer would be the 65th entry and is not recorded, yet the message still
                   // moves on to "delivered". The repeat then finds that status already set and
                   // changes nothing.
                   EXPECT_FALSE(r["by"].contains(kPeer));
                 },
                 0,
                 [](Json& h) {
                   // messages[1] is kMyMsg. It has no "by" yet, so this creates it, and the loop
                   // fills it up to the limit.
                   Json& by = h["messages"][1]["by"];
                   for (int i = 0; i < 64; ++i) {
                     char id[40];
                     // The zero-padded counter makes 64 different ids of 36 characters each, which
                     // fit the 40-byte buffer with their terminating zero.
                     std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
                     by[id] = {{"d", 1}};
                   }
                 }});
  out.push_back({"own read receipt moves the seen mark",
                 {},
                 from_me({{"type", "receipt"}, {"receipt", {{"state", "read"}, {"ids", {kPeerMsg}}}}}, kDirect),
                 ApplyOutcome::changed(),
                 [](const Json& h) { EXPECT_EQ(chat_of(h, kDirect)["deskSeenAt"], kT0); }});
  // The stored version is 3, so 4 replaces it. On the repeat 4 is no longer higher than the stored
  // one, which makes it change nothing.
  out.push_back({"profile key of a higher version",
                 {},
                 from_peer({{"type", "profile"}, {"profile", {{"kv", 4}, {"key", std::string(44, 'B')}}}}),
                 ApplyOutcome::changed(),
                 [](const Json& h) {
                   EXPECT_EQ(h["users"][0]["keyVersion"], 4);
                   EXPECT_EQ(h["users"][0]["profileKey"], std::string(44, 'B'));
                 }});
  // Version 9 would win over the stored 3, so the length of the key is the sole reason for the
  // refusal.
  out.push_back({"profile key of 43 characters is ignored",
                 {},
                 from_peer({{"type", "profile"}, {"profile", {{"kv", 9}, {"key", std::string(43, 'B')}}}}),
                 ApplyOutcome::unchanged()});
  out.push_back({"sync of the own account in the self chat",
                 {},
                 from_me({{"type", "sync"}, {"sync", {{"op", "pin"}, {"id", kDirect}, {"t", 100}}}}, kSelf),
                 ApplyOutcome::changed(),
                 [](const Json& h) { EXPECT_EQ(h["syncStamps"]["test:" + kDirect], 100); },
                 2});
  // The expected count of calls stays 0 here and in the next row: a "sync" body needs both the own
  // account and the self chat, and each row lacks one of them.
  out.push_back({"sync from another account in the self chat",
                 {},
                 from_peer({{"type", "sync"}, {"sync", {{"op", "pin"}, {"id", kDirect}, {"t", 100}}}}, kSelf),
                 ApplyOutcome::unchanged()});
  out.push_back({"sync of the own account in another chat",
                 {},
                 from_me({{"type", "sync"}, {"sync", {{"op", "pin"}, {"id", kDirect}, {"t", 100}}}}, kDirect),
                 ApplyOutcome::unchanged()});
  return out;
}

}  // namespace

TEST(MessageApply, EveryBodyOnceThenAgainChangesNothing) {
  // Every row must come out the same with and without the index, since the index may speed up the
  // search for a record but not change what is found.
  for (const bool indexed : {false, true}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.name) + (indexed ? " (indexed)" : ""));
      g_sync_calls = 0;
      // A new index for each row, because it describes one history and must not carry over to the
      // next.
      chat::MessageIndex index;
      const chat::ApplyContext context{sync_stand_in, indexed ? &index : nullptr};
      Json h = history_base();
      // Must come before the first application, so that the index never sees the history without
      // these changes.
      c.prepare(h);
      for (const chat::AppliedMessage& m : c.before) {
        // A preparing message that does nothing would leave the row testing something else, so it
        // has to have an effect.
        EXPECT_NE(chat::message_apply(h, m, kT + 1000, context).kind, Kind::unchanged);
      }
      const int calls_before = g_sync_calls;
      EXPECT_EQ(chat::message_apply(h, c.message, kT + 1000, context), c.first);
      c.check(h);
      const std::string once = h.dump();
      EXPECT_EQ(chat::message_apply(h, c.message, kT + 1000, context), ApplyOutcome::unchanged());
      // Comparing the whole dump also catches changes the outcome fails to report, such as a
      // rewritten time or an empty key left behind.
      EXPECT_EQ(h.dump(), once);
      EXPECT_EQ(g_sync_calls - calls_before, c.sync_calls);
    }
  }
}

TEST(MessageApply, ExpiredMessageLeavesNoRecord) {
  Json h = history_base();
  const std::string before = h.dump();
  const auto m = from_peer({{"sentAt", kT}, {"ttl", 30}, {"text", "gone"}});
  // The message runs out at kT + 30,000. At 40 seconds it is already over and nothing is filed;
  // below, at 29,999 ms, the same message is still taken, so the refusal left no trace that blocks
  // it.
  EXPECT_EQ(chat::message_apply(h, m, kT + 40'000), ApplyOutcome::unchanged());
  EXPECT_EQ(h.dump(), before);
  EXPECT_EQ(chat::message_apply(h, m, kT + 29'999), ApplyOutcome::new_message("gone"));
  EXPECT_EQ((*record_with_id(h, chat::message_key(kPeerDevice, kT, "gone")))["expiresAt"], kT + 30'000);
}

TEST(MessageApply, MessageOlderThanTheClearingIsFiledWithoutSummary) {
  Json h = history_base();
  // The clearing has the same time as the message, so this also fixes the edge: a message sent at
  // the very moment of the clearing counts as cleared. It is reported as "changed", not as a new
  // message.
  h["conversations"][0]["clearedAt"] = kT;
  EXPECT_EQ(chat::message_apply(h, from_peer({{"sentAt", kT}, {"text", "old"}}), kT).kind, Kind::changed);
  EXPECT_EQ(chat_of(h, kDirect)["lastText"], "original");
  EXPECT_NE(record_with_id(h, chat::message_key(kPeerDevice, kT, "old")), nullptr);
}

TEST(MessageApply, LongTextIsCutButNamedByTheWholeText) {
  Json h = history_base();
  const std::string text(4'001, 'x');
  chat::message_apply(h, from_peer({{"sentAt", kT}, {"text", text}}), kT);
  // The id is looked up by all 4,001 characters. Computing it from the stored 4,000 would give two
  // long texts with the same beginning and time the same id.
  const Json* r = record_with_id(h, chat::message_key(kPeerDevice, kT, text));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ((*r)["text"].get<std::string>().size(), 4'000u);
}

TEST(MessageApply, NothingInAGoneGroup) {
  Json h = history_base();
  h["conversations"][1]["goneAt"] = kT0;
  const std::string before = h.dump();
  EXPECT_EQ(chat::message_apply(h, from_peer({{"sentAt", kT}, {"text", "hi"}}, kGroup), kT), ApplyOutcome::unchanged());
  EXPECT_EQ(h.dump(), before);
}

TEST(MessageApply, MetaMakesTheRecordOfAJoinedGroup) {
  Json h = history_base();
  const std::string joined = "11111111-2222-4333-8444-555555555555";
  // A joined group is known by this entry alone and has no conversation yet. The first meta body
  // turns the entry into a conversation and takes it out of "joined".
  h["joined"][joined] = {{"kind", "group"}, {"peer", nullptr}};
  EXPECT_EQ(chat::message_apply(h, from_peer({{"type", "meta"}, {"meta", {{"name", "Club"}}}}, joined), kT).kind,
            Kind::changed);
  EXPECT_FALSE(h["joined"].contains(joined));
  EXPECT_EQ(chat_of(h, joined)["title"], "Club");
  EXPECT_EQ(chat_of(h, joined)["kind"], "group");
}

TEST(MessageApply, IndexKeepsTheFirstOfTwoRecordsWithOneId) {
  // Two records share an id: the edit must reach the first one, indexed or not.
  for (const bool indexed : {false, true}) {
    Json h = history_base();
    Json twin = h["messages"][0];
    // The twin sits in front but belongs to the group, while the edit comes in the direct chat.
    // The search stops at the twin, the chats do not match, and nothing changes. An index that
    // kept the last record would edit messages[1] instead.
    twin["conversationId"] = kGroup;
    h["messages"].insert(h["messages"].begin(), twin);
    chat::MessageIndex index;
    const chat::ApplyContext context{{}, indexed ? &index : nullptr};
    const auto edit = from_peer({{"type", "edit"}, {"sentAt", kT}, {"edit", {{"id", kPeerMsg}, {"text", "new"}}}});
    EXPECT_EQ(chat::message_apply(h, edit, kT, context), ApplyOutcome::unchanged());
    EXPECT_EQ(h["messages"][1]["text"], "original");
  }
}

TEST(MessageApply, DeleteMarksRepliesAndDropsReactions) {
  Json h = history_base();
  // Sent after both stored messages, so its id differs from theirs and the deletion below touches
  // it through its quote alone.
  const std::string reply_id = chat::message_key(kMyDevice, kT0 + 2, "answer");
  h["messages"].push_back({{"id", reply_id}, {"conversationId", kDirect}, {"senderUserId", kMe},
                           {"senderDeviceId", kMyDevice}, {"text", "answer"}, {"createdAt", kT0 + 2},
                           {"outgoing", true}, {"status", "sent"},
                           {"replyTo", Json({{"id", kPeerMsg}, {"sender", kPeer}, {"preview", "original"}}).dump()}});
  h["reactions"].push_back({{"messageId", kPeerMsg}, {"userId", kMe}, {"conversationId", kDirect}, {"emoji", "👍"},
                            {"at", kT0}});
  const auto del = from_peer({{"type", "delete"}, {"sentAt", kT}, {"delete", {{"ids", {kPeerMsg}}}}});
  EXPECT_EQ(chat::message_apply(h, del, kT).kind, Kind::changed);
  // In a record "replyTo" is a JSON text, whereas a body carries it as an object. The deletion has
  // to rewrite the preview inside that text, or the deleted words would live on in the reply.
  EXPECT_EQ(Json::parse((*record_with_id(h, reply_id))["replyTo"].get<std::string>())["preview"],
            std::string(chat::kDeletedMarker));
  EXPECT_TRUE(h["reactions"].empty());
  // A reply to the deleted message filed afterwards quotes it as deleted.
  const auto late_reply = from_peer(
      {{"sentAt", kT + 1}, {"text", "re"}, {"replyTo", {{"id", kPeerMsg}, {"sender", kPeer}, {"preview", "original"}}}});
  EXPECT_EQ(chat::message_apply(h, late_reply, kT).kind, Kind::new_message);
  const Json* r = record_with_id(h, chat::message_key(kPeerDevice, kT + 1, "re"));
  ASSERT_NE(r, nullptr);
  // The sender still quoted "original". The preview is replaced at filing because the quoted
  // record is already marked as deleted.
  EXPECT_EQ(Json::parse((*r)["replyTo"].get<std::string>())["preview"], std::string(chat::kDeletedMarker));
}
