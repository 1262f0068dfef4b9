// The shell's own commands: language and switches, settings, small state commands, picks,
// transfers and links, status readers and the check hooks.
#include <gtest/gtest.h>

#include <fstream>
// GCC 12 reports a false -Wmaybe-uninitialized inside <regex> once sanitizers are on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "live/news.hpp"
#include "base/clock.hpp"
#include "files/transfers.hpp"
#include "support/command_harness.hpp"
#include "files/picks.hpp"
#include "link/opened.hpp"
#include "desktop/desktop_commands.hpp"
#include "live/ports.hpp"
#include "messages/messages_commands.hpp"
#include "settings/ui_language.hpp"
#include "lock/lock_commands.hpp"
#include "callwin/callwin_commands.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "lock/lock.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::testing {
namespace {

using namespace melvok_desktop::files;
using namespace melvok_desktop::link;
using namespace melvok_desktop::desktop;

using nlohmann::json;

// Each test starts with its own data folder and harness. `data` is declared before `h`, so it is
// built first and destroyed last.
class Commands : public ::testing::Test {
 protected:
  TempData data;
  Harness h;

  // With false as its last argument, the parser returns a discarded value for broken text instead
  // of throwing.
  json settings() { return json::parse(data.read_settings(), nullptr, false); }
  // A failed ASSERT here leaves only this helper; the test that called it goes on.
  void write_settings(const service::Settings& s) { ASSERT_TRUE(service::settings_save(data.dir(), s)); }
};

// The interface language is shared by the whole process, not held by the fixture, so the test
// clears it at the start and again at the end.
TEST_F(Commands, UiLangTakesOnlyKnownTagsAndWritesNothing) {
  ui_language_set("");
  EXPECT_EQ(h.call("ui_lang", R"({"lang":"de"})").body, "null");
  EXPECT_EQ(ui_language(), "de");
  // A refused tag also answers null, so only the unchanged "de" shows the refusal. Case counts
  // ("EN"), and so does the exact form ("de-DE").
  for (const char* tag : {"pt", "EN", "", "de-DE"}) {
    EXPECT_EQ(h.call("ui_lang", json{{"lang", tag}}.dump()).body, "null");
    EXPECT_EQ(ui_language(), "de") << tag;
  }
  EXPECT_EQ(h.call("ui_lang", R"({"lang":"zh-Hant"})").body, "null");
  EXPECT_EQ(ui_language(), "zh-Hant");
  EXPECT_FALSE(std::filesystem::exists(data.dir() / "settings.json"));
  ui_language_set("");
}

// The tray flag and the relabel hook are process-wide. The hook refers to the local counter, so it
// has to be removed before the test returns.
TEST_F(Commands, UiLangRelabelsTheTrayOnlyWhileItIsUp) {
  int relabels = 0;
  tray_relabel_set([&] { ++relabels; });
  tray_up().store(false);
  h.call("ui_lang", R"({"lang":"fr"})");
  EXPECT_EQ(relabels, 0);
  tray_up().store(true);
  h.call("ui_lang", R"({"lang":"fr"})");
  h.call("ui_lang", R"({"lang":"xx"})");
  // Two calls were made with the tray up, but "xx" is not a known tag, so only "fr" counts.
  EXPECT_EQ(relabels, 1);
  tray_up().store(false);
  tray_relabel_set(nullptr);
  ui_language_set("");
}

// Unlike ui_lang, this command reports an unknown tag as an error and writes to the file.
// Comparing find with 0 means that the message begins with the text.
TEST_F(Commands, LangSetStoresKnownTagsAndTheEmptyText) {
  EXPECT_EQ(h.call("lang_set", R"({"lang":"pt"})").error(), "no such language");
  EXPECT_EQ(h.call("lang_set", R"({"lang":5})").error().find("invalid argument `lang` of command `lang_set`"), 0u);
  EXPECT_FALSE(std::filesystem::exists(data.dir() / "settings.json"));
  EXPECT_EQ(h.call("lang_set", R"({"lang":"pt-BR"})").body, "null");
  EXPECT_EQ(settings()["lang"], "pt-BR");
  // The empty text is a value of its own here and replaces the stored tag.
  EXPECT_EQ(h.call("lang_set", R"({"lang":""})").body, "null");
  EXPECT_EQ(settings()["lang"], "");
}

// The starting values differ from the defaults, so a command that reset the other fields would be
// noticed.
TEST_F(Commands, LookSetChecksEveryValueAndChangesOnlyWhatIsGiven) {
  service::Settings before;
  before.style = "dark";
  before.look = "amber";
  before.ground = "dots";
  write_settings(before);
  const std::string bytes = data.read_settings();
  // Several cases lie one past a limit: a blur of 31 and a dim of 71 are refused, while 30 and 70
  // are accepted below. The last one pairs a good style with a bad size: the file must keep its
  // bytes, so everything is checked before anything is saved.
  for (const char* refused :
       {R"({"textSize":16})", R"({"groundBlur":31})", R"({"groundDim":71})", R"({"style":"Dark"})",
        R"({"look":"ruby"})", R"({"ground":"s:Pack/x"})", R"({"ground":"s:a/b/c"})", R"({"ground":"s:/x"})",
        R"({"style":"light","textSize":12})"}) {
    EXPECT_EQ(h.call("look_set", refused).error(), "no such look") << refused;
    EXPECT_EQ(data.read_settings(), bytes) << refused;
  }
  EXPECT_EQ(h.call("look_set", R"({"textSize":17})").body, "null");
  auto s = settings();
  EXPECT_EQ(s["text_size"], 17);
  EXPECT_EQ(s["style"], "dark");
  EXPECT_EQ(s["look"], "amber");
  EXPECT_EQ(s["ground"], "dots");

  // Takes blur and dim at their highest accepted values, a well-formed "s:pack/key" ground and an
  // empty style in one call; the text size set earlier must survive it.
  EXPECT_EQ(h.call("look_set", R"({"groundBlur":30,"groundDim":70,"ground":"s:pack_2/sea","style":"","groundMatch":true})").body, "null");
  s = settings();
  EXPECT_EQ(s["ground_blur"], 30);
  EXPECT_EQ(s["ground_dim"], 70);
  EXPECT_EQ(s["ground"], "s:pack_2/sea");
  EXPECT_EQ(s["style"], "");
  EXPECT_EQ(s["ground_match"], true);
  EXPECT_EQ(s["text_size"], 17);
}

// The stored fields say "no", so "on":false must store true and "on":true must store false.
TEST_F(Commands, SwitchesStoreTheOppositeOfOn) {
  const std::pair<const char*, const char*> switches[] = {
      {"link_previews_set", "no_link_previews"}, {"typing_set", "no_typing"},
      {"spelling_set", "no_spelling"},           {"stay_set", "no_stay"}};
  for (const auto& [command, field] : switches) {
    EXPECT_EQ(h.call(command, R"({"on":false})").body, "null");
    EXPECT_EQ(settings()[field], true) << command;
    EXPECT_EQ(h.call(command, R"({"on":true})").body, "null");
    EXPECT_EQ(settings()[field], false) << command;
  }
  // stay_told is a separate field; switching stay must not clear it.
  service::Settings told = service::settings_load(data.dir());
  told.stay_told = true;
  write_settings(told);
  h.call("stay_set", R"({"on":false})");
  EXPECT_EQ(settings()["stay_told"], true);
}

// "tap" is stored as given, while tones, sound and headset are stored reversed: "tones":true turns
// no_radio_tones to false.
TEST_F(Commands, RadioSettingsChangeOnlyTheGivenSwitches) {
  service::Settings before;
  before.no_radio_tones = true;
  write_settings(before);
  EXPECT_EQ(h.call("radio_settings_set", R"({"tap":true})").body, "null");
  auto s = settings();
  EXPECT_EQ(s["radio_tap"], true);
  EXPECT_EQ(s["no_radio_tones"], true);
  EXPECT_EQ(s["no_radio_sound"], false);
  // A null counts as not given, so no_radio_headset keeps its false.
  EXPECT_EQ(h.call("radio_settings_set", R"({"tones":true,"sound":false,"headset":null})").body, "null");
  s = settings();
  EXPECT_EQ(s["no_radio_tones"], false);
  EXPECT_EQ(s["no_radio_sound"], true);
  EXPECT_EQ(s["no_radio_headset"], false);
}

// Turning hiding on is refused even though the stored value is already true, and neither the file
// nor the window is touched. Turning it off stores false and makes exactly one window call.
TEST_F(Commands, ScreenHideOnlyLetsCaptureBackIn) {
  service::Settings before;
  before.screen_hidden = true;
  write_settings(before);
  EXPECT_EQ(h.call("screen_hide", R"({"on":true})").error(), "unsupported");
  EXPECT_EQ(settings()["screen_hidden"], true);
  EXPECT_TRUE(h.windows.log.empty());
  EXPECT_EQ(h.call("screen_hide", R"({"on":false})").body, "null");
  EXPECT_EQ(settings()["screen_hidden"], false);
  EXPECT_EQ(h.windows.log, std::vector<std::string>{"capture main allowed"});
}

// "stay" is null while there is no tray and otherwise the reverse of no_stay. "atLogin" depends on
// the autostart file alone, so switching stay off leaves it true.
TEST_F(Commands, StayGetFollowsTheTrayAndTheAutostartEntry) {
  const auto config = data.root / "config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  tray_up().store(false);
  EXPECT_EQ(h.call("stay_get").body, R"({"stay":null,"atLogin":false})");
  std::filesystem::create_directories(config / "autostart");
  std::ofstream(config / "autostart" / "melvok.desktop") << "[Desktop Entry]\n";
  tray_up().store(true);
  EXPECT_EQ(h.call("stay_get").body, R"({"stay":true,"atLogin":true})");
  h.call("stay_set", R"({"on":false})");
  EXPECT_EQ(h.call("stay_get").body, R"({"stay":false,"atLogin":true})");
  tray_up().store(false);
  // Without XDG_CONFIG_HOME and HOME there is no entry to look at.
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  // An empty XDG_CONFIG_HOME counts as unset. With HOME gone too, the answer is null for "unknown"
  // and not false.
  setenv("XDG_CONFIG_HOME", "", 1);
  unsetenv("HOME");
  EXPECT_EQ(h.call("stay_get").value()["atLogin"], nullptr);
  // The environment belongs to the whole process, so later tests need HOME back.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Commands, SettingsSetReadsTheNoticeWordStrictly) {
  // A call without arguments changes no setting but still writes the file.
  EXPECT_EQ(h.call("settings_set", "{}").body, "null");
  EXPECT_EQ(service::settings_load(data.dir()), service::Settings{});  // the defaults were written
  const std::string bytes = data.read_settings();
  EXPECT_FALSE(bytes.empty());
  // The word may come as a text or as an object with that one key and a null value. Another letter
  // case, two keys, or a wrong type in a second argument is refused, and the file keeps its bytes.
  for (const char* refused : {R"({"notice":"Full"})", R"({"notice":{"none":null,"full":null}})",
                              R"({"notice":"none","readReceipts":1})"}) {
    EXPECT_EQ(h.call("settings_set", refused).error().find("invalid argument"), 0u) << refused;
    EXPECT_EQ(data.read_settings(), bytes) << refused;
  }
  EXPECT_EQ(h.call("settings_set", R"({"notice":{"none":null}})").body, "null");
  EXPECT_EQ(settings()["notice"], "none");
  // A null notice leaves the stored "none" alone while the other argument is applied.
  EXPECT_EQ(h.call("settings_set", R"({"notice":null,"readReceipts":true})").body, "null");
  const auto got = h.call("settings_get").value();
  EXPECT_EQ(got["notice"], "none");
  EXPECT_EQ(got["read_receipts"], true);
  // This pins the number of settings, so adding or removing a field means changing it here.
  EXPECT_EQ(got.size(), 26u);
  EXPECT_EQ(h.call("settings_get").body, data.read_settings());  // the file's keys, in its order
}

// The stamp is the fixed wall clock plus the offset to the service: 1,700,000,000,000 + 250. The
// offset is process-wide and is set back to 0 at the end.
TEST_F(Commands, CallsSeenStampsTheServicesTime) {
  FastClock fast;  // wall clock fixed at 1,700,000,000,000
  set_service_clock_offset(250);
  EXPECT_EQ(h.call("calls_seen").body, "null");
  EXPECT_EQ(settings()["calls_seen_at"], 1'700'000'000'250);
  set_service_clock_offset(0);
}

TEST_F(Commands, GroundPhotoDropRemovesOnlyAWellFormedChatsPhoto) {
  const auto walls = data.dir() / "wallpapers";
  std::filesystem::create_directories(walls);
  const std::string id = "0a1b2c3d-0000-4000-8000-00000000abcd";
  // A file named "x" really exists, so its survival shows that the malformed id was refused and
  // not merely missing.
  for (const auto& name : {std::string("all"), id, std::string("x")}) std::ofstream(walls / name) << "sealed";
  EXPECT_EQ(h.call("ground_photo_drop", R"({"conversation":"x"})").body, "null");
  EXPECT_TRUE(std::filesystem::exists(walls / "x"));
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The file has the lower-case name, so an upper-case id must be lowered before the path is
  // built.
  EXPECT_EQ(h.call("ground_photo_drop", json{{"conversation", upper}}.dump()).body, "null");
  EXPECT_FALSE(std::filesystem::exists(walls / id));
  // A null conversation means the photo for all chats, stored as "all".
  EXPECT_EQ(h.call("ground_photo_drop", R"({"conversation":null})").body, "null");
  EXPECT_FALSE(std::filesystem::exists(walls / "all"));
  EXPECT_EQ(h.call("ground_photo_drop", "{}").body, "null");  // already gone: not reported
}

// Of 70 different ids the first 64 are kept, numbers 0 to 63, so the list is cut at the end.
TEST(PresenceWatch, KeepsWellFormedIdsInOrderWithoutRepeatsUpTo64) {
  auto id = [](int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return std::string(buf);
  };
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back(id(i));
  const auto kept = messages::presence_watch_list(many);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.front(), id(0));
  EXPECT_EQ(kept.back(), id(63));
  const std::string upper = "ABCDEF00-0000-4000-8000-0000000000AB";
  const std::string lower = "abcdef00-0000-4000-8000-0000000000ab";
  // Repeats are found by exact text: the second id(2) and the second `upper` go, but the same id
  // in lower case stays as an entry of its own.
  EXPECT_EQ(messages::presence_watch_list({id(2), upper, id(1), id(2), lower, upper}),
            (std::vector<std::string>{id(2), upper, id(1), lower}));
  // Each id breaks one rule: one character short, one too many, a letter outside a-f, and a "-" in
  // the wrong place at the right length.
  EXPECT_TRUE(messages::presence_watch_list({"00000000-0000-4000-8000-00000000000",      // 35
                                        "00000000-0000-4000-8000-0000000000000",    // 37
                                        "00000000-0000-4000-8000-00000000000g",     // not hexadecimal
                                        "000000000-000-4000-8000-000000000000"})    // "-" elsewhere
                  .empty());
}

TEST_F(Commands, PresenceWatchKeepsTheFilteredList) {
  const std::string a = "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(h.call("presence_watch", nlohmann::json{{"users", {a, "bad", a}}}.dump()).body, "null");
  auto live = h.state<live::Live>();
  // The list is read under the mutex that belongs to it, as the live state is shared.
  std::lock_guard guard(live->watched_mutex);
  EXPECT_EQ(live->watched_users, std::vector<std::string>{a});
}

TEST_F(Commands, SmallStateCommandsEmptyTheirStates) {
  // The first three calls meet empty states and must succeed all the same; the second round shows
  // that filled ones are emptied.
  EXPECT_EQ(h.call("media_close").body, "null");
  EXPECT_EQ(h.call("several_drop").body, "null");
  EXPECT_EQ(h.call("pick_drop").body, "null");
  h.state<Playing>()->name = "video";
  h.state<Several>()->items.push_back(SeveralEntry{"t", "/p"});
  h.state<Picks>()->current = Pick{"t", "/p"};
  h.call("media_close");
  h.call("several_drop");
  h.call("pick_drop");
  EXPECT_FALSE(h.state<Playing>()->name.has_value());
  EXPECT_TRUE(h.state<Several>()->items.empty());
  EXPECT_FALSE(h.state<Picks>()->current.has_value());
}

// While the lock is switched off, the command answers false and the version stays at 1; a real
// locking raises it to 2.
TEST_F(Commands, LockNowLocksOnlyASwitchedOnOpenLock) {
  auto lock = h.state<lock::Lock>();
  EXPECT_EQ(h.call("lock_now").body, "false");
  EXPECT_EQ(lock->fields.version, 1u);
  lock->fields.on = true;
  lock->fields.code_set = true;
  lock->fields.after = 900;
  // 2,500 ms are shown as 3, since the wait is given in whole seconds rounded up. The few
  // milliseconds that pass before lock_view do not change that.
  lock->fields.wait_until = melvok_desktop::clock().steady_ms() + 2500;
  EXPECT_EQ(h.call("lock_now").body, "true");
  EXPECT_EQ(h.call("lock_view").body, R"({"on":true,"locked":true,"after":900,"code_set":true,"wait":3,"version":2})");
}

// Keys are compared with their case: "M1/0" answers null like the right key but leaves the
// transfer running. Only the cancelled flag shows the difference.
TEST_F(Commands, TransfersAreReadAndCancelledByKey) {
  auto transfers = h.state<files::Transfers>();
  auto progress = std::make_shared<files::TransferEntry>();
  progress->done = 10;
  progress->total = 40;
  transfers->running["m1/0"] = progress;
  EXPECT_EQ(h.call("transfer_state", R"({"key":"m1/0"})").body, "[10,40]");
  EXPECT_EQ(h.call("transfer_state", R"({"key":"m1/1"})").body, "null");
  EXPECT_EQ(h.call("transfer_cancel", R"({"key":"M1/0"})").body, "null");
  EXPECT_FALSE(progress->cancelled.load());
  EXPECT_EQ(h.call("transfer_cancel", R"({"key":"m1/0"})").body, "null");
  EXPECT_TRUE(progress->cancelled.load());
}

TEST(OpenLink, AcceptsOnlyPlainWebAddresses) {
  // Some texts are split after an escape because a "b" right behind it would be read as another
  // hexadecimal digit. The last two cases mark the length limit: 8 + 1,992 = 2,000 bytes pass and
  // 2,001 do not.
  const std::pair<std::string, bool> cases[] = {
      {"http://a", true},
      {"https://example.org/path?q=1#f", true},
      {"https://пример.рф/", true},
      {"https://", false},
      {"http://", false},
      {"https:///etc/passwd", false},
      {"ftp://example.org", false},
      {"HTTPS://example.org", false},
      {"javascript:alert(1)", false},
      {"https://a b", false},
      {"https://a<b", false},
      {"https://a\"b", false},
      {"https://a'b", false},
      {"https://a`b", false},
      {"https://a\\b", false},
      {"https://a\tb", false},
      {"https://a\xc2\x85" "b", false},  // U+0085
      {"https://a\xc2\xa0" "b", false},  // no-break space
      {"https://a\xe3\x80\x80" "b", false},  // ideographic space
      {"https://a\x7f", false},
      {"https://a\xff", false},
      {"https://" + std::string(1992, 'a'), true},
      {"https://" + std::string(1993, 'a'), false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(desktop::web_address_ok(url), ok) << url;
}

TEST_F(Commands, OpenLinkStartsTheBrowserDirectly) {
  EXPECT_EQ(h.call("open_link", R"({"url":"https://a b"})").error(), "not_a_web_address");
  EXPECT_TRUE(h.started.empty());
  // The address must arrive as one unchanged argument of xdg-open, with no shell to expand
  // "$(reboot)". The raw string has the delimiter x because its text contains a parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(h.call("open_link", R"x({"url":"https://example.org/$(reboot)"})x").body, "null");
  ASSERT_EQ(h.started.size(), 1u);
  EXPECT_EQ(h.started[0], (std::vector<std::string>{"xdg-open", "https://example.org/$(reboot)"}));
  // A good address whose program fails to start gets another error word than a bad address.
  h.start_ok = false;
  EXPECT_EQ(h.call("open_link", R"({"url":"https://example.org"})").error(), "could_not_open");
}

// The counters stand in for the tray and the notices. With nothing unseen the command must touch
// neither them nor the window; with 3 unseen it does each thing once and sets the count to 0.
TEST_F(Commands, SeenClearsTheBadgeOnlyWhenSomethingWasUnseen) {
  int tray = 0;
  int notices = 0;
  auto ports = std::make_shared<Ports>();
  ports->seen.tray_unread_off = [&] { ++tray; };
  ports->seen.notices_withdraw = [&] { ++notices; };
  h.services.ports = ports;
  EXPECT_EQ(h.call("seen").body, "null");
  EXPECT_TRUE(h.windows.log.empty());
  EXPECT_EQ(tray + notices, 0);
  h.state<Unseen>()->count = 3;
  EXPECT_EQ(h.call("seen").body, "null");
  EXPECT_EQ(h.state<Unseen>()->count.load(), 0);
  EXPECT_EQ(h.windows.log, std::vector<std::string>{"badge_clear main"});
  EXPECT_EQ(tray, 1);
  EXPECT_EQ(notices, 1);
}

// Most readers are asked in a fresh harness, so these are the idle answers. The build and version
// numbers are pinned and change together with the program's.
TEST_F(Commands, StatusReaders) {
  EXPECT_EQ(h.call("clock").body, R"({"tag":"en","h24":null})");
  EXPECT_EQ(h.call("reconcile_progress").body, R"({"done":0,"total":0,"running":false})");
  EXPECT_EQ(h.call("update_progress").body, R"({"stage":0,"got":0,"of":0})");
  EXPECT_EQ(h.call("app_build").body, "1167");
  const auto version = h.call("app_version").value();
  EXPECT_EQ(version["version"], "0.1.12");
  EXPECT_EQ(version["build"], 1167);
  EXPECT_TRUE(std::regex_match(version["commit"].get<std::string>(), std::regex("[0-9a-f]{40}")));
  EXPECT_EQ(h.call("voice_text_ready").body, "false");
  {
    // The inner block lets go of the mutex before the next command runs.
    auto live = h.state<live::Live>();
    std::lock_guard guard(live->mutex);
    live->end_word = "unlinked";
  }
  // Reading the word also clears it, so the second call gives null.
  EXPECT_EQ(h.call("session_left").body, "\"unlinked\"");
  EXPECT_EQ(h.call("session_left").body, "null");
}

// Outside a check's run these hooks must do nothing: they answer false or null, or refuse, and the
// drop queue and the picked files stay empty.
TEST_F(Commands, CheckRunCommandsGiveTheirFixedAnswers) {
  for (const char* name : {"test_run", "auto_confirm", "auto_answer"}) EXPECT_EQ(h.call(name).body, "false");
  EXPECT_EQ(h.call("auto_send").body, "null");
  EXPECT_EQ(h.call("test_hide").body, "null");
  EXPECT_EQ(h.call("test_do").body, "null");
  // The third argument names the sending window; an unknown one is the only thing test_do refuses.
  EXPECT_EQ(h.call("test_do", "{}", "nowhere").error(), "the command did not come from a window of its own");
  EXPECT_EQ(h.call("test_tray", R"({"what":"click"})").body, "null");
  EXPECT_EQ(h.call("test_opened", R"({"url":"melvok://join?x"})").body, "null");
  EXPECT_EQ(h.call("test_drop", R"({"paths":["/tmp/x"]})").body, "null");
  EXPECT_TRUE(h.state<Drops>()->queue.empty());
  EXPECT_EQ(h.call("test_attach", R"({"path":"/tmp/x"})").error(), "not a check's run");
  // Arguments are read before the command itself refuses, so a missing or wrongly typed one gives
  // "invalid argument" and not the refusal.
  EXPECT_EQ(h.call("test_attach", "{}").error().find("invalid argument `path`"), 0u);
  EXPECT_EQ(h.call("test_duress").error(), "not here");
  EXPECT_EQ(h.call("test_duress", R"({"code":"1234"})").error(), "not here");
  EXPECT_EQ(h.call("test_duress", R"({"code":1234})").error().find("invalid argument `code`"), 0u);
  EXPECT_EQ(h.call("test_headset").error(), "not here");
  EXPECT_EQ(h.call("test_files_pick", R"({"paths":["/a"]})").error(), "not here");
  EXPECT_TRUE(h.state<Several>()->items.empty());
  EXPECT_EQ(h.call("test_lock_away", R"({"seconds":0})").body, "false");
  // Only whole numbers from 0 up are taken; -1 and 0.5 already fail as arguments.
  EXPECT_EQ(h.call("test_lock_away", R"({"seconds":-1})").error().find("invalid argument `seconds`"), 0u);
  EXPECT_EQ(h.call("test_lock_away", R"({"seconds":0.5})").error().find("invalid argument `seconds`"), 0u);
  EXPECT_EQ(h.call("ui_report", R"({"text":"call started"})").body, "null");
  EXPECT_EQ(h.call("ui_report", R"({"text":3})").error().find("invalid argument `text`"), 0u);
}

TEST_F(Commands, CoreCheckDerivesFromFreshMaterialEachTime) {
  const auto a = h.call("core_check");
  const auto b = h.call("core_check");
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  const auto va = a.value();
  const auto vb = b.value();
  EXPECT_EQ(a.body.find("{\"suite\":"), 0u);
  EXPECT_EQ(va["suite"], "MLS_256_XWING_CHACHA20POLY1305_SHA256_Ed25519");
  EXPECT_EQ(va["link_public_key_bytes"], 1216);
  // The key's length is the same on each run, while the commitment must differ, which shows that
  // new material was used. The link codes are not compared, as two six-digit codes can agree by
  // chance.
  EXPECT_EQ(va["link_public_key_bytes"], vb["link_public_key_bytes"]);
  EXPECT_TRUE(std::regex_match(va["link_commitment"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(va["link_code"].get<std::string>(), std::regex("[0-9]{6}")));
  EXPECT_NE(va["link_commitment"], vb["link_commitment"]);
}

}  // namespace
}  // namespace melvok_desktop::testing
