// The room relay's parts on their own: the pass tokens' check, the room secret, and the
// bounded queue of what goes to one client.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "room/send_queue.hpp"
#include "room/token.hpp"
#include "support/temp_dir.hpp"

using namespace melvok_devservice::room;
using nlohmann::json;

namespace {

// As long as a real room secret, but with fixed content, so tokens come out the same on each run.
const std::string kSecret(32, 's');
// token_check is given the time, so the expiry cases compare with this fixed second and not with
// the clock.
constexpr std::int64_t kNow = 1'900'000'000;

// The defaults make claims that pass. A test changes one thing in them, so a refusal can have no
// other cause.
json claims(const std::string& room = "call-c1", std::int64_t exp = kNow + 3600) {
  return json{{"sub", "u1.d1"}, {"room", room}, {"grants", {{"join", true}, {"publish", true}, {"subscribe", true}, {"data", true}}},
              {"exp", exp}};
}

// A token with any header, claims and signature text.
std::string raw_token(const json& header, const json& body, const std::string& signature) {
  // Signs nothing: the signature text goes in as it is given. That allows headers and signatures
  // that do not belong together, which token_sign would not make.
  return base64url_encode(header.dump()) + "." + base64url_encode(body.dump()) + "." + signature;
}

// A check gives either a Pass or the text of its refusal; this makes one word of both for the
// table.
std::string code_of(const TokenCheck& c) { return std::holds_alternative<Pass>(c) ? "ok" : std::get<std::string>(c); }

TEST(RoomToken, GoodTokenGivesItsIdentityAndRoom) {
  const auto checked = token_check(kSecret, token_sign(kSecret, claims()), kNow, std::string("call-c1"));
  ASSERT_TRUE(std::holds_alternative<Pass>(checked)) << code_of(checked);
  EXPECT_EQ(std::get<Pass>(checked).identity, "u1.d1");
  EXPECT_EQ(std::get<Pass>(checked).room, "call-c1");
}

TEST(RoomToken, RefusalsTable) {
  const std::string good = token_sign(kSecret, claims());
  // The real signature over the good header and claims, put under other headers and claims below.
  // It covers both parts, so it fits none of them.
  const std::string signature = good.substr(good.rfind('.') + 1);
  json no_exp = claims();
  no_exp.erase("exp");
  json text_exp = claims();
  // The right moment but as a string, "1900003600": a number is required and the text is not
  // converted.
  text_exp["exp"] = std::to_string(kNow + 3600);
  json no_join = claims();
  no_join["grants"]["join"] = false;
  json no_sub = claims();
  no_sub.erase("sub");
  json no_room = claims();
  no_room.erase("room");
  struct Row {
    const char* name;
    std::string token;
    // The room the address names; without a value the token's own room is not compared with
    // anything.
    std::optional<std::string> wanted;
    const char* code;
  };
  // Rows made by token_sign with kSecret have a good signature, so their claims or the wanted room
  // cause the refusal. A token is good while now is before exp: kNow itself is already expired. A
  // full signature is 43 symbols, and cut to 41 it holds no whole number of bytes.
  const std::vector<Row> rows = {
      {"another room", good, std::string("call-c2"), "wrong_room"},
      {"expired", token_sign(kSecret, claims("call-c1", kNow - 1)), std::nullopt, "expired"},
      {"expiring this second", token_sign(kSecret, claims("call-c1", kNow)), std::nullopt, "expired"},
      {"no exp", token_sign(kSecret, no_exp), std::nullopt, "bad_token"},
      {"exp as text", token_sign(kSecret, text_exp), std::nullopt, "bad_token"},
      {"alg none, no signature", raw_token({{"alg", "none"}, {"typ", "JWT"}}, claims(), ""), std::nullopt, "bad_token"},
      {"alg none, the good signature", raw_token({{"alg", "none"}}, claims(), signature), std::nullopt, "bad_token"},
      {"alg in another case", raw_token({{"alg", "hs256"}}, claims(), signature), std::nullopt, "bad_token"},
      {"alg HS512", raw_token({{"alg", "HS512"}}, claims(), signature), std::nullopt, "bad_token"},
      {"no alg", raw_token({{"typ", "JWT"}}, claims(), signature), std::nullopt, "bad_token"},
      {"another secret", token_sign(std::string(32, 't'), claims()), std::nullopt, "bad_token"},
      {"claims changed under the signature", raw_token({{"alg", "HS256"}, {"typ", "JWT"}}, claims("call-c9"), signature),
       std::nullopt, "bad_token"},
      {"signature cut short", good.substr(0, good.size() - 2), std::nullopt, "bad_token"},
      {"join not granted", token_sign(kSecret, no_join), std::nullopt, "bad_token"},
      {"no sub", token_sign(kSecret, no_sub), std::nullopt, "bad_token"},
      {"no room", token_sign(kSecret, no_room), std::nullopt, "bad_token"},
      {"garbage", "not a token", std::nullopt, "bad_token"},
      {"empty", "", std::nullopt, "bad_token"},
      {"four parts", good + ".x", std::nullopt, "bad_token"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(code_of(token_check(kSecret, row.token, kNow, row.wanted)), row.code) << row.name;
  }
}

TEST(RoomToken, Base64UrlRoundTripsAndRefusesOtherTexts) {
  // Lengths 0 to 7 take in the empty text and each remainder of a division by three, which decides
  // how the encoding ends.
  for (std::size_t n = 0; n < 8; ++n) {
    std::string bytes;
    // From five bytes on, the high values reach the symbols that differ: 0xf3 and 0xf4 give the
    // six bits 111111, which is '/' in standard Base64 and '_' here.
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(0xf0 + i);
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(base64url_decode(text), bytes) << n;
  }
  // The plus sign belongs to the standard alphabet and is not accepted as its URL counterpart.
  EXPECT_FALSE(base64url_decode("ab+c"));
  EXPECT_FALSE(base64url_decode("abcde"));  // 5 symbols hold no whole byte count
  EXPECT_FALSE(base64url_decode("QR"));     // the left-over bits are not zero ("QQ" is "A")
  EXPECT_EQ(base64url_decode("QQ"), "A");
}

TEST(RoomSecret, MadeOncePrivateAndKept) {
  melvok_test::TempDir dir;
  const std::string first = room_secret_load(dir.path());
  EXPECT_EQ(first.size(), kSecretBytes);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "room.secret").c_str(), &st), 0);
  // The mask leaves out the file type bits; 0600 lets the owner alone read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Tokens signed before a restart stay good only if the next load gives the same bytes.
  EXPECT_EQ(room_secret_load(dir.path()), first);

  // A file of another size is no secret: a new one is made.
  { std::ofstream(dir.path() / "room.secret", std::ios::trunc) << "short"; }
  const std::string again = room_secret_load(dir.path());
  EXPECT_EQ(again.size(), kSecretBytes);
  EXPECT_NE(again, first);
}

// The tag is the whole content, one letter for each item, so the queue's order can be read as a
// word.
Outgoing item(Outgoing::Kind kind, const std::string& tag) { return Outgoing{kind, std::make_shared<const std::string>(tag)}; }

// Takes the queue by value: popping empties the copy, and the test goes on with its own.
std::string contents(SendQueue q) {
  std::string out;
  while (!q.empty()) out += *q.pop().bytes;
  return out;
}

TEST(RoomSendQueue, FullQueueDropsVideoFirstThenAudioAndNeverText) {
  using K = Outgoing::Kind;
  // Four places, filled by the next four pushes to "VaWt" without a drop.
  SendQueue q(4);
  EXPECT_EQ(q.push(item(K::video, "V")), SendQueue::Pushed::queued);
  EXPECT_EQ(q.push(item(K::audio, "a")), SendQueue::Pushed::queued);
  EXPECT_EQ(q.push(item(K::video, "W")), SendQueue::Pushed::queued);
  EXPECT_EQ(q.push(item(K::text, "t")), SendQueue::Pushed::queued);
  // Full: audio makes the oldest video go.
  EXPECT_EQ(q.push(item(K::audio, "b")), SendQueue::Pushed::dropped_older);
  // V, the oldest video, went and the audio joined at the end. The others keep their order;
  // nothing is sorted by kind.
  EXPECT_EQ(contents(q), "aWtb");
  // Text makes the other video go.
  EXPECT_EQ(q.push(item(K::text, "u")), SendQueue::Pushed::dropped_older);
  EXPECT_EQ(contents(q), "atbu");
  // No video left: new video is the one dropped.
  EXPECT_EQ(q.push(item(K::video, "X")), SendQueue::Pushed::dropped_new);
  EXPECT_EQ(contents(q), "atbu");
  // Text then takes the oldest audio's place.
  EXPECT_EQ(q.push(item(K::text, "v")), SendQueue::Pushed::dropped_older);
  // With no video left the oldest audio, "a", gives way, so "atbu" becomes "tbuv".
  EXPECT_EQ(contents(q), "tbuv");
  EXPECT_EQ(q.push(item(K::text, "w")), SendQueue::Pushed::dropped_older);
  EXPECT_EQ(contents(q), "tuvw");
  // Only text: audio is dropped, and more text does not fit.
  EXPECT_EQ(q.push(item(K::audio, "c")), SendQueue::Pushed::dropped_new);
  // Text is not dropped to make room, neither the old nor the new, so the push reports overflow
  // and leaves the queue as it was.
  EXPECT_EQ(q.push(item(K::text, "x")), SendQueue::Pushed::overflow);
  EXPECT_EQ(contents(q), "tuvw");
  // V, W, X, a, b and c. The text that overflowed is not counted.
  EXPECT_EQ(q.dropped(), 6u);
}

TEST(RoomSendQueue, DefaultBoundIsSixtyFour) {
  SendQueue q;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(q.push(item(Outgoing::Kind::audio, "a")), SendQueue::Pushed::queued);
  // With neither video nor text in the queue, new audio takes the place of the oldest audio and is
  // not refused.
  EXPECT_EQ(q.push(item(Outgoing::Kind::audio, "b")), SendQueue::Pushed::dropped_older);
  EXPECT_EQ(q.size(), 64u);
}

}  // namespace
