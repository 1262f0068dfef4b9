// The sticker rules without a service: the built-in table against the list the page's
// pictures are drawn from, the sticker ids and names, the pack download's format, the pack
// titles and the sheet's answer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "stickers/stickers.hpp"

namespace st = melvok_desktop::stickers;
using nlohmann::json;

namespace {

// A picture as the sniffing reads WebP: "RIFF", a size, "WEBPVP8" and some bytes.
std::string webp(char fill = 'x', std::size_t extra = 6) {
  // The length 16 is given because the header contains zero bytes; without it the string would end
  // after five characters. With the defaults the picture is 22 bytes long.
  return std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(extra, fill);
}

// Puts the picture's length in front as four bytes, highest first. A picture of 316 bytes gets 00
// 00 01 3C.
std::string framed(const std::string& picture) {
  const auto n = static_cast<std::uint32_t>(picture.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + picture;
}

}  // namespace

TEST(BuiltinStickers, TableIsTheListThePagesPicturesAreDrawnFrom) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tools/art/stickers.txt");
  ASSERT_TRUE(in);
  std::vector<std::string> listed;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are not stickers. Every other line is kept whole, so
    // it must match the set, key and emoji joined by single spaces.
    if (line.empty() || line[0] == '#') continue;
    listed.push_back(line);
  }
  std::vector<std::string> ours;
  for (const auto& s : st::builtin_stickers()) ours.push_back(std::string(s.set) + " " + std::string(s.key) + " " + std::string(s.emoji));
  // Compares the order as well as the content: moving a sticker in only one of the two places
  // fails here.
  EXPECT_EQ(ours, listed);
  EXPECT_EQ(ours.size(), 40u);
}

TEST(BuiltinStickers, HelloAndByeTravelWithTheSameEmoji) {
  // The lookup needs the exact set and key. The fox has no hello, and a capital letter makes a
  // different key.
  EXPECT_EQ(st::builtin_emoji("mascot", "hello"), std::optional<std::string_view>("👋"));
  EXPECT_EQ(st::builtin_emoji("fox", "bye"), std::optional<std::string_view>("👋"));
  EXPECT_EQ(st::builtin_emoji("fox", "hello"), std::nullopt);
  EXPECT_EQ(st::builtin_emoji("mascot", "Hello"), std::nullopt);
}

TEST(StickerNames, RuleAndSplit) {
  // The length limit lies between the two long names: 32 characters pass and 33 do not.
  const struct {
    const char* name;
    bool ok;
  } names[] = {
      {"a", true},   {"night_2", true}, {"abcdefghijklmnopqrstuvwxyz012345", true},
      {"", false},   {"abcdefghijklmnopqrstuvwxyz0123456", false},
      {"Hello", false}, {"..", false},   {".", false}, {"a-b", false}, {"a b", false}, {"é", false},
  };
  for (const auto& c : names) EXPECT_EQ(st::sticker_name_ok(c.name), c.ok) << c.name;
  // The explicit length keeps the zero byte in the name. A plain literal would end at it and test
  // only the valid name "a".
  EXPECT_FALSE(st::sticker_name_ok(std::string_view("a\0b", 3)));

  EXPECT_FALSE(st::sticker_ref_split("nokey"));
  // The split cuts at the first slash and does not judge the parts, so both must still pass
  // sticker_name_ok before they are used in a path.
  auto ref = st::sticker_ref_split("a/../../b");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->set, "a");
  EXPECT_EQ(ref->key, "../../b");
  EXPECT_FALSE(st::sticker_name_ok(ref->key));
}

TEST(PackDownload, SplitsWholePicturesOnly) {
  // b is 316 bytes long, so its length needs more than the lowest byte and a wrong byte order
  // would show.
  const std::string a = webp('a'), b = webp('b', 300);
  // The count is the number of keys that need a picture, and the body must hold exactly that many
  // with nothing left over. In the case of a length past the end, the prefix says 316 but only 36
  // bytes follow.
  const struct {
    const char* what;
    std::string body;
    std::size_t count;
    bool ok;
  } cases[] = {
      {"two pictures", framed(a) + framed(b), 2, true},
      {"no picture for no key", "", 0, true},
      {"one picture short", framed(a), 2, false},
      {"one picture too many", framed(a) + framed(b), 1, false},
      {"a trailing byte", framed(a) + framed(b) + std::string(1, '\0'), 2, false},
      {"a cut-off length", framed(a) + std::string("\0\0", 2), 1, false},
      {"a length past the end", framed(a) + framed(b).substr(0, 40), 2, false},
      {"a picture that is not WebP", framed(a) + framed(std::string("\x89PNG\r\n\x1a\n0000000000", 18)), 2, false},
      {"an empty picture", framed(a) + framed(""), 2, false},
      {"nothing for two keys", "", 2, false},
  };
  for (const auto& c : cases) {
    auto pictures = st::pack_pictures(c.body, c.count);
    EXPECT_EQ(pictures.has_value(), c.ok) << c.what;
    if (!pictures) {
      EXPECT_EQ(pictures.error(), st::kCheckFailed) << c.what;
    } else if (c.count == 2) {
      EXPECT_EQ((*pictures)[0], a);
      EXPECT_EQ((*pictures)[1], b);
    }
  }
}

TEST(PackDownload, KeysSkipTheInvalidOnes) {
  // Of six items, two have a usable key, and they keep their order. Items without a key or that
  // are not objects are passed over without failing the pack.
  const json pack = json::parse(R"({"id":"p","items":[{"key":"Hello","emoji":"x"},{"key":"ok","emoji":"y"},
      {"key":"../a","emoji":"z"},{"emoji":"w"},"odd",{"key":"two_2","emoji":"v"}]})");
  EXPECT_EQ(st::pack_keys(pack), (std::vector<std::string>{"ok", "two_2"}));

  const json packs = json::parse(R"([{"id":"../x"},{"id":"Up"},{"id":"fox"},{"id":"good","items":[]}, 5])");
  EXPECT_EQ(st::pack_find(packs, "../x"), nullptr) << "an id that fails the rule is never used";
  EXPECT_EQ(st::pack_find(packs, "Up"), nullptr);
  EXPECT_EQ(st::pack_find(packs, "fox"), nullptr) << "a pack does not stand in for a built-in set";
  ASSERT_NE(st::pack_find(packs, "good"), nullptr);
}

TEST(PackTitle, LanguageThenEnglishThenTheId) {
  // A title is either plain text or an object by language. A regional language such as de-AT falls
  // back to de, and a blank or non-text entry counts as missing. A title in some other language is
  // not used: French alone, asked for in German, gives the id.
  const struct {
    const char* title;
    const char* language;
    const char* shown;
  } cases[] = {
      {R"("Treats")", "de", "Treats"},
      {R"({"en":"Night","de":"Nacht"})", "de", "Nacht"},
      {R"({"en":"Night","de":"Nacht"})", "de-AT", "Nacht"},
      {R"({"en":"Night","de":"Nacht"})", "fr", "Night"},
      {R"({"en":"Night","de":"  "})", "de", "Night"},
      {R"({"en":"Night","de":5})", "de", "Night"},
      {R"({"en":"Night"})", "", "Night"},
      {R"({"fr":"Nuit"})", "de", "p"},
      {R"({"en":" "})", "en", "p"},
      {R"(7)", "en", "p"},
      {R"(null)", "en", "p"},
  };
  for (const auto& c : cases) {
    const json pack{{"id", "p"}, {"title", json::parse(c.title)}};
    EXPECT_EQ(st::pack_title(pack, c.language), c.shown) << c.title << " in " << c.language;
  }
  EXPECT_EQ(st::pack_title(json{{"id", "p"}}, "en"), "p");
}

TEST(StickerSets, BuiltInFirstThenUsablePacks) {
  // Bad fails the name rule and mascot is taken by a built-in set, so two packs remain and the
  // sheet has four sets. The plain pack stays, with its unusable items shown as an empty list.
  const json packs = json::parse(R"([{"id":"night","title":{"en":"Night","de":"Nacht"},"items":[{"key":"moon","emoji":"🌙"}]},
      {"id":"Bad","title":"x","items":[]},{"id":"mascot","title":"again","items":[]},
      {"id":"plain","title":"Plain","items":"odd"}])");
  // The brackets show which titles pass through the translation: the built-in ones do, while a
  // pack's title comes from the pack itself.
  auto native = [](std::string_view english) { return "<" + std::string(english) + ">"; };
  const auto sets = st::sticker_sets_of(&packs, "de", native)["sets"];
  ASSERT_EQ(sets.size(), 4u) << sets.dump();
  EXPECT_EQ(sets[0]["id"], "mascot");
  EXPECT_EQ(sets[0]["title"], "<Moods>");
  EXPECT_EQ(sets[0]["items"].size(), 16u);
  EXPECT_EQ(sets[1]["id"], "fox");
  EXPECT_EQ(sets[1]["title"], "<Phrases>");
  EXPECT_EQ(sets[1]["items"].size(), 24u);
  EXPECT_EQ(sets[1]["items"][23].dump(), R"({"key":"bye","emoji":"👋"})");
  // The texts differ in key order: built-in items write the key first, while a pack's items have
  // the alphabetical order of parsed JSON.
  EXPECT_EQ(sets[2].dump(), R"({"id":"night","title":"Nacht","items":[{"emoji":"🌙","key":"moon"}]})");
  EXPECT_EQ(sets[3]["items"], nlohmann::ordered_json::array());

  // Without a list only the built-in sets remain, and without a translation their titles stay
  // English.
  const auto alone = st::sticker_sets_of(nullptr, "en", nullptr)["sets"];
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(alone[0]["title"], "Moods");
}

TEST(StickerBody, KeysSorted) {
  // Compared as text, so an extra field or another key order fails. The emoji travels as the
  // message's text.
  EXPECT_EQ(st::sticker_body("fox/bye", "👋").dump(), R"({"sticker":"fox/bye","text":"👋","type":"text","v":1})");
}
