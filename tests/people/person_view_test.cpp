// The parts of the person card read from the service's record and the History.
#include "people/person_view.hpp"

#include <gtest/gtest.h>

#include "messages/base64.hpp"

namespace melvok_desktop::people {
namespace {

using nlohmann::json;
using melvok_crypto::primitives::as_bytes;

constexpr const char* kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Thirty-two bytes, the length the profile cipher needs: with a shorter key the seal in the about
// test's record() gives an error, not bytes.
SecretBytes key() { return SecretBytes(32, 0x5a); }

TEST(PersonLooks, KeepOnlyShortEmojiMarksAndTonesOneToSeven) {
  // Nine four-byte emoji, 36 bytes with no other character between them, so only its length sets
  // this mark apart from an acceptable one.
  const std::string nine = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                           "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
  // Each row pairs a service record with the exact reply. A refused or missing field becomes null
  // and the keys stay, even when the record is an array. The tone must be a JSON integer: 3
  // passes, while 3.0 is refused although it is numerically in range.
  const struct {
    json record;
    const char* look;
  } cases[] = {
      {{{"statusEmoji", "\xF0\x9F\x8F\x94"}, {"nameTone", 3}}, R"({"emoji":"🏔","tone":3})"},
      {{{"statusEmoji", "\xE2\x9D\xA4\xEF\xB8\x8F"}, {"nameTone", 7}}, R"({"emoji":"❤️","tone":7})"},
      {{{"statusEmoji", "\xF0\x9F\x98\x80" "a"}, {"nameTone", 0}}, R"({"emoji":null,"tone":null})"},
      {{{"statusEmoji", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80"}, {"nameTone", 8}}, R"({"emoji":null,"tone":null})"},
      {{{"statusEmoji", "\xF0\x9F\x98\x80\xC2\xA0"}, {"nameTone", 3.0}}, R"({"emoji":null,"tone":null})"},
      {{{"statusEmoji", nine}}, R"({"emoji":null,"tone":null})"},
      {{{"statusEmoji", std::string(33, '1')}}, R"({"emoji":null,"tone":null})"},
      {{{"statusEmoji", "\xFF"}}, R"({"emoji":null,"tone":null})"},
      {{{"statusEmoji", ""}}, R"({"emoji":null,"tone":null})"},
      {json::array(), R"({"emoji":null,"tone":null})"},
  };
  // The comparison is on the dumped text, so it also fixes the key order and the presence of
  // explicit nulls.
  for (const auto& c : cases) EXPECT_EQ(person_looks(c.record).dump(), c.look) << c.record.dump();
}

TEST(PersonAbout, OpensTrimsAndCutsTheAboutText) {
  // Seals the text as an owner's device would and wraps it in a service record. The label is a
  // parameter so that a field sealed for another purpose can be offered as an about text.
  auto record = [](const std::string& text, std::string_view label = "about") {
    auto sealed = profile_seal(key(), 1, kUser, label, as_bytes(text));
    return json{{"aboutCipher", messages::base64_text(*sealed)}};
  };
  EXPECT_EQ(about_of(record("  Hello there \n"), key(), kUser), "Hello there");
  // Text over the limit is shortened, not refused: 600 characters come back as the first 500.
  EXPECT_EQ(about_of(record(std::string(600, 'a')), key(), kUser), std::string(500, 'a'));
  EXPECT_FALSE(about_of(record(" \n "), key(), kUser));
  // This field decrypts correctly, but its plaintext is not valid UTF-8, so the result is empty.
  EXPECT_FALSE(about_of(record("ok\xFF"), key(), kUser));
  EXPECT_FALSE(about_of(record("ok", "away"), key(), kUser));
  EXPECT_FALSE(about_of(record("ok"), std::nullopt, kUser));
  // The cipher's length bound: 8192 characters are tried, 8193 are not.
  json fits = record(std::string(6100, 'b'));
  // The bound counts Base64 characters: 6100 bytes of text plus 32 of version, nonce and tag make
  // 6132 bytes, which encode to 8176 characters. The assertion keeps the case on its side of the
  // bound if either size changes.
  ASSERT_LE(fits["aboutCipher"].get<std::string>().size(), kAboutCipherMax);
  EXPECT_TRUE(about_of(fits, key(), kUser));
  // Here 6232 sealed bytes encode to 8312 characters, so a field that would open with this key is
  // still turned away.
  json over = record(std::string(6200, 'b'));
  ASSERT_GT(over["aboutCipher"].get<std::string>().size(), kAboutCipherMax);
  EXPECT_FALSE(about_of(over, key(), kUser));
}

TEST(CommonGroup, IsAnOpenGroupWithThePersonThatTheHistoryTitles) {
  const json history = {{"conversations",
                         {{{"id", "g1"}, {"kind", "group"}, {"title", "Crew"}},
                          {{"id", "g2"}, {"kind", "group"}, {"title", ""}}}}};
  // Builds the service's record of a group, which carries no title; the title in the reply can
  // only come from the history. A null closedAt means the group is open, and a number such as 5
  // marks it closed.
  auto group = [](const char* id, json members, json closed = nullptr, const char* kind = "group") {
    return json{{"id", id}, {"kind", kind}, {"memberIds", members}, {"closedAt", closed}};
  };
  EXPECT_EQ(common_group(group("g1", {kUser}), kUser, history)->dump(), R"({"id":"g1","title":"Crew"})");
  EXPECT_FALSE(common_group(group("g1", {kUser}, 5), kUser, history));
  EXPECT_FALSE(common_group(group("g1", {"someone"}), kUser, history));
  EXPECT_FALSE(common_group(group("g1", {kUser}, nullptr, "direct"), kUser, history));
  EXPECT_FALSE(common_group(group("g2", {kUser}), kUser, history)) << "known without a title";
  EXPECT_FALSE(common_group(group("g3", {kUser}), kUser, history)) << "not known here";
}

}  // namespace
}  // namespace melvok_desktop::people
