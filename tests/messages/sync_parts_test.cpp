// The pieces the sync round calls, without the service: franking, envelope reading, the ids
// of received messages, the requests the round sends, the rejoin verdicts and pacing, the
// asks' memories, and the sender check against a real crypto state.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "chat/classify.hpp"
#include "chat/names.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "messages/posting_memory.hpp"
#include "messages/sync/envelopes.hpp"
#include "messages/sync/franking.hpp"
#include "messages/sync/lookups.hpp"
#include "messages/sync/rejoin.hpp"
#include "service/fake_key_store.hpp"
#include "service/rest.hpp"
#include "support/temp_dir.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::messages;
using nlohmann::json;
namespace mc = melvok_crypto;

namespace {

constexpr const char* kUser = "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";
constexpr const char* kDevice = "d0d1d2d3-d4d5-46d7-98d9-dadbdcdddedf";
// Has the full UUID shape, which matters in the last test: there this id must be turned away
// because its name is known, not because it is malformed.
constexpr const char* kPeer = "11111111-2222-4333-8444-555555555555";

std::string b64(const mc::Bytes& bytes) {
  // The macro's length counts the closing NUL that sodium_bin2base64 writes, so the string is made
  // one character too long and pop_back takes the NUL off again. Five bytes give a string of 9,
  // and 8 characters are returned.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// ---- Franking ----

// The tag as its layout is written down, computed here with libsodium alone.
std::string tag_by_hand(const std::string& key_text, const FrankFields& f, const std::string& body) {
  auto key = mc::base64url_decode(key_text);
  EXPECT_TRUE(key && key->size() == 32);
  // The explicit 15 takes the label without a terminator. The zero byte after it is pushed as data
  // of its own, so the prefix is 16 bytes.
  std::string input("melvok-frank-v1", 15);
  input.push_back('\0');
  // Each text goes in behind its length as four big-endian bytes, so moving characters from one
  // field to the next changes the input even when the joined text stays the same. The length
  // counts bytes, not characters: "text" goes in as 00 00 00 04 and four letters, while "hello ✓"
  // counts 9, because the tick takes three bytes in UTF-8.
  for (const std::string* part : {&f.type, &f.text, &f.edit_text}) {
    const auto n = static_cast<std::uint32_t>(part->size());
    for (int i = 3; i >= 0; --i) input.push_back(static_cast<char>(n >> (8 * i)));
    input += *part;
  }
  // The cast to unsigned keeps a negative time well defined: -7 goes in as seven ff bytes and then
  // f9.
  const auto sent = static_cast<std::uint64_t>(f.sent_at);
  for (int i = 7; i >= 0; --i) input.push_back(static_cast<char>(sent >> (8 * i)));
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The body enters as its SHA-256 digest, which has a fixed size and so needs no length in front.
  // It is taken over the exact JSON text, so the same object written with other spacing or key
  // order would give another tag.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  input.append(reinterpret_cast<const char*>(digest), sizeof digest);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key->data(), key->size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  crypto_auth_hmacsha256_final(&state, mac);
  return mc::base64url_encode(mc::ByteView(mac, sizeof mac));
}

TEST(BodyFrank, FrankedKindsAndTypesCarryAKeyAndATagOverTheBody) {
  struct Case {
    json body;
    std::string kind;
  };
  // The rows also cover bodies with fields missing or of the wrong kind. A body without a type is
  // franked as "text", a missing sentAt or the fraction 1.5 goes into the tag as 0, and -7 is
  // kept. The last row brings an "fk" of its own, which must be overwritten.
  const std::vector<Case> cases = {
      {{{"type", "text"}, {"text", "hello ✓"}, {"sentAt", 1'700'000'000'123}}, "msg"},
      {{{"text", "no type is a text"}, {"sentAt", 5}}, "msg"},
      {{{"type", "file"}, {"text", ""}, {"file", {{"id", "a"}}}, {"sentAt", -7}}, "msg"},
      {{{"type", "location"}, {"lat", 1.5}}, "msg"},
      {{{"type", "contact"}, {"contact", {{"name", "Ben"}}}, {"sentAt", 1.5}}, "msg"},
      {{{"type", "edit"}, {"edit", {{"id", "m"}, {"text", "fixed"}}}, {"text", "x"}, {"sentAt", 9}}, "edit"},
      {{{"type", "text"}, {"text", "old key"}, {"fk", "replaced"}}, "msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // body_frank writes the new key into the body it is given, so each case works on a copy.
    json body = c.body;
    auto franked = body_frank(body, c.kind);
    ASSERT_TRUE(franked) << franked.error();
    ASSERT_TRUE(body.contains("fk"));
    const std::string key = body["fk"];
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_NE(key, "replaced");
    EXPECT_EQ(json::parse(franked->json), body);  // the JSON text is the body with its key
    ASSERT_TRUE(franked->tag);
    EXPECT_EQ(franked->tag->size(), 43u);
    const FrankFields f = frank_fields_read(body);
    // The tag is checked against two separate computations, the layout spelled out above and the
    // crypto library's own function. A change of layout made in the library and in body_frank
    // alike would still fail here.
    EXPECT_EQ(*franked->tag, tag_by_hand(key, f, franked->json));
    auto lib = mc::franking_tag(key, mc::primitives::as_bytes(f.type), mc::primitives::as_bytes(f.text),
                                mc::primitives::as_bytes(f.edit_text), static_cast<std::uint64_t>(f.sent_at),
                                mc::primitives::as_bytes(franked->json));
    ASSERT_TRUE(lib);
    EXPECT_EQ(*franked->tag, *lib);
  }
}

TEST(BodyFrank, OtherKindsAndTypesLeaveUnfranked) {
  struct Case {
    json body;
    std::string kind;
  };
  // A body is franked when its kind and its type both call for it, so each row breaks at least one
  // of the two. The third row has the franked type "text" but the kind "receipt", while the first
  // has the franked kind "msg" but the type "sticker".
  const std::vector<Case> cases = {
      {{{"type", "sticker"}, {"sticker", "pack/1"}}, "msg"},
      {{{"type", "reaction"}, {"emoji", "👍"}}, "msg"},
      {{{"type", "text"}, {"text", "a receipt kind"}}, "receipt"},
      {{{"type", "text"}, {"text", "a sync kind"}}, "sync"},
      {{{"type", "edit"}, {"edit", {{"text", "x"}}}}, "delete"},
      {{{"type", 5}, {"text", "a type that is no text reads as text, but the kind decides"}}, "call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    json body = c.body;
    auto franked = body_frank(body, c.kind);
    ASSERT_TRUE(franked) << franked.error();
    // An unfranked body must come back untouched, without an "fk", and its JSON text is the plain
    // dump of what went in.
    EXPECT_EQ(body, c.body);
    EXPECT_FALSE(franked->tag);
    EXPECT_EQ(franked->json, c.body.dump());
  }
}

TEST(BodyFrank, TwiceGivesNewKeyAndNewTag) {
  json body{{"type", "text"}, {"text", "same"}, {"sentAt", 1}};
  auto first = body_frank(body, "msg");
  // The key has to be copied out before the second call, which overwrites it in the same body.
  const std::string first_key = body["fk"];
  auto second = body_frank(body, "msg");
  ASSERT_TRUE(first && second);
  EXPECT_NE(body["fk"], first_key);
  // The tags differ for two reasons: the MAC key is new, and the body text that is hashed contains
  // that key.
  EXPECT_NE(first->tag, second->tag);
  EXPECT_EQ(json::parse(second->json)["fk"], body["fk"]);
}

TEST(BodyFrank, FieldsReadWithTheirDefaults) {
  EXPECT_EQ(frank_fields_read(json::object()), (FrankFields{"text", "", "", 0}));
  // A field of the wrong type reads as its default instead of failing: the number 3 as text
  // becomes "", while the fields beside it keep their values.
  EXPECT_EQ(frank_fields_read({{"type", "edit"}, {"text", 3}, {"edit", {{"text", "e"}}}, {"sentAt", 42}}),
            (FrankFields{"edit", "", "e", 42}));
  EXPECT_EQ(frank_fields_read({{"edit", "no object"}, {"sentAt", 4.0}}).edit_text, "");
  EXPECT_EQ(frank_fields_read({{"sentAt", 4.0}}).sent_at, 0);
  // The largest unsigned value does not fit a signed 64-bit time. It must read as 0 and not wrap
  // round to -1, whereas the lowest signed value below does fit and is kept.
  EXPECT_EQ(frank_fields_read({{"sentAt", std::numeric_limits<std::uint64_t>::max()}}).sent_at, 0);
  EXPECT_EQ(frank_fields_read({{"sentAt", std::numeric_limits<std::int64_t>::min()}}).sent_at,
            std::numeric_limits<std::int64_t>::min());
  // The edit text is covered: two edit bodies that differ only there differ in their tag inputs.
  EXPECT_NE(frank_fields_read({{"edit", {{"text", "a"}}}}), frank_fields_read({{"edit", {{"text", "b"}}}}));
}

TEST(BodyFrank, BodyThatIsNotUtf8KeepsItsNewKeyAndFails) {
  // The bytes ff and fe never occur in UTF-8, so the JSON library cannot write this body out as
  // text.
  json body{{"type", "text"}, {"text", std::string("\xff\xfe")}};
  auto franked = body_frank(body, "msg");
  ASSERT_FALSE(franked);
  EXPECT_EQ(franked.error(), "the message body is not UTF-8");
  // The key is put in before the text is made, so a caller whose call failed still finds a changed
  // body.
  EXPECT_TRUE(body.contains("fk"));
  json not_object = json::array();
  EXPECT_FALSE(body_frank(not_object, "msg"));
}

// ---- Envelopes ----

json envelope(const std::string& id) {
  // A complete, valid envelope in which the id alone varies; the tests spoil one field at a time.
  // The payload's five bytes become "AQIDBAU=".
  return {{"id", id},
          {"conversationId", "c0c1c2c3-c4c5-46c7-88c9-cacbcccdcecf"},
          {"senderUserId", kPeer},
          {"senderDeviceId", "e0e1e2e3-e4e5-46e7-88e9-eaebecedeeef"},
          {"createdAt", "2026-12-31T10:00:00.250Z"},
          {"kind", "msg"},
          {"messageId", "00112233445566778899aabbccddeeff"},
          {"payload", b64({1, 2, 3, 4, 5})}};
}

TEST(EnvelopesRead, GoodEnvelopesInOrderWithTheirFields) {
  auto page = envelopes_read({{"envelopes", {envelope("e1"), envelope("e2")}}, {"more", true}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->more);
  ASSERT_EQ(page->envelopes.size(), 2u);
  EXPECT_TRUE(page->refused.empty());
  const ReceivedEnvelope& e = page->envelopes[0];
  EXPECT_EQ(e.id, "e1");
  EXPECT_EQ(page->envelopes[1].id, "e2");
  EXPECT_EQ(e.conversation_id, "c0c1c2c3-c4c5-46c7-88c9-cacbcccdcecf");
  EXPECT_EQ(e.sender_user_id, kPeer);
  EXPECT_EQ(e.sender_device_id, "e0e1e2e3-e4e5-46e7-88e9-eaebecedeeef");
  // The ISO time becomes milliseconds since 1970, with the fraction kept: 10:00:00 UTC that day is
  // second 1,798,711,200, and .250 adds 250 ms.
  EXPECT_EQ(e.created_at, 1'798'711'200'250);
  EXPECT_EQ(e.kind, "msg");
  EXPECT_EQ(e.message_id, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(e.payload, (mc::Bytes{1, 2, 3, 4, 5}));

  // A page without a "more" field counts as the last one, and an empty list is a good answer, not
  // an error.
  auto last = envelopes_read({{"envelopes", json::array()}});
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->more);
  EXPECT_TRUE(last->envelopes.empty());
}

TEST(EnvelopesRead, BadFieldsAreRefusedByIdAndEntriesWithoutIdCounted) {
  struct Case {
    const char* field;
    json value;  // null: the field is removed
    // The field named in the refusal, or null where the envelope is expected to pass.
    const char* why;
  };
  const std::vector<Case> cases = {
      {"conversationId", nullptr, "conversationId"},
      {"conversationId", "", "conversationId"},
      {"senderUserId", 7, "senderUserId"},
      {"senderDeviceId", json::array(), "senderDeviceId"},
      {"kind", "", "kind"},
      {"messageId", nullptr, "messageId"},
      {"createdAt", "yesterday", "createdAt"},
      {"createdAt", 1'700'000'000'000, "createdAt"},
      {"payload", "not base64!", "payload"},
      {"payload", "AQID", nullptr},  // good: the control case
      {"payload", "AQI", "payload"},     // no padding
      {"payload", "AQID\n", "payload"},  // trailing text
      {"payload", "", "payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value.dump());
    json e = envelope("x1");
    if (c.value.is_null()) {
      e.erase(c.field);
    } else {
      e[c.field] = c.value;
    }
    // The spoiled envelope stands before a good one, so the case also shows that a refusal does
    // not stop the reading of what follows.
    auto page = envelopes_read({{"envelopes", {e, envelope("ok")}}});
    ASSERT_TRUE(page);
    if (c.why == nullptr) {
      EXPECT_EQ(page->envelopes.size(), 2u);
      EXPECT_TRUE(page->refused.empty());
      continue;
    }
    ASSERT_EQ(page->envelopes.size(), 1u);
    EXPECT_EQ(page->envelopes[0].id, "ok");
    // The refusal carries the envelope's id and the name of the bad field. For the payload "AQI"
    // that is x1 and "payload": two bytes would have to be written "AQI=".
    EXPECT_EQ(page->refused, (std::vector<RefusedEnvelope>{{"x1", c.why}}));
  }

  json no_id = envelope("");
  json number_id = envelope("n");
  number_id["id"] = 5;
  auto page = envelopes_read({{"envelopes", {no_id, number_id, "text", nullptr, envelope("ok")}}, {"more", "yes"}});
  ASSERT_TRUE(page);
  // The four are the empty id, the id that is a number, the bare text and the null. None has an id
  // to be refused by, so they are just counted, and the good envelope after them is still read.
  EXPECT_EQ(page->unreadable, 4u);
  EXPECT_EQ(page->envelopes.size(), 1u);
  EXPECT_FALSE(page->more);  // only the boolean true asks for more

  // Without an array under "envelopes" there is no page at all, so the whole answer fails instead
  // of reading as an empty page, which would look like a drained queue.
  for (const json& answer : {json(nullptr), json::array(), json{{"envelopes", json::object()}}, json{{"more", true}}}) {
    EXPECT_FALSE(envelopes_read(answer)) << answer.dump();
  }
}

TEST(MessageKeyReceived, SentAtOrFallbackAndTheText) {
  const json body{{"text", "hi"}, {"sentAt", 1234}};
  EXPECT_EQ(message_key_received("dev", 1, body), chat::message_key("dev", 1234, "hi"));
  // The fallback time has no say once the body has a whole-number sentAt: 999 and 1 give the same
  // key.
  EXPECT_EQ(message_key_received("dev", 999, body), message_key_received("dev", 1, body));
  EXPECT_EQ(message_key_received("dev", 77, {{"text", "hi"}}), chat::message_key("dev", 77, "hi"));
  // 1234.0 is a floating-point number in JSON terms, so it is not taken as a time and the fallback
  // 77 is used. The unsigned maximum in the next check falls back in the same way.
  EXPECT_EQ(message_key_received("dev", 77, {{"text", "hi"}, {"sentAt", 1234.0}}), chat::message_key("dev", 77, "hi"));
  EXPECT_EQ(message_key_received("dev", 77, {{"text", "hi"}, {"sentAt", std::numeric_limits<std::uint64_t>::max()}}),
            chat::message_key("dev", 77, "hi"));
  EXPECT_EQ(message_key_received("dev", 77, {{"text", 5}, {"sentAt", 3}}), chat::message_key("dev", 3, ""));
  // Pins the written form of the key, which the other checks compare only through
  // chat::message_key. A missing text counts as empty and gives the last part 0.
  EXPECT_EQ(message_key_received("dev", 77, {{"sentAt", 3}}), "dev:3:0");
}

TEST(SyncRequests, EnvelopesAndAckCarryTheAuthorisation) {
  // Gives an empty string for a missing header, so the comparison fails with a readable message.
  // Names are compared exactly, upper and lower case included.
  auto header = [](const service::HttpRequest& r, const std::string& name) {
    for (const auto& h : r.headers) {
      if (h.name == name) return h.value;
    }
    return std::string();
  };
  const service::HttpRequest list = envelopes_request("tok");
  EXPECT_EQ(list.method, "GET");
  EXPECT_EQ(list.url, service::api_base() + "/envelopes");
  EXPECT_FALSE(list.body);
  EXPECT_EQ(header(list, "authorization"), "Bearer tok");
  EXPECT_EQ(header(list, "user-agent"), service::user_agent());

  // The quote inside the second id would break the body if it were pasted together without JSON
  // escaping.
  const std::vector<std::string> ids = {"a", "b\"c"};
  const service::HttpRequest ack = ack_request("tok2", ids);
  EXPECT_EQ(ack.method, "POST");
  EXPECT_EQ(ack.url, service::api_base() + "/envelopes/ack");
  EXPECT_EQ(header(ack, "authorization"), "Bearer tok2");
  EXPECT_EQ(header(ack, "user-agent"), service::user_agent());
  ASSERT_TRUE(ack.body);
  EXPECT_EQ(json::parse(*ack.body), (json{{"ids", {"a", "b\"c"}}}));
  // No ids must still send an empty list, not null or a missing field.
  EXPECT_EQ(json::parse(*ack_request("t", {}).body), (json{{"ids", json::array()}}));
}

TEST(WaitingChatForget, RemovesOnlyThatChat) {
  WaitingSet waiting;
  // Forgetting a chat that is not in the set, whether the set is empty as here or holds others as
  // further down, changes nothing.
  waiting_chat_forget(waiting, "never there");
  waiting.add("a");
  waiting.add("b");
  waiting_chat_forget(waiting, "a");
  waiting_chat_forget(waiting, "c");
  EXPECT_EQ(waiting.list(), (std::vector<std::string>{"b"}));
}

// ---- Rejoin verdicts and pacing ----

TEST(RejoinVerdict, ByStatusAndCode) {
  struct Case {
    std::uint16_t status;
    const char* code;
    RejoinVerdict want;
  };
  // The code matters at 403, where "rate_limited" counts as asked and anything else as refused;
  // the same code with 429 means retry. Statuses outside 2xx and 4xx are retried, as is 408, while
  // the other 4xx rows are final. 299, 499 and 599 hold the edges of the ranges.
  const std::vector<Case> cases = {
      {200, "", RejoinVerdict::asked},       {202, "x", RejoinVerdict::asked},
      {299, "", RejoinVerdict::asked},       {403, "rate_limited", RejoinVerdict::asked},
      {403, "", RejoinVerdict::refused},     {403, "forbidden", RejoinVerdict::refused},
      {0, "", RejoinVerdict::retry},         {101, "", RejoinVerdict::retry},
      {304, "", RejoinVerdict::retry},       {408, "", RejoinVerdict::retry},
      {429, "rate_limited", RejoinVerdict::retry}, {500, "", RejoinVerdict::retry},
      {503, "", RejoinVerdict::retry},       {599, "", RejoinVerdict::retry},
      {400, "", RejoinVerdict::refused},     {404, "not_found", RejoinVerdict::refused},
      {409, "", RejoinVerdict::refused},     {410, "", RejoinVerdict::refused},
      {499, "", RejoinVerdict::refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejoin_verdict(c.status, c.code), c.want) << c.status << " " << c.code;
  }
}

class Pacing : public ::testing::Test {
 protected:
  // clock_ has its initialiser below, so it is already made when this body runs. The clock is set
  // for the whole program, which is why the destructor has to take it out again: later tests would
  // otherwise run on a time that stands still.
  Pacing() { set_clock(clock_); }
  ~Pacing() override { set_clock(nullptr); }
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000'000, 1);
};

TEST_F(Pacing, RetryDueAfterTheWaitOfItsTries) {
  RetryTable table;
  EXPECT_TRUE(retry_due(table, "new"));
  // The index is the number of tries: none is due at once, then ten minutes, half an hour, two
  // hours and six hours.
  const std::vector<std::int64_t> waits_sec = {0, 600, 1'800, 7'200, 21'600};
  for (std::uint32_t tries = 0; tries < waits_sec.size(); ++tries) {
    SCOPED_TRACE(tries);
    // The mark is stamped anew in each pass, so time advanced for earlier tries does not count
    // towards this wait. With one try, 599,999 ms is too early and 600,000 ms is due.
    table["c"] = RetryMark{tries, clock_->steady_ms()};
    if (waits_sec[tries] > 0) {
      clock_->advance(waits_sec[tries] * 1000 - 1);  // one ms short of the whole seconds
      EXPECT_FALSE(retry_due(table, "c"));
      clock_->advance(1);
    }
    EXPECT_TRUE(retry_due(table, "c"));
  }
  // The fifth try is the last: even ten years later the chat does not come due.
  table["c"] = RetryMark{5, clock_->steady_ms()};
  clock_->advance(std::int64_t{10} * 365 * 86'400'000);
  EXPECT_FALSE(retry_due(table, "c"));
  table["c"] = RetryMark{1, clock_->steady_ms() + 5'000};  // a last try after now: no time passed
  EXPECT_FALSE(retry_due(table, "c"));
  EXPECT_TRUE(retry_due(table, "other"));
}

TEST_F(Pacing, DueIdNextWalksOnFromWhereItStopped) {
  const std::int64_t now = clock_->steady_ms();
  const std::vector<std::string> ids = {"done", "nostamp", "young", "old1", "future", "old2", "edge"};
  const std::set<std::string, std::less<>> done = {"done"};
  const std::map<std::string, std::int64_t, std::less<>> stamps = {
      {"done", now - 100'000}, {"young", now - 9'999}, {"old1", now - 50'000},
      {"future", now + 60'000}, {"old2", now - 10'001}, {"edge", now - 10'000}};
  std::size_t cursor = 0;
  // "done" is skipped as done, "nostamp" for want of a stamp and "young" for being 1 ms short of
  // 10,000. "old1" at index 3 is returned, and the cursor is left just past it, at 4, for the next
  // call.
  EXPECT_EQ(due_id_next(ids, cursor, done, stamps, 10'000, now), "old1");
  EXPECT_EQ(cursor, 4u);
  EXPECT_EQ(due_id_next(ids, cursor, done, stamps, 10'000, now), "old2");
  // An age of exactly the minimum is enough. "future" was passed over on the way to "old2", since
  // a stamp after now has age 0.
  EXPECT_EQ(due_id_next(ids, cursor, done, stamps, 10'000, now), "edge");
  EXPECT_EQ(due_id_next(ids, cursor, done, stamps, 10'000, now), std::nullopt);
  EXPECT_EQ(cursor, ids.size());
  EXPECT_EQ(due_id_next(ids, cursor, done, stamps, 0, now), std::nullopt);  // the walk is over

  // With no minimum age a stamp after now counts (its age is 0), a missing stamp still not.
  cursor = 0;
  EXPECT_EQ(due_id_next(ids, cursor, done, stamps, 0, now), "young");
  // Starts right at "future", because a walk from the beginning would stop at the younger ids
  // before it.
  cursor = 4;
  EXPECT_EQ(due_id_next(ids, cursor, done, stamps, 0, now), "future");
  // Extreme stamps do not overflow.
  const std::vector<std::string> far = {"far"};
  cursor = 0;
  // The true age here is about twice what a signed 64-bit number holds. A plain subtraction would
  // overflow, yet the id has to count as old enough for the largest possible minimum.
  EXPECT_EQ(due_id_next(far, cursor, {}, {{"far", std::numeric_limits<std::int64_t>::min()}},
                        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()),
            "far");
}

// ---- The asks' memories ----

TEST(LookupAsks, IdentityOnceAMinuteAndNamesTenMinutesAtMostFiveHundred) {
  IdentityAsks identities;
  EXPECT_TRUE(identities.claim("u", 1'000));
  EXPECT_FALSE(identities.claim("u", 1'000 + kIdentityAskMs - 1));
  // The wait is kept per id, so "v" may be asked while "u" still has to wait.
  EXPECT_TRUE(identities.claim("v", 1'000 + kIdentityAskMs - 1));
  EXPECT_TRUE(identities.claim("u", 1'000 + kIdentityAskMs));
  identities.clear();
  // "v" was claimed just 1 ms before, so this succeeds only because clear forgot it.
  EXPECT_TRUE(identities.claim("v", 1'000 + kIdentityAskMs));

  NameAsks names;
  // The stamps lie 1 ms apart, so the entries run out one by one in the order they were made; the
  // checks below rest on that.
  for (std::size_t i = 0; i < kNameAsksMax; ++i) ASSERT_TRUE(names.claim("n" + std::to_string(i), 5'000 + i));
  EXPECT_FALSE(names.claim("one more", 6'000));
  // "n3" is refused because its own wait is still running, as well as because the memory is full.
  EXPECT_FALSE(names.claim("n3", 6'000));
  // The first ask passes its ten minutes: room for one.
  EXPECT_TRUE(names.claim("one more", 5'000 + kNameAskMs));
  // At this instant n0 alone has run out, and "one more" has just taken its place.
  EXPECT_FALSE(names.claim("and another", 5'000 + kNameAskMs));
  EXPECT_TRUE(names.claim("n0", 5'000 + kNameAskMs + 1));  // n1 went too
}

// ---- The sender check against a real crypto state ----

class SenderCheck : public ::testing::Test {
 protected:
  SenderCheck() {
    mc::StoreOpenOptions options;
    options.user_id = kUser;
    options.device_id = kDevice;
    auto handle = mc::crypto_store_open(store_.path(), mc::Bytes(32, 7), options);
    // A constructor cannot use the ASSERT macros, which return from the function, so a store that
    // does not open stops the test by throwing.
    if (!handle) throw std::runtime_error(mc::crypto_error_text(handle.error()));
    crypto_ = *handle;
  }

  static mc::Bytes key(std::uint8_t fill) { return mc::Bytes(32, fill); }
  // A sender brings the fingerprint of a key, never the key itself, so the check has to compare it
  // with the key the state holds.
  static mc::MemberIdentity sender(const std::string& user, const mc::Bytes& k) {
    return {user, "some-device", mc::fingerprint(k)};
  }

  melvok_test::TempDir store_;
  melvok_test::TempDir data_;
  melvok_test::FakeKeyStore keys_;  // no session: every request fails "not linked"
  // Built from data_ and keys_, so it must be declared after them. In the same way crypto_ comes
  // after store_: members are destroyed in reverse order, so the handle goes before its directory.
  ApiCtx ctx_{data_.path(), keys_.keys()};
  mc::CryptoHandle crypto_;
  IdentityAsks asks_;
};

TEST_F(SenderCheck, TheKeyTheStateHoldsConfirms) {
  // The own account: its own identity key.
  auto own = mc::identity_key_of(crypto_, kUser);
  ASSERT_TRUE(own);
  EXPECT_TRUE(sender_key_confirmed(ctx_, crypto_, asks_, sender(kUser, *own)));
  EXPECT_FALSE(sender_key_confirmed(ctx_, crypto_, asks_, sender(kUser, key(1))));

  // A pinned person: the pinned key confirms, another does not.
  ASSERT_TRUE(mc::identity_key_published(crypto_, kPeer, key(2)));
  EXPECT_TRUE(sender_key_confirmed(ctx_, crypto_, asks_, sender(kPeer, key(2))));
  EXPECT_FALSE(sender_key_confirmed(ctx_, crypto_, asks_, sender(kPeer, key(3))));
  // An empty or garbled fingerprint never confirms.
  EXPECT_FALSE(sender_key_confirmed(ctx_, crypto_, asks_, {kPeer, "d", ""}));
  // The right fingerprint with one character added must fail, so a match on the beginning is not
  // enough.
  EXPECT_FALSE(sender_key_confirmed(ctx_, crypto_, asks_, {kPeer, "d", mc::fingerprint(key(2)) + "0"}));
}

TEST_F(SenderCheck, NoHeldKeyNeverConfirmsAndMakesNoPin) {
  const std::string stranger = "99999999-8888-4777-8666-555555555555";
  EXPECT_FALSE(sender_key_confirmed(ctx_, crypto_, asks_, sender(stranger, key(4))));
  // A failed check must leave no trace: were the claimed key kept, the next message from the same
  // stranger would confirm itself.
  EXPECT_FALSE(mc::identity_key_of(crypto_, stranger));
  EXPECT_EQ(mc::pin_state_get(crypto_, stranger), mc::PinState::Unknown);
}

TEST_F(SenderCheck, AHeldKeyIsNotConfirmedWhenTheRefreshCannotAsk) {
  ASSERT_TRUE(mc::identity_key_published(crypto_, kPeer, key(5)));
  ASSERT_TRUE(mc::identity_key_published(crypto_, kPeer, key(6)));  // held aside
  ASSERT_EQ(mc::pins_held_ids(crypto_), (std::vector<std::string>{kPeer}));
  const auto held = mc::identity_key_of(crypto_, kPeer);
  ASSERT_TRUE(held);
  // The test does not assume which of the two keys the state answers with. It reads that one and
  // lets the sender claim the other.
  const mc::Bytes other = *held == key(5) ? key(6) : key(5);
  EXPECT_FALSE(sender_key_confirmed(ctx_, crypto_, asks_, sender(kPeer, other)));
  // The refresh counted as an ask: the next one within the minute does not ask again.
  EXPECT_FALSE(asks_.claim(kPeer, melvok_desktop::clock().wall_ms()));
}

TEST(UserFetchUnknown, RefusesIdsThatAreNoUuidAndKnownNames) {
  melvok_test::TempDir data;
  melvok_test::FakeKeyStore keys;
  const ApiCtx ctx{data.path(), keys.keys()};
  NameAsks asks;
  chat::History history = json::object();
  // In turn: one character short, one too long, the right length with a hyphen out of place, a
  // last character that is not hexadecimal, and empty.
  for (const std::string id : {"11111111-2222-4333-8444-55555555555", "11111111-2222-4333-8444-5555555555555",
                               "111111112-222-4333-8444-555555555555", "11111111-2222-4333-8444-55555555555g", ""}) {
    EXPECT_FALSE(user_fetch_unknown(ctx, asks, history, id)) << id;
    // The refusal itself does not prove much, since without a session a request would fail too.
    // That the id can still be claimed shows it was turned away before anything was noted.
    EXPECT_TRUE(asks.claim(id, 0)) << id;  // never noted as asked
  }
  // The id is well formed this time, so the name already in the history is what stops the ask,
  // again before it is noted.
  history["users"] = json::array({{{"id", kPeer}, {"displayName", "Ben"}}});
  EXPECT_FALSE(user_fetch_unknown(ctx, asks, history, kPeer));
  EXPECT_TRUE(asks.claim(kPeer, 0));
}

}  // namespace
