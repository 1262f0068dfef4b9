// What a body may say about attachments, link previews, places and stickers: the checks that
// keep a stored record within its limits whatever a peer sends, and the kind labels.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>

#include "chat/attachments_in_records.hpp"
#include "chat/names.hpp"
#include "chat/readers_values.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;
using namespace nlohmann::literals;

namespace {

std::string base64(const std::vector<unsigned char>& bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
  // The computed length includes a terminating zero: three bytes give four characters and one
  // zero, so five are reserved and the last is cut off again below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// A JPEG picture's first bytes followed by filler, written in `text_bytes` bytes of Base64.
std::string jpeg_thumb(std::size_t text_bytes) {
  // Four characters of Base64 hold three bytes, so 16,000 characters come from 12,000 bytes with
  // no padding. The length must be a multiple of four and at least four, or the result is shorter
  // than asked for or has no room for the marker bytes.
  std::vector<unsigned char> bytes(text_bytes / 4 * 3, 0x11);
  bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
  return base64(bytes);
}

// The smallest attachment that is accepted: taking away any one of these four texts makes it
// refused.
Json base_attachment() { return R"({"id": "att-1", "key": "k", "mime": "image/jpeg", "name": "a.jpg"})"_json; }

// Works on its own copy, so one base value can serve many rows. The same goes for without().
Json with(Json v, const std::string& key, Json value) {
  v[key] = std::move(value);
  return v;
}

Json without(Json v, const std::string& key) {
  v.erase(key);
  return v;
}

// "é" repeated: two bytes a character, so character and byte limits part ways.
std::string accents(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\xC3\xA9";
  return out;
}

}  // namespace

// An id or key that is too long refuses the attachment, unlike a long name or type, which is cut.
TEST(AttachmentRecord, RefusesWhatLacksItsRequiredTexts) {
  struct Case {
    const char* name;
    Json source;
  };
  // The limits here count bytes: 41 two-byte characters are fewer than 80 characters but make 82
  // bytes, and the row is refused.
  const Case cases[] = {
      {"no object", Json::array({base_attachment()})},
      {"no id", without(base_attachment(), "id")},
      {"no key", without(base_attachment(), "key")},
      {"no name", without(base_attachment(), "name")},
      {"no mime", without(base_attachment(), "mime")},
      {"numeric id", with(base_attachment(), "id", 5)},
      {"null mime", with(base_attachment(), "mime", nullptr)},
      {"81-byte id", with(base_attachment(), "id", std::string(81, 'a'))},
      {"121-byte key", with(base_attachment(), "key", std::string(121, 'k'))},
      {"41 two-byte characters of id (82 bytes)", with(base_attachment(), "id", accents(41))},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::attachment_record(c.source), std::nullopt) << c.name;
  // Exactly 80 and 120 bytes pass, which together with the rows of 81 and 121 fixes both edges.
  EXPECT_NE(chat::attachment_record(with(base_attachment(), "id", std::string(80, 'a'))), std::nullopt);
  EXPECT_NE(chat::attachment_record(with(base_attachment(), "key", std::string(120, 'k'))), std::nullopt);
}

TEST(AttachmentRecord, CopiesOnlyKnownKeysWithinTheirLimits) {
  Json source = base_attachment();
  // The name is cut by characters, not bytes: 200 of the 300 accents remain, which are 400 bytes.
  source["name"] = accents(300);
  source["mime"] = std::string(90, 'm');
  source["sha256"] = std::string(70, 'f');
  source["codec"] = std::string(25, 'c');
  source["size"] = 1234;
  source["w"] = 640;
  // A negative height is kept because it is an integer, while the duration of 2.5 is dropped for
  // not being one.
  source["h"] = -1;
  source["dur"] = 2.5;
  // A flag is copied when it is the boolean true. The text "true" and the value false both leave
  // the key out.
  source["round"] = "true";
  source["once"] = true;
  source["file"] = false;
  source["url"] = "https://elsewhere.example/";
  source["extra"] = Json::object();
  const auto stored = chat::attachment_record(source);
  ASSERT_TRUE(stored);
  const Json want = {{"id", "att-1"}, {"key", "k"},          {"name", accents(200)}, {"mime", std::string(80, 'm')},
                     {"sha256", std::string(64, 'f')},     {"codec", std::string(20, 'c')},
                     {"size", 1234},   {"w", 640},           {"h", -1},              {"once", true}};
  // Comparing whole objects shows that nothing else came along, neither the unknown "url" nor
  // "extra".
  EXPECT_EQ(*stored, want);
}

TEST(AttachmentRecord, SizeIsZeroUnlessAnIntegerFromZeroUp) {
  struct Case {
    const char* name;
    // No value means the key is missing from the source, which is a different case from a wrong
    // value.
    std::optional<Json> size;
    std::int64_t want;
  };
  const Case cases[] = {
      {"-5", Json(-5), 0},
      {"2.5", Json(2.5), 0},
      {"absent", std::nullopt, 0},
      {"text", Json("12"), 0},
      {"beyond signed 64 bits", Json(std::uint64_t{1} << 63), 0},
      {"0", Json(0), 0},
      {"largest", Json(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    Json source = base_attachment();
    if (c.size) source["size"] = *c.size;
    const auto stored = chat::attachment_record(source);
    ASSERT_TRUE(stored) << c.name;
    // An unusable size becomes 0 and does not refuse the attachment. The record therefore has both
    // size and sha256 even when the source has neither.
    EXPECT_EQ((*stored)["size"], c.want) << c.name;
    EXPECT_EQ((*stored)["sha256"], "") << c.name;
  }
}

TEST(AttachmentRecord, ThumbOnlyWhenAJpegInPaddedBase64WithinItsBytes) {
  const std::vector<unsigned char> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  const std::vector<unsigned char> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A};
  struct Case {
    const char* name;
    Json thumb;
    bool kept;
  };
  // The URL-safe row encodes six bytes, which need no padding, so the alphabet is the one thing
  // wrong with it. 16,004 is the next possible length after 16,000, since padded Base64 grows in
  // steps of four.
  const Case cases[] = {
      {"JPEG", base64(jpeg), true},
      {"JPEG, its three marker bytes alone", base64({0xFF, 0xD8, 0xFF}), true},
      {"JPEG of exactly 16,000 bytes", jpeg_thumb(16'000), true},
      {"JPEG of 16,004 bytes", jpeg_thumb(16'004), false},
      {"PNG", base64(png), false},
      {"two bytes", base64({0xFF, 0xD8}), false},
      {"padding left off", base64(jpeg, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), false},
      {"URL-safe alphabet", base64({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFE}, sodium_base64_VARIANT_URLSAFE), false},
      {"white space inside", "/9j/\n4A==", false},
      {"text after the padding", base64(jpeg) + "x", false},
      {"empty", "", false},
      {"not a text", Json::array({1})},
  };
  // Checks the helper itself: if it came out shorter, the row meant to sit on the limit would no
  // longer test it.
  ASSERT_EQ(jpeg_thumb(16'000).size(), 16'000u);
  for (const auto& c : cases) {
    const auto stored = chat::attachment_record(with(base_attachment(), "thumb", c.thumb));
    ASSERT_TRUE(stored) << c.name << ": a bad thumb must not refuse the attachment";
    EXPECT_EQ(stored->contains("thumb"), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ((*stored)["thumb"], c.thumb) << c.name;
    }
  }
}

TEST(AttachmentRecordsTake, AtMostTenValidOnesInOrder) {
  Json twelve = Json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back(with(base_attachment(), "id", "a" + std::to_string(i)));
  const auto ten = chat::attachment_records_take(twelve);
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten.front()["id"], "a0");
  EXPECT_EQ(ten.back()["id"], "a9");

  // Entries that are no valid attachment are passed over and do not end the list, so "y" after two
  // bad ones is still taken.
  const Json mixed = Json::array({with(base_attachment(), "id", "x"), 5, without(base_attachment(), "key"),
                                  with(base_attachment(), "id", "y")});
  const auto two = chat::attachment_records_take(mixed);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["id"], "y");
  // A single attachment outside an array gives an empty result and is not treated as a list of
  // one.
  EXPECT_TRUE(chat::attachment_records_take(base_attachment()).empty());
}

TEST(AttachmentKindLabel, ByFlagsAndMime) {
  struct Case {
    Json attachment;
    const char* want;
  };
  // Several marks may be set at once, and the rows fix which one wins. "once" matters for pictures
  // and "round" for videos; a codec on audio makes a voice message even when "file" is true, while
  // "file" turns pictures and videos into plain files. The type needs its slash: "video" alone is
  // a file.
  const Case cases[] = {
      {R"({"mime": "image/jpeg", "once": true})"_json, "View-once photo"},
      {R"({"mime": "video/mp4", "once": true})"_json, "Video"},
      {R"({"mime": "video/mp4", "round": true})"_json, "Video message"},
      {R"({"mime": "video", "round": true})"_json, "File"},
      {R"({"mime": "image/png", "round": true})"_json, "Photo"},
      {R"({"mime": "audio/mp4"})"_json, "File"},
      {R"({"mime": "audio/mp4", "codec": "aac-lc"})"_json, "Voice message"},
      {R"({"mime": "audio/mp4", "codec": "aac-lc", "file": true})"_json, "Voice message"},
      {R"({"mime": "image/png", "file": true})"_json, "File"},
      {R"({"mime": "video/webm", "file": true})"_json, "File"},
      {R"({"mime": "image/png", "file": "yes"})"_json, "Photo"},
      {R"({"mime": "video/webm"})"_json, "Video"},
      {R"({"mime": "text"})"_json, "File"},
      {R"({"mime": "application/pdf"})"_json, "File"},
      {R"({"once": true})"_json, "File"},
      {R"({"mime": 5, "codec": "x"})"_json, "File"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::attachment_kind_label(c.attachment), c.want) << c.attachment.dump();
}

TEST(LinkPreviewRecord, TheUrlRule) {
  struct Case {
    const char* name;
    Json url;
    bool taken;
  };
  const Case cases[] = {
      {"https", "https://example.org/a", true},
      {"scheme in capitals", "HTTPS://example.org/", true},
      {"mixed case http", "HtTp://x.y", true},
      {"nine bytes", "http://ab", true},
      {"eight bytes", "http://a", false},
      {"2,000 bytes", "https://" + std::string(1'992, 'a'), true},
      {"2,001 bytes", "https://" + std::string(1'993, 'a'), false},
      {"another scheme", "ftp://example.org/", false},
      {"no scheme", "example.org/abcdef", false},
      {"scheme not at the start", " https://example.org", false},
      {"not a text", 5},
  };
  for (const auto& c : cases) {
    const auto stored = chat::link_preview_record(Json{{"url", c.url}});
    EXPECT_EQ(stored.has_value(), c.taken) << c.name;
    if (stored) {
      // The address is stored as it was written, capitals included, and no empty title or
      // description is added beside it.
      EXPECT_EQ(*stored, (Json{{"url", c.url}})) << c.name;
    }
  }
  EXPECT_EQ(chat::link_preview_record(Json::object()), std::nullopt);
  EXPECT_EQ(chat::link_preview_record(Json("https://example.org")), std::nullopt);
}

TEST(LinkPreviewRecord, TextsTrimmedCutAndLeftOutWhenEmpty) {
  // Trimming comes before cutting. Cut first, the two leading white characters would use up two of
  // the 300 places and just 298 accents would be left.
  Json source = {{"url", "https://example.org/"},
                 {"title", "   "},
                 {"desc", "\xE3\x80\x80 " + accents(310) + "\t\n"},  // U+3000 leads
                 {"site", "  Example  "},
                 {"video", true},
                 {"thumb", jpeg_thumb(20'000)},
                 {"author", "not copied"}};
  const auto stored = chat::link_preview_record(source);
  ASSERT_TRUE(stored);
  const Json want = {{"url", "https://example.org/"}, {"desc", accents(300)}, {"site", "Example"},
                     {"video", true},                  {"thumb", jpeg_thumb(20'000)}};
  EXPECT_EQ(*stored, want);
  // A preview allows a larger picture than an attachment does: 20,000 bytes were kept above,
  // though an attachment refuses 16,004. This one is too large even here and is dropped without
  // refusing the preview.
  source["thumb"] = jpeg_thumb(44'004);
  source["video"] = "true";
  source["title"] = 7;
  const auto plain = chat::link_preview_record(source);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->contains("thumb"));
  EXPECT_FALSE(plain->contains("video"));
  EXPECT_FALSE(plain->contains("title"));
}

TEST(GeoParse, TwoDecimalsWithinTheirRanges) {
  using Place = std::optional<std::pair<double, double>>;
  struct Case {
    const char* text;
    Place want;
  };
  // Anything after a second comma is ignored, while white space around a number refuses the text.
  // The ends of both ranges belong to them. A number too small for a double becomes 0, but one too
  // large is refused.
  const Case cases[] = {
      {"52.52,13.405,20", std::pair{52.52, 13.405}},
      {"52.52,13.405", std::pair{52.52, 13.405}},
      {"-90,180", std::pair{-90.0, 180.0}},
      {"+1.5e1,-2E-1,x,y", std::pair{15.0, -0.2}},
      {".5,5.", std::pair{0.5, 5.0}},
      {"1e-400,0", std::pair{0.0, 0.0}},
      {"91,0", std::nullopt},
      {"0,181", std::nullopt},
      {"0,-180.0001", std::nullopt},
      {"1e400,0", std::nullopt},
      {"0.5e400,0", std::nullopt},
      {"52.52", std::nullopt},
      {" 1,2", std::nullopt},
      {"1 ,2", std::nullopt},
      {"1,2 ", std::nullopt},
      {",2", std::nullopt},
      {"1,", std::nullopt},
      {"nan,0", std::nullopt},
      {"inf,0", std::nullopt},
      {"0x1,0", std::nullopt},
      {"1e,0", std::nullopt},
      {".,0", std::nullopt},
      {"--1,0", std::nullopt},
      {"1;2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::geo_parse(c.text), c.want) << '"' << c.text << '"';
}

TEST(StickerRefParse, PackAndNameOfSmallLettersDigitsAndUnderscores) {
  using Ref = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Ref want;
  };
  // Each part may have 1 to 32 characters, and there is exactly one slash. Capitals, hyphens and
  // accented letters are refused, not converted.
  const Case cases[] = {
      {"fox/happy_1", std::pair{std::string("fox"), std::string("happy_1")}},
      {std::string(32, 'a') + "/" + std::string(32, 'b'), std::pair{std::string(32, 'a'), std::string(32, 'b')}},
      {"Fox/x", std::nullopt},
      {"fox/", std::nullopt},
      {"/x", std::nullopt},
      {"a/b/c", std::nullopt},
      {std::string(33, 'a') + "/x", std::nullopt},
      {"fox/" + std::string(33, 'b'), std::nullopt},
      {"fox-1/x", std::nullopt},
      {"fox", std::nullopt},
      {"fox/h\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::sticker_ref_parse(c.text), c.want) << c.text;
}

TEST(RecordTexts, ShortTextRecordIdCutAndJsonFromText) {
  EXPECT_EQ(chat::short_text("\xE2\x80\x83  Group \xF0\x9F\x98\x80 name \n"), "Group \xF0\x9F\x98\x80 name");
  // 70 accents are cut to 64 characters, which are 128 bytes, after the spaces around them have
  // gone.
  EXPECT_EQ(chat::short_text(" " + accents(70) + " "), accents(64));
  EXPECT_EQ(chat::short_text(" \t "), "");

  // A record id that is too long is cut to 120 characters, whereas an attachment's id is refused
  // when it exceeds its limit in bytes.
  EXPECT_EQ(chat::record_id_cut(Json{{"id", accents(150)}}), accents(120));
  EXPECT_EQ(chat::record_id_cut(Json{{"id", "m1"}}), "m1");
  EXPECT_EQ(chat::record_id_cut(Json{{"id", ""}}), std::nullopt);
  EXPECT_EQ(chat::record_id_cut(Json{{"id", 5}}), std::nullopt);
  EXPECT_EQ(chat::record_id_cut(Json("m1")), std::nullopt);

  struct Case {
    const char* name;
    Json value;
    std::optional<Json> want;
  };
  // The brackets all match, so this is valid JSON. The one reason to refuse it is its depth of
  // 200.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  const Case cases[] = {
      {"object with white space around", Json(" \n{\"id\": \"m1\", \"preview\": \"hi\"} "),
       R"({"id": "m1", "preview": "hi"})"_json},
      {"a bare value", Json("5"), Json(5)},
      {"two documents", Json("{} {}"), std::nullopt},
      {"empty text", Json(""), std::nullopt},
      {"broken", Json("{\"id\": "), std::nullopt},
      {"not a string", R"({"id": "m1"})"_json, std::nullopt},
      {"nested past the reader's bound", Json(deep), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::json_from_text(c.value), c.want) << c.name;
}

TEST(RecordTexts, CutsCountCharactersNotBytes) {
  EXPECT_EQ(chat::text_cut("abc", 5), "abc");
  // The emoji takes four bytes and the accented letter two, yet each counts as one character, so a
  // cut at 2 keeps six bytes and never splits a character.
  EXPECT_EQ(chat::text_cut("\xF0\x9F\x98\x80\xC3\xA9z", 2), "\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(chat::text_cut("abc", 0), "");
  // The no-break space in front and the line separator at the end are white space too. The plain
  // space between the letters stays.
  EXPECT_EQ(chat::values::trim_white("\xC2\xA0 a b \xE2\x80\xA8"), "a b");
  // The literal is written in two pieces because "a" is a hexadecimal digit and would otherwise be
  // read as part of the escape before it.
  EXPECT_EQ(chat::values::trim_white("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a") << "a zero-width space is no white space";
}
