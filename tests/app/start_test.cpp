// Start-up pieces that need no display: the saved clock offset, the hand-over rules, the
// bridge key and the packed page.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/app_run.hpp"
#include "shell/instance.hpp"
#include "app/native_texts.hpp"
#include "app/setup.hpp"
#include "live/clock_file.hpp"
#include "link/opened.hpp"
#include "lock/lock_start.hpp"
#include "live/news.hpp"
#include "live/news.hpp"
#include "files/picks.hpp"
#include "lock/lock.hpp"
#include "shell/instance.hpp"
#include "shell/bridge.hpp"
#include "shell/page.hpp"
#include "shell/states.hpp"

namespace md = melvok_desktop;

TEST(ServerClock, ReadsOffsetWithinBounds) {
  const std::int64_t now = 1'800'000'000'000;
  struct Case {
    std::string text;
    std::int64_t want;
  } cases[] = {
      {"-1500 " + std::to_string(now - 100'000), -1500},
      {"-1500 " + std::to_string(now - 8LL * 86'400'000), 0},
      {"+12\n\t" + std::to_string(now - 1000) + "\n", 12},
      {"604800000 " + std::to_string(now), 604'800'000},
      {"604800001 " + std::to_string(now), 0},
      {"-604800000 " + std::to_string(now), -604'800'000},
      {"5 " + std::to_string(now + 1), 0},
      {"5 " + std::to_string(now - 604'800'000), 5},
      {"5 " + std::to_string(now - 604'800'001), 0},
      {"1 2 3", 0},
      {"7", 0},
      {"- " + std::to_string(now), 0},
      {"+ " + std::to_string(now), 0},
      {"0x10 " + std::to_string(now), 0},
      {"", 0},
      {"12 99999999999999999999", 0},
      {"12\xC2\xA0" + std::to_string(now), 12},  // no-break space separates too
  };
  for (const auto& c : cases) EXPECT_EQ(md::live::server_clock_offset(c.text, now), c.want) << c.text;
}

TEST(SchemeArg, FirstMelvokArgument) {
  EXPECT_EQ(md::shell::scheme_arg({"melvok", "--hidden", "melvok://join?x", "melvok://b"}), "melvok://join?x");
  EXPECT_EQ(md::shell::scheme_arg({"melvok", "Melvok://x"}), std::nullopt);
  EXPECT_EQ(md::shell::scheme_arg({"melvok:first"}), std::nullopt);  // the program path is not looked at
  std::string long_arg = "melvok:" + std::string(4096, 'a');
  EXPECT_EQ(md::shell::scheme_arg({"melvok", long_arg, "melvok://join?x"}), std::nullopt);
  std::string edge = "melvok:" + std::string(4089, 'a');
  EXPECT_EQ(md::shell::scheme_arg({"melvok", edge}), edge);
  EXPECT_TRUE(md::hidden_arg({"melvok", "--hidden"}));
  EXPECT_FALSE(md::hidden_arg({"--hidden"}));
  EXPECT_FALSE(md::hidden_arg({"melvok", "--hidden=1"}));
}

TEST(OpenedLinks, ClassifiesLinks) {
  const std::string o = "https://melvok.app";
  const std::string tok16(16, 'a'), tok32(32, 'Z');
  struct Case {
    std::string text;
    std::optional<md::link::OpenedItem::Kind> kind;
    std::string link;
  } cases[] = {
      {"melvok://contact?t=" + tok16, md::link::OpenedItem::Kind::contact, o + "/c#" + tok16},
      {"melvok://contact/?t=" + tok32, md::link::OpenedItem::Kind::contact, o + "/c#" + tok32},
      {"melvok://contact?t=" + std::string(15, 'a'), std::nullopt, ""},
      {"melvok://contact?t=" + std::string(33, 'a'), std::nullopt, ""},
      {"melvok://contact?t=abcdefghijklmno.p", std::nullopt, ""},
      {"melvok://contact?x=1&t=" + tok16 + "&t=bad", md::link::OpenedItem::Kind::contact, o + "/c#" + tok16},
      {"melvok://contact?t=bad&t=" + tok16, std::nullopt, ""},
      {"melvok://contact?x=1", std::nullopt, ""},
      {o + "/c#a-b_c" + std::string(13, '9'), md::link::OpenedItem::Kind::contact, o + "/c#a-b_c" + std::string(13, '9')},
      {o + "/c#short", std::nullopt, ""},
      {"melvok://join?", std::nullopt, ""},
      {"melvok://join?a", md::link::OpenedItem::Kind::join, ""},
      {"melvok://join/?a", md::link::OpenedItem::Kind::join, ""},
      {o + "/join#x", md::link::OpenedItem::Kind::join, ""},
      {o + "/join#", std::nullopt, ""},
      {"melvok://join?a b", std::nullopt, ""},
      {"melvok://join?a\x7f", std::nullopt, ""},
      {"melvok://join?a\xC2\x85", std::nullopt, ""},  // NEL is a control and white space
      {"melvok://join?" + std::string(498, 'a'), md::link::OpenedItem::Kind::join, ""},   // 512 bytes
      {"melvok://join?" + std::string(499, 'a'), std::nullopt, ""},                // 513 bytes
      {"https://evil.example/c#" + tok16, std::nullopt, ""},
      {"melvok://link?x", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = md::link::opened_link_classify(c.text, o);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->kind, *c.kind) << c.text;
      EXPECT_EQ(got->link, c.link) << c.text;
    }
  }
}

TEST(OpenedLinks, LaterFilingReplacesPendingAndIdGrows) {
  md::link::OpenedLinks links;
  EXPECT_TRUE(md::link::opened_link_put(links, "melvok://join?a"));
  EXPECT_TRUE(md::link::opened_link_put(links, "melvok://contact?t=" + std::string(20, 'q')));
  EXPECT_FALSE(md::link::opened_link_put(links, "nonsense"));
  EXPECT_EQ(links.id, 2u);
  ASSERT_TRUE(links.pending);
  EXPECT_EQ(links.pending->kind, md::link::OpenedItem::Kind::contact);
  EXPECT_EQ(links.notifier.generation(), 2u);
}

TEST(HandedText, TrimsWhiteSpaceAndRefusesBadUtf8) {
  EXPECT_EQ(md::shell::handed_text("  melvok://join?a \n"), "melvok://join?a");
  EXPECT_EQ(md::shell::handed_text("\xE3\x80\x80x\xE2\x80\xA8"), "x");
  EXPECT_EQ(md::shell::handed_text(""), "");
  EXPECT_EQ(md::shell::handed_text("\xC0\xAF"), std::nullopt);      // overlong
  EXPECT_EQ(md::shell::handed_text("\xED\xA0\x80"), std::nullopt);  // surrogate
  EXPECT_EQ(md::shell::handed_text("ab\xE2\x82"), std::nullopt);    // cut short
}

TEST(BridgeKey, Z85OfKnownBytesAndFreshKeys) {
  // The reference example of the Z85 definition.
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(md::shell::z85_encode(hello), "HelloWorld");
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    const auto k = md::shell::bridge_key_draw();
    EXPECT_EQ(k.size(), 20u);
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 50u);
  EXPECT_TRUE(md::shell::key_equal("abc", "abc"));
  EXPECT_FALSE(md::shell::key_equal("abc", "abd"));
  EXPECT_FALSE(md::shell::key_equal("abc", "abcd"));
  const auto script = md::shell::bridge_script("KEY0123456789abcdefg");
  EXPECT_NE(script.find("'KEY0123456789abcdefg'"), std::string::npos);
  EXPECT_NE(script.find("\"linux\""), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);  // every slot filled
}

TEST(PackedPage, EveryFileUnpacksToItsBytesAndPolicyIsExact) {
  EXPECT_EQ(md::shell::kPagePolicy.size(), 309u);
  // The served files, as the build joined them from the page's sources.
  const std::string ui = MELVOK_PAGE_FILES;
  std::size_t count = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    const std::string key = "/" + std::filesystem::relative(e.path(), ui).generic_string();
    const auto* entry = md::shell::page_find(key);
    ASSERT_NE(entry, nullptr) << key;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<std::uint8_t> want((std::istreambuf_iterator<char>(in)), {});
    auto got = md::shell::page_unpack(*entry);
    ASSERT_TRUE(got) << key;
    EXPECT_TRUE(*got == want) << key << ": unpacked " << got->size() << " bytes, file " << want.size();
    ++count;
  }
  std::size_t drawn = 0;  // pictures and sounds made at build time
  std::size_t stickers = 0;
  std::size_t grounds = 0;
  std::size_t wide = 0;
  std::size_t sounds = 0;
  for (const auto& e : md::shell::page_entries()) {
    const std::string_view path(e.path);
    drawn += path.starts_with("/assets/emoji/");
    stickers += path.starts_with("/assets/stickers/");
    grounds += path.starts_with("/assets/wallpapers/");
    wide += path.starts_with("/assets/wallpapers-wide/");
    sounds += path.starts_with("/sounds/");
  }
  EXPECT_EQ(count + drawn + stickers + grounds + wide + sounds, md::shell::page_entries().size());
  EXPECT_EQ(drawn, 408u);
  EXPECT_EQ(stickers, 40u);
  EXPECT_EQ(grounds, 41u);
  EXPECT_EQ(wide, 37u);
  EXPECT_EQ(sounds, 3u);
  EXPECT_EQ(md::shell::page_find("/missing.js"), nullptr);
  EXPECT_EQ(md::shell::page_find("index.html"), nullptr);  // exact path only
  EXPECT_EQ(md::shell::content_type_for("/main.js"), "text/javascript; charset=utf-8");
}

TEST(PackedPage, ServesTheBuiltInStickersAsDrawn) {
  // Each built-in sticker is served from the page at assets/stickers/<set>/<key>.webp, the
  // bytes the picture tool wrote.
  for (const char* id : {"mascot/hello", "mascot/onair", "fox/thanks", "fox/bye"}) {
    const std::string path = std::string("/assets/stickers/") + id + ".webp";
    const auto* entry = md::shell::page_find(path);
    ASSERT_NE(entry, nullptr) << path;
    const auto got = md::shell::page_unpack(*entry);
    ASSERT_TRUE(got) << path;
    std::ifstream in(std::string(MELVOK_BINARY_DIR) + "/tools/art" + path, std::ios::binary);
    const std::vector<std::uint8_t> want((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(want.size(), 12u) << path;
    EXPECT_TRUE(*got == want) << path;
    EXPECT_EQ(std::string(want.begin() + 8, want.begin() + 12), "WEBP") << path;
    EXPECT_EQ(md::shell::content_type_for(path), "image/webp") << path;
  }
  EXPECT_EQ(md::shell::page_find("/assets/stickers/mascot/nothere.webp"), nullptr);
}

TEST(PackedPage, HasTheFileSetInLoadOrder) {
  for (const char* f : {"/index.html", "/style.css", "/i18n.js", "/ground.js", "/main.js", "/ticker.js"}) {
    EXPECT_NE(md::shell::page_find(f), nullptr) << f;
  }
  for (const char* tag : {"ar", "bn", "de", "es", "fr", "hi", "id", "it", "ja", "ko", "pl", "pt-BR", "pt-PT", "ru",
                          "th", "tr", "uk", "vi", "zh-Hans", "zh-Hant"}) {
    EXPECT_NE(md::shell::page_find(std::string("/i18n/") + tag + ".js"), nullptr) << tag;
  }
  auto html = md::shell::page_unpack(*md::shell::page_find("/index.html"));
  const std::string text(html->begin(), html->end());
  std::size_t at = 0;
  for (const char* s : {"i18n.js", "ground.js", "main.js"}) {
    const auto found = text.find(std::string("src=\"") + s, at);
    ASSERT_NE(found, std::string::npos) << s;
    at = found;
  }
  EXPECT_EQ(text.find("<script>"), std::string::npos);  // no inline script
  EXPECT_EQ(text.find("style="), std::string::npos);    // no inline style
}

TEST(NativeTexts, LookupRules) {
  EXPECT_EQ(md::i18n_text("de", "New message"), "Neue Nachricht");
  EXPECT_EQ(md::i18n_text("de", "Quit {0}"), "{0} beenden");
  EXPECT_EQ(md::text_fill(md::i18n_text("de", "Quit {0}"), "Melvok"), "Melvok beenden");
  EXPECT_EQ(md::i18n_text("en", "New message"), "New message");
  EXPECT_EQ(md::i18n_text("", "New message"), "New message");
  EXPECT_EQ(md::i18n_text("DE", "New message"), "New message");
  EXPECT_EQ(md::i18n_text("pt", "New message"), "New message");
  EXPECT_EQ(md::i18n_text("de", "Not a key"), "Not a key");
  EXPECT_NE(md::i18n_text("pt-BR", "New message"), "New message");
}

TEST(NativeTexts, EveryLanguageHasEveryKeyWithItsTemplateSlot) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/src/app/native_texts.json");
  auto doc = nlohmann::ordered_json::parse(in);
  const std::vector<std::string> order = {"ru", "uk", "de", "fr", "es", "it", "pt-BR", "pt-PT", "pl", "tr",
                                          "ar", "hi", "bn", "id", "vi", "th", "ja", "ko", "zh-Hans", "zh-Hant"};
  std::vector<std::string> langs;
  for (const auto& [k, v] : doc.items()) langs.push_back(k);
  EXPECT_EQ(langs, order);
  const auto& first = doc.begin().value();
  EXPECT_EQ(first.size(), 74u);
  for (const auto& [lang, texts] : doc.items()) {
    ASSERT_EQ(texts.size(), 74u) << lang;
    auto a = texts.begin();
    for (auto b = first.begin(); b != first.end(); ++a, ++b) {
      EXPECT_EQ(a.key(), b.key()) << lang;
      const auto value = a.value().get<std::string>();
      EXPECT_FALSE(value.empty()) << lang << " " << a.key();
      if (a.key().find("{0}") != std::string::npos) {
        EXPECT_NE(value.find("{0}"), std::string::npos) << lang << " " << a.key();
      }
      if (a.key().find("Melvok") != std::string::npos) {
        EXPECT_NE(value.find("Melvok"), std::string::npos) << lang << " " << a.key();
      }
    }
  }
}

namespace {

std::string source_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every text inside `open` ... `close` in `text`, where `open` starts a word (so "t('" does
// not match inside "getContext('").
void texts_between(const std::string& text, const std::string& open, char close, std::set<std::string>& out) {
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    if (at > 0) {
      const char before = text[at - 1];
      if (std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '$' || before == '.' ||
          before == '-') {
        continue;
      }
    }
    const auto start = at + open.size();
    const auto end = text.find(close, start);
    if (end != std::string::npos) out.insert(text.substr(start, end - start));
  }
}

}  // namespace

// Each language file of the page holds every text the page shows through its translator:
// the data-t and data-t-title texts of index.html and the t('...') texts of its scripts.
TEST(PageTexts, EveryLanguageHasEveryTextThePageShows) {
  namespace fs = std::filesystem;
  const fs::path ui = fs::path(MELVOK_SOURCE_DIR) / "ui";
  std::set<std::string> shown;
  const std::string html = source_text(ui / "index.html");
  texts_between(html, "data-t=\"", '"', shown);
  texts_between(html, "data-t-title=\"", '"', shown);
  for (const auto& entry : fs::recursive_directory_iterator(ui)) {
    const auto rel = entry.path().lexically_relative(ui).string();
    if (entry.path().extension() != ".js" || rel.starts_with("i18n/") || rel.starts_with("test/") ||
        rel.starts_with("node_modules/")) {
      continue;
    }
    texts_between(source_text(entry.path()), "t('", '\'', shown);
  }
  ASSERT_TRUE(shown.contains("Choose a chat to start messaging."));
  ASSERT_TRUE(shown.contains("Settings"));

  const std::vector<std::string> tags = {"ar", "bn", "de", "es", "fr", "hi", "id", "it", "ja", "ko",
                                         "pl", "pt-BR", "pt-PT", "ru", "th", "tr", "uk", "vi", "zh-Hans", "zh-Hant"};
  std::set<std::string> files;
  const fs::path served = MELVOK_PAGE_FILES;
  for (const auto& entry : fs::directory_iterator(served / "i18n")) files.insert(entry.path().stem().string());
  EXPECT_EQ(files, std::set<std::string>(tags.begin(), tags.end()));
  for (const auto& tag : tags) {
    // The file is one add(tag, {...}) call whose table is JSON.
    const std::string text = source_text(served / "i18n" / (tag + ".js"));
    ASSERT_NE(text.find("window.MelvokI18n.add(\"" + tag + "\", {"), std::string::npos) << tag;
    const auto open = text.find('{'), close = text.rfind('}');
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close) << tag;
    const auto table = nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
    ASSERT_TRUE(table.is_object()) << tag << ": the table is not JSON";
    for (const auto& s : shown) {
      const auto it = table.find(s);
      ASSERT_NE(it, table.end()) << tag << " has no \"" << s << "\"";
      EXPECT_TRUE(it->is_string() && !it->get<std::string>().empty()) << tag << " " << s;
      if (s.find("Melvok") != std::string::npos) {
        EXPECT_NE(it->get<std::string>().find("Melvok"), std::string::npos) << tag << " " << s;
      }
    }
  }
}

TEST(StartStates, FourteenInOrderAndNoneTwice) {
  md::shell::StateRegistry states;
  md::app_states_register(states);
  EXPECT_EQ(states.size(), 12u);  // News and Live come after the schemes
  EXPECT_NE(states.try_state<md::link::OpenedLinks>(), nullptr);
  EXPECT_EQ(states.try_state<md::News>(), nullptr);
  EXPECT_DEATH(states.manage(std::make_shared<md::files::Picks>()), "state registered twice: melvok_desktop::files::Picks");
  EXPECT_DEATH((void)states.state<md::shell::InstanceLock>(), "state not registered: melvok_desktop::shell::InstanceLock");
}

TEST(AppContext, FixedValues) {
  const auto c = md::app_context();
  EXPECT_EQ(c.identifier, "com.melvok.desktop");
  EXPECT_EQ(c.version, "0.1.12+1167");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].width, 960);
  EXPECT_EQ(c.windows[0].min_height, 600);
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
}

TEST(LockFirstValue, FromSettingsAndStoredCode) {
  struct Case {
    bool on;
    std::uint64_t after;
    bool code;
    bool want_on, want_locked;
    std::int64_t want_after;
  } cases[] = {
      {true, 60, true, true, true, 60},   {true, 60, false, false, false, 60}, {false, 900, true, false, false, 900},
      {true, 120, true, true, true, 0},   {true, 3600, true, true, true, 3600}, {false, 1, false, false, false, 0},
  };
  for (const auto& c : cases) {
    const auto f = md::lock::lock_first_value(c.on, c.after, c.code);
    EXPECT_EQ(f.on, c.want_on);
    EXPECT_EQ(f.locked, c.want_locked);
    EXPECT_EQ(f.code_set, c.code);
    EXPECT_EQ(f.after, c.want_after);
    EXPECT_EQ(f.version, 1u);
    EXPECT_EQ(f.failures, 0u);
    EXPECT_FALSE(f.wait_until);
  }
}
