/*
 * Fixes the JSON form of an AppState in both directions: app_state_to_json is compared with exact
 * text, and app_state_from_json is given hand-written documents, good and broken. Broken input
 * comes back as an error string, and the tests check its wording, so field names and positions in
 * it count as behaviour. Reading tests build their text with doc() or from kPair, and writing
 * tests start from an AppState and turn the bytes into text with text_of(). The tests share
 * nothing but constant text and these helpers, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/lib/support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::Bytes;

// Copies the written bytes into a plain string, so that a failed comparison prints readable JSON
// instead of a row of numbers.
std::string text_of(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

std::expected<AppState, std::string> read(std::string_view text) {
  return app_state_from_json(primitives::as_bytes(text));
}

// One well-formed key pair with a single byte per key. It fills uik and leaf wherever a test is
// about something else.
const char* kPair = R"({"private":[1],"public":[2],"signature_scheme":"ED25519"})";

// A minimal document with the six required fields; extra is inserted before the closing brace.
std::string doc(std::string extra = "") {
  // extra has to bring its own leading comma, because it lands right after the empty pins object.
  // pins comes last, so without extra the text ends in the ten characters "pins":{}} and two tests
  // below cut off exactly those to put in pins of their own.
  return std::string(R"({"user_id":"u","device_id":"d","uik":)") + kPair + R"(,"leaf":)" + kPair +
         R"(,"conversations":[],"pins":{})" + extra + "}";
}

AppState sample_state() {
  AppState s;
  // Holds the quotes and the backslash that JSON has to escape, next to a slash and a non-ASCII
  // letter that are written unchanged.
  s.user_id = "user \"1\"\\/é";
  s.device_id = "dev\n\x01";
  s.uik = SigningKeyPair{SecretBytes{1, 2, 255}, Bytes{0, 10}, kSchemeEd25519};
  s.leaf = SigningKeyPair{SecretBytes{7}, Bytes{8}, kSchemeMlDsa65};
  // A list keeps its order in the text, c2 before c1. The device set below is given as d2, d1 and
  // written as d1, d2, and the pins are entered bob first but written amy first.
  s.conversations = {"c2", "c1"};
  s.pins["bob"] = Pin{Bytes{3}, PinState::Changed, Bytes{4, 5}};
  s.pins["amy"] = Pin{Bytes{6}, PinState::Unverified, {}};
  s.devices["bob"] = {"d2", "d1"};
  s.events = {SecurityEvent{"c1", "bob", "d2", EventKind::NewDevice}};
  s.strict = true;
  // The empty second entry must survive as [] and not be dropped.
  s.welcomes = {Bytes{9, 9}, Bytes{}};
  return s;
}

TEST(CryptoLibRecords, WritesTheExactCompactText) {
  // Spelled out in full, so that key order, the absence of spaces and the number format are all
  // fixed. A change in one of them fails here even if the new text would still read back.
  const std::string expected =
      R"({"user_id":"user \"1\"\\/é","device_id":"dev\n\u0001",)"
      R"("uik":{"private":[1,2,255],"public":[0,10],"signature_scheme":"ED25519"},)"
      R"("leaf":{"private":[7],"public":[8],"signature_scheme":"MLDSA65"},)"
      R"("conversations":["c2","c1"],)"
      R"("pins":{"amy":{"uik_pub":[6],"state":"Unverified","held":[]},"bob":{"uik_pub":[3],"state":"Changed","held":[4,5]}},)"
      R"("devices":{"bob":["d1","d2"]},)"
      R"("events":[{"conversation_id":"c1","user_id":"bob","device_id":"d2","kind":"NewDevice"}],)"
      R"("strict":true,"welcomes":[[9,9],[]]})";
  auto json = app_state_to_json(sample_state());
  ASSERT_TRUE(json);
  EXPECT_EQ(text_of(*json), expected);
}

// Empty lists and maps and a false flag are written, not left out. Both pairs show ED25519
// although the test sets no scheme, so that is what a default SigningKeyPair carries.
TEST(CryptoLibRecords, EmptyStateWritesEveryKey) {
  AppState s;
  s.user_id = "u";
  s.device_id = "d";
  auto json = app_state_to_json(s);
  ASSERT_TRUE(json);
  EXPECT_EQ(text_of(*json),
            R"({"user_id":"u","device_id":"d","uik":{"private":[],"public":[],"signature_scheme":"ED25519"},)"
            R"("leaf":{"private":[],"public":[],"signature_scheme":"ED25519"},"conversations":[],"pins":{},)"
            R"("devices":{},"events":[],"strict":false,"welcomes":[]})");
}

TEST(CryptoLibRecords, ReadsBackEqualAndWritesTheSameText) {
  const AppState s = sample_state();
  auto json = app_state_to_json(s);
  ASSERT_TRUE(json);
  auto back = app_state_from_json(*json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // Writing a second time catches a difference that AppState's own comparison might not look at.
  auto again = app_state_to_json(*back);
  ASSERT_TRUE(again);
  EXPECT_EQ(text_of(*again), text_of(*json));
}

// doc() has no devices, events, strict or welcomes. These four may be absent and then read as
// empty or false, so a shorter document still loads.
TEST(CryptoLibRecords, OlderDocumentTakesDefaults) {
  auto s = read(doc());
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->devices.empty());
  EXPECT_TRUE(s->events.empty());
  EXPECT_FALSE(s->strict);
  EXPECT_TRUE(s->welcomes.empty());
  EXPECT_EQ(s->uik.private_key, (SecretBytes{1}));
}

TEST(CryptoLibRecords, MissingRequiredFieldIsNamed) {
  const std::string full = doc();
  struct Case {
    std::string text;
    std::string message;
  };
  // The position given is the brace that closes the record: {"user_id":"u"} is 15 characters long,
  // so device_id is missed at column 15. When several fields are absent, the first in the order
  // user_id, device_id, leaf, conversations, pins is named. A gap inside uik is reported before
  // the missing leaf, because the inner record ends first. The last case repeats a key instead,
  // since doc() already has pins.
  const Case cases[] = {
      {"{}", "missing field `user_id` at line 1 column 2"},
      {R"({"user_id":"u"})", "missing field `device_id` at line 1 column 15"},
      {R"({"user_id":"u","device_id":"d","uik":)" + std::string(kPair) + "}", "missing field `leaf`"},
      {R"({"user_id":"u","device_id":"d","uik":)" + std::string(kPair) + R"(,"leaf":)" + kPair + R"(,"pins":{}})",
       "missing field `conversations`"},
      {R"({"user_id":"u","device_id":"d","uik":)" + std::string(kPair) + R"(,"leaf":)" + kPair +
           R"(,"conversations":[]})",
       "missing field `pins`"},
      {R"({"user_id":"u","device_id":"d","uik":{"public":[2],"signature_scheme":"ED25519"}})",
       "missing field `private`"},
      {doc(R"(,"events":[{"conversation_id":"c","user_id":"u","kind":"KeyChanged"}])"), "missing field `device_id`"},
      {doc(R"(,"pins":{})"), "duplicate field `pins`"},
  };
  for (const auto& c : cases) {
    auto s = read(c.text);
    // error() may not be called on a result that holds a value, so the test has to stop here if
    // the text was accepted.
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().find(c.message), std::string::npos) << s.error();
  }
}

// Inside a pin, held falls back to empty, but state has no default: a pin without it is refused
// instead of being read as some state nobody wrote.
TEST(CryptoLibRecords, PinHeldIsOptionalStateIsNot) {
  std::string pins = R"({"user_id":"u","device_id":"d","uik":)" + std::string(kPair) + R"(,"leaf":)" + kPair +
                     R"(,"conversations":[],"pins":{"bob":{"uik_pub":[1],"state":"Verified"}}})";
  auto s = read(pins);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->pins.at("bob").held.empty());
  EXPECT_EQ(s->pins.at("bob").state, PinState::Verified);

  std::string no_state = R"({"user_id":"u","device_id":"d","uik":)" + std::string(kPair) + R"(,"leaf":)" + kPair +
                         R"(,"conversations":[],"pins":{"bob":{"uik_pub":[1]}}})";
  auto bad = read(no_state);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("missing field `state`"), std::string::npos);
}

TEST(CryptoLibRecords, UnknownKeysAreSkippedAtEveryLevel) {
  // Unknown keys sit in the document itself, a key pair, a pin and an event, with values of
  // different kinds, nested ones among them. The event also starts with kind, which shows that
  // fields are matched by name and not by place.
  const std::string text =
      R"({"zz":{"a":[1,{"b":null}],"c":"x"},"user_id":"u","device_id":"d",)"
      R"("uik":{"future":[[[]]],"private":[1],"public":[2],"signature_scheme":"ED25519"},)"
      R"("leaf":{"private":[1],"public":[2],"signature_scheme":"ED25519","note":-1.5e3},)"
      R"("conversations":[],"pins":{"bob":{"uik_pub":[1],"x":true,"state":"Unknown"}},)"
      R"("events":[{"kind":"RulesChanged","extra":false,"conversation_id":"c","user_id":"u","device_id":"d"}],)"
      R"("later":"\u00e9"})";
  auto s = read(text);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->events.at(0).kind, EventKind::RulesChanged);
}

TEST(CryptoLibRecords, DuplicateKeysInRecordsFailInMapsTheLaterWins) {
  // device_id and leaf are missing as well, yet the duplicate is reported: it is noticed when the
  // second key is read, before the closing brace brings the check for absent fields. The expected
  // message is 21 characters long without its position.
  auto dup = read(R"({"user_id":"u","uik":)" + std::string(kPair) + R"(,"uik":)" + kPair + "}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().substr(0, 21), "duplicate field `uik`");

  // Dropping the last ten characters leaves the text ending in the comma after conversations, so a
  // filled pins object and the closing brace complete it again.
  auto pins = read(doc().substr(0, doc().size() - 10) +
                   R"("pins":{"bob":{"uik_pub":[1],"state":"Unverified"},"bob":{"uik_pub":[2],"state":"Verified"}}})");
  ASSERT_TRUE(pins) << pins.error();
  // The second bob replaces the first as a whole, giving key 2 with Verified and no mixture of the
  // two.
  EXPECT_EQ(pins->pins.at("bob").uik_pub, Bytes{2});
  EXPECT_EQ(pins->pins.at("bob").state, PinState::Verified);
}

TEST(CryptoLibRecords, DeviceSetsAreSortedWithoutDuplicates) {
  // The repeated a is accepted and collapses into one entry. A user with no devices is kept and
  // written back with [].
  auto s = read(doc(R"(,"devices":{"bob":["b","a","a"],"é":[]})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->devices.at("bob"), (DeviceSet{"a", "b"}));
  auto json = app_state_to_json(*s);
  ASSERT_TRUE(json);
  EXPECT_NE(text_of(*json).find(R"("devices":{"bob":["a","b"],"é":[]})"), std::string::npos);
}

TEST(CryptoLibRecords, ByteStringsTakeOnlyIntegersUpTo255) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The text breaks off right after the private value, so these cases also require that the bad
  // value is reported before the reader comes to the unfinished end.
  const std::string pre = R"({"user_id":"u","device_id":"d","uik":{"private":)";
  // Range and form are judged apart. 256 and -1 are integers outside 0 to 255 and give "invalid
  // value", while 1.0 and 1e2 give "invalid type" even though 1 and 100 would fit.
  const Case cases[] = {
      {pre + "[256]", "invalid value: integer `256`, expected u8"},
      {pre + "[-1]", "invalid value: integer `-1`, expected u8"},
      {pre + "[1.0]", "invalid type: floating point `1.0`, expected u8"},
      {pre + R"(["1"])", "invalid type: string \"1\", expected u8"},
      {pre + R"("AQI=")", "invalid type: string \"AQI=\", expected a sequence"},
      {doc(R"(,"welcomes":[[0,300]])"), "invalid value: integer `300`, expected u8"},
      {doc().substr(0, doc().size() - 10) + R"("pins":{"b":{"uik_pub":[1e2],"state":"Unknown"}}})",
       "invalid type: floating point `1e2`, expected u8"},
  };
  for (const auto& c : cases) {
    auto s = read(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().find(c.message), std::string::npos) << s.error();
  }
}

TEST(CryptoLibRecords, WordsMatchExactly) {
  const char* words[] = {"ECDSA_SECP256R1_SHA256", "ECDSA_SECP384R1_SHA384", "ECDSA_SECP521R1_SHA512", "ED25519",
                         "ED448",                  "MLDSA44",                "MLDSA65",                "MLDSA87"};
  for (const char* word : words) {
    std::string pair = std::string(R"({"private":[1],"public":[2],"signature_scheme":")") + word + "\"}";
    std::string text = R"({"user_id":"u","device_id":"d","uik":)" + pair + R"(,"leaf":)" + kPair +
                       R"(,"conversations":[],"pins":{}})";
    auto s = read(text);
    ASSERT_TRUE(s) << word << ": " << s.error();
    auto json = app_state_to_json(*s);
    ASSERT_TRUE(json);
    // Looks for the whole pair and not just the word, because leaf puts a scheme of its own into
    // the same text.
    EXPECT_NE(text_of(*json).find(pair), std::string::npos) << word;
  }
  // Case matters. The closing quote of ed25519 is character 93 of the line, and the error points
  // there, ahead of the complaint about the missing leaf.
  auto lower = read(R"({"user_id":"u","device_id":"d","uik":{"private":[1],"public":[2],"signature_scheme":"ed25519"}})");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error(),
            "unknown variant `ed25519`, expected one of `ECDSA_SECP256R1_SHA256`, `ECDSA_SECP384R1_SHA384`, "
            "`ECDSA_SECP521R1_SHA512`, `ED25519`, `ED448`, `MLDSA44`, `MLDSA65`, `MLDSA87` at line 1 column 93");
  auto kind = read(doc(R"(,"events":[{"conversation_id":"c","user_id":"u","device_id":"d","kind":"keychanged"}])"));
  ASSERT_FALSE(kind);
  EXPECT_NE(kind.error().find("unknown variant `keychanged`, expected one of `KeyChanged`, `NewDevice`"),
            std::string::npos);
}

TEST(CryptoLibRecords, DocumentLevelRules) {
  struct Case {
    std::string text;
    std::string message;  // empty: reads
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {doc() + " x", "trailing characters"},
      {doc() + "{}", "trailing characters"},
      {" \t\r\n" + doc() + " \n", ""},
      {doc(R"(,"strict":"true")"), "invalid type: string \"true\", expected a boolean"},
      {doc(R"(,"strict":null)"), "invalid type: null, expected a boolean"},
      {doc(R"(,"events":null)"), "invalid type: null, expected a sequence"},
      {doc(R"(,"devices":[])"), "invalid type: sequence, expected a map"},
      {"[]", "invalid type: sequence, expected struct AppState"},
      {doc().substr(0, 40), "EOF while parsing"},
      {R"({"user_id":"u",})", "trailing comma"},
      {R"({"user_id" "u"})", "expected `:`"},
      {R"({user_id:"u"})", "key must be a string"},
      {R"({"user_id":"\q"})", "invalid escape"},
      {"{\"user_id\":\"a\x01\"}", "control character"},
      {"{\"user_id\":\"\xff\"}", "invalid unicode code point"},
      {R"({"user_id":"\ud800"})", "lone leading surrogate"},
      {R"({"user_id":01})", "invalid number"},
      {"{\n  \"user_id\": 5}", "invalid type: integer `5`, expected a string at line 2 column 14"},
  };
  for (const auto& c : cases) {
    auto s = read(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(s) << c.text << ": " << (s ? "" : s.error());
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_NE(s.error().find(c.message), std::string::npos) << c.text << " -> " << s.error();
    }
  }
}

TEST(CryptoLibRecords, EscapesAndNonAsciiReadBack) {
  auto s = read(R"({"user_id":"\u00e9\ud83d\ude00\/\"\\\t","device_id":"é😀")" + std::string(R"(,"uik":)") + kPair +
                R"(,"leaf":)" + kPair + R"(,"conversations":[],"pins":{}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->user_id, "é😀/\"\\\t");
  EXPECT_EQ(s->device_id, "é😀");
}

TEST(CryptoLibRecords, DeepNestingInAnUnknownFieldFailsCleanly) {
  // The 5000 opening brackets have 5000 closing ones, so depth is the one thing wrong. Values that
  // are merely skipped count against the limit too; without it, a reader that calls itself for
  // each level could exhaust the stack.
  const std::string deep = doc(R"(,"x":)" + std::string(5000, '[') + std::string(5000, ']'));
  auto s = read(deep);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("recursion limit exceeded"), std::string::npos);
}

// The byte 0xFF cannot occur in UTF-8. The writer returns an error instead of producing text that
// app_state_from_json would refuse later.
TEST(CryptoLibRecords, TextThatIsNotUtf8CannotBeWritten) {
  AppState s;
  s.user_id = "u\xff";
  auto json = app_state_to_json(s);
  ASSERT_FALSE(json);
  EXPECT_NE(json.error().find("UTF-8"), std::string::npos);
}

}  // namespace
