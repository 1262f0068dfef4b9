// The call tray over a stand-in for the desktop's indicators: the header and the entries by
// phase, the running time, when the menu is rebuilt and the picture changed, the icon's end
// with the call, the mute shortcut's tries, the menu's action words and the actions' phase
// conditions.
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <map>
#include <thread>

#include "calls/calls_state.hpp"
#include "callwin/call_tray.hpp"
#include "callwin/callwin_parts.hpp"
#include "fake_tray.hpp"
#include "support/env_set.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
namespace cw = melvok_desktop::callwin;
using Kind = md::shell::TrayMenuItem::Kind;

namespace {

constexpr const char* kChat = "0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0d";

// A page language in which a few texts differ from the English ones.
std::string translated(std::string_view english) {
  // Just three texts are translated, so an expected "Anruf" or "Auflegen" proves that the text
  // went through this function, while the others come back in English. The transparent comparator
  // lets find take the string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"Call", "Anruf"}, {"Incoming group call", "Eingehender Gruppenanruf"}, {"Hang up", "Auflegen"}};
  auto found = table.find(english);
  return found == table.end() ? std::string(english) : found->second;
}

// The flags are positional and easy to swap: muted, group, video, sharing. So brief_of("active",
// 5, false, false, false, true) is an active call five seconds in that shares its screen.
mc::CallBrief brief_of(std::string phase, std::uint64_t seconds = 0, bool muted = false, bool group = false,
                       bool video = false, bool sharing = false) {
  return mc::CallBrief{kChat, std::move(phase), seconds, muted, group, video, sharing};
}

// What a menu item shows, in one word for comparing lists: "-" for a separator, else
// "id|text", with "|accel" for the shortcut and "|off" for a disabled entry.
std::vector<std::string> shown(const callwin_test::FakeMenu& menu) {
  std::vector<std::string> lines;
  for (const auto& item : menu.items) {
    if (item.kind == Kind::separator) {
      lines.emplace_back("-");
      continue;
    }
    std::string line = item.id + "|" + item.text;
    if (item.mute_accel) line += "|accel";
    if (!item.enabled) line += "|off";
    lines.push_back(line);
  }
  return lines;
}

// Drives the tray through call_tray_sync and reads the outcome from the log that the fake desktop
// fills. The icon and the shortcut's state live outside the fixture, so each test has to start and
// end with no call.
class CallTray : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = callwin_test::fake_desk_install();
    cw::callwin_parts_install(cw::CallWinParts{calls_, mc::CallCtx{}, &translated});
    // Ends whatever icon or shortcut is left over. The log is cleared only after this, so its
    // counts start at zero; it is cleared by assignment, which keeps the object the fake desktop
    // writes to.
    sync(std::nullopt);
    *log_ = callwin_test::TrayLog{};
  }
  // The icon goes first, then the jobs already posted run while app_ and calls_ still exist.
  void TearDown() override {
    sync(std::nullopt);
    drain();
  }

  void sync(const std::optional<mc::CallBrief>& brief, const std::string& title = "Ada") {
    cw::call_tray_sync(app_, brief, title);
  }
  std::string header() const { return log_->shown ? log_->shown->items.at(0).text : std::string("(no menu)"); }
  // Runs what was posted to the main thread.
  void drain() {
    // FALSE means do not block: the loop ends as soon as an iteration finds nothing to dispatch.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // A call in the slot, put in the phase given.
  void call_in(mc::CallPhase phase, bool muted = false) {
    // An ASSERT in a helper leaves only the helper, not the test that called it.
    ASSERT_TRUE(mc::call_slot_make(calls_, mc::CallMaking{kChat, "r1", false, false, false}));
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->call->phase = phase;
    calls_.shared->call->muted = muted;
    // Only an active call has a start from which its running time is counted.
    if (phase == mc::CallPhase::active) calls_.shared->call->connected_at = mc::calls_now();
  }
  bool muted() {
    std::lock_guard lock(calls_.shared->mutex);
    return calls_.shared->call && calls_.shared->call->muted;
  }

  // Removes the variable before SetUp, so that the shortcut is tried even when the tests run
  // inside a Wayland session.
  melvok_test::EnvSet no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
  md::shell::App app_{md::shell::AppContext{}, {"melvok"}};
  mc::Calls calls_;
  std::shared_ptr<callwin_test::TrayLog> log_;
};

TEST(CallTrayTexts, RunningTime) {
  // Hours appear from 3600 on, and only then are the minutes padded: 750 is 12 * 60 + 30 and gives
  // "12:30", while 3661 is 3600 + 60 + 1 and gives "1:01:01".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0:00"}, {7, "0:07"}, {750, "12:30"}, {3599, "59:59"}, {3600, "1:00:00"}, {3661, "1:01:01"}, {36000, "10:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(cw::call_running_time(seconds), text) << seconds;
}

TEST(CallTrayTexts, ActionWordIsWhatFollowsTheFirstTrayDash) {
  // The cut is at the first "tray-" wherever it stands, so "tray-tray-show" keeps its second one.
  // "stay-open" does not contain it and gives the empty word, which call_action_run ignores.
  const std::pair<const char*, const char*> cases[] = {
      {"tray-answer", "answer"}, {"tray-end", "end"}, {"x-tray-mute", "mute"}, {"tray-tray-show", "tray-show"},
      {"stay-open", ""},         {"stay-quit", ""},   {"", ""}};
  for (const auto& [id, word] : cases) EXPECT_EQ(cw::call_tray_action_word(id), word) << id;
}

TEST(CallTrayTexts, PicturesAreWhiteOnTransparentAndTellMutedApart) {
  const auto& on = cw::call_tray_picture(false);
  const auto& off = cw::call_tray_picture(true);
  for (const auto* picture : {&on, &off}) {
    ASSERT_EQ(picture->width, 36);
    ASSERT_EQ(picture->height, 36);
    // 36 * 36 pixels of four bytes each make 5184.
    ASSERT_EQ(picture->rgba.size(), 5184u);
    int opaque = 0;
    for (std::size_t i = 0; i < picture->rgba.size(); i += 4) {
      const std::uint8_t alpha = picture->rgba[i + 3];
      // The colour of a fully transparent pixel is never seen, so it is not checked. Partly
      // transparent pixels must be white too, but do not count as opaque.
      if (alpha == 0) continue;
      EXPECT_EQ(picture->rgba[i], 255);
      EXPECT_EQ(picture->rgba[i + 1], 255);
      EXPECT_EQ(picture->rgba[i + 2], 255);
      if (alpha == 255) ++opaque;
    }
    EXPECT_GT(opaque, 40) << "a shape is drawn";
    // Byte 3 is the alpha of the very first pixel.
    EXPECT_EQ(picture->rgba[3], 0) << "the corner is transparent";
  }
  EXPECT_NE(on.rgba, off.rgba);
}

TEST_F(CallTray, StatusByPhase) {
  struct Case {
    mc::CallBrief brief;
    const char* header;
  };
  // The first case is both group and video, and group wins. The last phase word is none of the
  // known ones and is treated like an active call: the header shows the running time.
  const Case cases[] = {
      {brief_of("incoming", 0, false, true, true), "Ada · Eingehender Gruppenanruf"},
      {brief_of("incoming", 0, false, false, true), "Ada · Incoming video call"},
      {brief_of("incoming"), "Ada · Incoming voice call"},
      {brief_of("outgoing"), "Ada · Calling…"},
      {brief_of("connecting"), "Ada · Connecting…"},
      {brief_of("active", 3661), "Ada · 1:01:01"},
      {brief_of("ringing-elsewhere", 7), "Ada · 0:07"},
  };
  for (const auto& c : cases) {
    sync(c.brief);
    EXPECT_EQ(header(), c.header) << c.brief.phase_word;
  }
}

TEST_F(CallTray, TitleIsCutAtFortyCharactersAndAnEmptyOneIsCall) {
  std::string title;
  for (int i = 0; i < 50; ++i) title += "é";  // two bytes each
  sync(brief_of("outgoing"), title);
  // Forty characters of two bytes are 80 bytes. A cut at 40 bytes would keep only 20 of them, and
  // one at an odd byte would split a character.
  EXPECT_EQ(header(), title.substr(0, 80) + " · Calling…");
  sync(brief_of("outgoing"), "");
  EXPECT_EQ(header(), "Anruf · Calling…");
}

TEST_F(CallTray, EntriesByPhase) {
  struct Case {
    mc::CallBrief brief;
    std::vector<std::string> lines;
  };
  // The last entry keeps the id tray-end in each phase and only its text changes: Decline while
  // ringing, Cancel before the call is connected, Leave for an active group and the translated
  // "Hang up" for an active call between two. The entry to stop sharing is there only while
  // sharing.
  const Case cases[] = {
      {brief_of("incoming"), {"tray-who|Ada · Incoming voice call|off", "-", "tray-answer|Answer", "tray-end|Decline"}},
      {brief_of("outgoing"), {"tray-who|Ada · Calling…|off", "-", "tray-show|Return to call", "-", "tray-end|Cancel"}},
      {brief_of("connecting"),
       {"tray-who|Ada · Connecting…|off", "-", "tray-show|Return to call", "-", "tray-end|Cancel"}},
      {brief_of("active", 5, false, false, false, true),
       {"tray-who|Ada · 0:05|off", "-", "tray-mute|Turn microphone off|accel", "tray-stop|Stop sharing",
        "tray-show|Return to call", "-", "tray-end|Auflegen"}},
      {brief_of("active", 5, true, true),
       {"tray-who|Ada · 0:05|off", "-", "tray-mute|Turn microphone on|accel", "tray-show|Return to call", "-",
        "tray-end|Leave"}},
  };
  for (const auto& c : cases) {
    sync(c.brief);
    ASSERT_TRUE(log_->shown);
    EXPECT_EQ(shown(*log_->shown), c.lines) << c.brief.phase_word;
  }
  // No sync without a call came between the cases, so the tray takes them as phases of one call.
  EXPECT_EQ(log_->indicators_made, 1) << "one icon for the whole call";
  EXPECT_EQ(log_->id, "melvok-call");
  EXPECT_EQ(log_->title, "Melvok");
}

TEST_F(CallTray, TheShortcutIsHeldOnlyWhileActive) {
  sync(brief_of("incoming"));
  EXPECT_EQ(log_->grabs, 0);
  sync(brief_of("active", 1));
  EXPECT_EQ(log_->grabs, 1);
  EXPECT_TRUE(cw::mute_shortcut().registered.load());
  sync(brief_of("active", 2));
  EXPECT_EQ(log_->grabs, 1) << "held, not grabbed again";
  // The fake keeps the handler given with the grab, so a test can press the key itself.
  ASSERT_TRUE(log_->key_press);
  sync(std::nullopt);
  EXPECT_EQ(log_->releases, 1);
  EXPECT_FALSE(cw::mute_shortcut().registered.load());
}

TEST_F(CallTray, UnderWaylandEvenEmptyThereIsNoShortcutAndNoAccelerator) {
  // Overrides the fixture's removal for this test. Being set is what counts, not having a value.
  melvok_test::EnvSet wayland("WAYLAND_DISPLAY", "");
  sync(brief_of("active", 1));
  EXPECT_EQ(log_->grabs, 0);
  EXPECT_TRUE(cw::mute_shortcut().given_up.load());
  ASSERT_TRUE(log_->shown);
  // Items 0 and 1 are the header and the separator, so in an active call item 2 is the microphone
  // entry. It stays usable from the menu without the shortcut.
  EXPECT_EQ(log_->shown->items.at(2).text, "Turn microphone off");
  EXPECT_FALSE(log_->shown->items.at(2).mute_accel);
}

TEST_F(CallTray, LabelAndHeaderChangesKeepTheMenuAndMutingRebuildsIt) {
  sync(brief_of("active", 5));
  ASSERT_EQ(log_->menus_made, 1);
  EXPECT_EQ(log_->label, "0:05");
  // Kept to compare the menu itself below, not its contents: the same menu must stay shown while
  // only the time moves on.
  const auto first_menu = log_->shown;

  sync(brief_of("active", 6));
  EXPECT_EQ(log_->menus_made, 1);
  EXPECT_EQ(log_->shown, first_menu);
  EXPECT_EQ(log_->label, "0:06");
  EXPECT_EQ(log_->texts_set, std::vector<std::string>{"tray-who=Ada · 0:06"}) << "the text goes on the stored header";
  EXPECT_EQ(log_->picture_sets, 0);

  sync(brief_of("active", 6));
  // The two sets are "0:05" and "0:06"; the repeated sync adds none.
  EXPECT_EQ(log_->label_sets, 2) << "an unchanged label is not set again";
  EXPECT_EQ(log_->texts_set.size(), 1u);

  sync(brief_of("active", 7, true));
  // Muting changes the text of an entry other than the header, and that takes a new menu.
  EXPECT_EQ(log_->menus_made, 2);
  EXPECT_NE(log_->shown, first_menu);
  EXPECT_EQ(log_->shown->items.at(2).text, "Turn microphone on");
  // The picture the icon was made with is not counted, so this is the first change.
  EXPECT_EQ(log_->picture_sets, 1);
  EXPECT_EQ(log_->picture, cw::call_tray_picture(true));

  sync(brief_of("active", 8, true));
  EXPECT_EQ(log_->picture_sets, 1) << "the picture changes only with muted";
}

TEST_F(CallTray, OnlyAnActiveCallHasALabel) {
  sync(brief_of("active", 5));
  EXPECT_EQ(log_->label, "0:05");
  sync(brief_of("connecting"));
  EXPECT_EQ(log_->label, "") << "cleared";
  sync(std::nullopt);
  // The count shows more than the label could: a new call must not even set an empty one.
  const int sets = log_->label_sets;
  sync(brief_of("outgoing"));
  EXPECT_EQ(log_->label_sets, sets) << "a new call starts without one";
  EXPECT_EQ(log_->label, "");
}

TEST_F(CallTray, TheIconGoesWithTheCallAndANewCallTriesTheShortcutAgain) {
  // A refused grab is remembered as given up for the rest of the call. The end of the call clears
  // that, so the next call grabs again and the total becomes 2.
  log_->grab_works = false;
  sync(brief_of("active", 1));
  EXPECT_EQ(log_->grabs, 1);
  EXPECT_TRUE(cw::mute_shortcut().given_up.load());
  sync(brief_of("active", 2));
  EXPECT_EQ(log_->grabs, 1) << "not tried again during the call";
  EXPECT_FALSE(log_->shown->items.at(2).mute_accel);

  sync(std::nullopt);
  EXPECT_FALSE(log_->alive);
  EXPECT_FALSE(log_->active);
  EXPECT_FALSE(cw::mute_shortcut().given_up.load());

  log_->grab_works = true;
  sync(brief_of("active", 1));
  EXPECT_EQ(log_->indicators_made, 2);
  EXPECT_TRUE(log_->alive);
  EXPECT_EQ(log_->grabs, 2);
  EXPECT_TRUE(log_->shown->items.at(2).mute_accel);
  EXPECT_EQ(log_->picture, cw::call_tray_picture(false));
}

TEST_F(CallTray, AMenuThatCannotBeBuiltLeavesTheTrayAsItWas) {
  log_->menus_fail = true;
  sync(brief_of("incoming"));
  // Without a menu no icon is made, and nothing is remembered that would keep the next sync from
  // trying again.
  EXPECT_EQ(log_->indicators_made, 0);
  log_->menus_fail = false;
  sync(brief_of("incoming"));
  EXPECT_EQ(log_->indicators_made, 1);
  log_->menus_fail = true;
  sync(brief_of("active", 3));
  // With an icon already there, the failed menu stops the whole update: the old header stays and
  // the label is not set to "0:03".
  EXPECT_EQ(header(), "Ada · Incoming voice call");
  EXPECT_EQ(log_->label, "");
}

TEST_F(CallTray, ActionsWhosePhaseDoesNotFitDoNothing) {
  call_in(mc::CallPhase::incoming);
  cw::call_action_run(app_, "key");
  cw::call_action_run(app_, "mute");
  EXPECT_FALSE(muted()) << "the shortcut does nothing while the call rings";
  drain();
  // An action that is performed posts a refresh, and that refresh would make the icon. After
  // drain, a count of 0 therefore shows that nothing was performed.
  EXPECT_EQ(log_->indicators_made, 0) << "nothing performed, no refresh";

  {
    // Moves the same call on without the steps of answering, so that "answer" no longer fits.
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->call->phase = mc::CallPhase::connecting;
  }
  cw::call_action_run(app_, "answer");
  cw::call_action_run(app_, "");
  cw::call_action_run(app_, "open");
  drain();
  EXPECT_EQ(mc::call_slot_view(calls_)->phase, mc::CallPhase::connecting);
  EXPECT_EQ(log_->indicators_made, 0);
}

TEST_F(CallTray, TheKeyTogglesTheMicrophoneAndTheTrayFollows) {
  call_in(mc::CallPhase::active);
  cw::call_action_run(app_, "key");
  // The microphone changes before call_action_run returns; the tray follows only once drain has
  // run the posted refresh.
  EXPECT_TRUE(muted());
  drain();
  // The test never called sync here, so the icon can only come from that refresh.
  ASSERT_EQ(log_->indicators_made, 1) << "the refresh was posted";
  EXPECT_EQ(log_->picture, cw::call_tray_picture(true));
  EXPECT_EQ(log_->shown->items.at(2).text, "Turn microphone on");
  cw::call_action_run(app_, "mute");
  EXPECT_FALSE(muted());
  drain();
  EXPECT_EQ(log_->picture, cw::call_tray_picture(false));
}

TEST_F(CallTray, AMenuChoiceRunsOnAThreadOfItsOwn) {
  call_in(mc::CallPhase::active);
  // Makes the icon up front with the unmuted picture, so each toggle afterwards counts as one
  // change of picture.
  sync(mc::call_brief(calls_));
  ASSERT_TRUE(log_->shown);
  // Waits (running the main thread's jobs) until the action's refresh has set a picture.
  auto refreshed = [&](int pictures) {
    // The refresh is posted to this thread, so sleeping alone would never let it run. The limit of
    // ten seconds turns a refresh that never comes into a failure instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log_->picture_sets < pictures && std::chrono::steady_clock::now() < until) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return log_->picture_sets == pictures;
  };
  // The fake calls the menu's handler with the id; the word after "tray-" is then run on another
  // thread, hence the wait.
  log_->shown->activate("tray-mute");
  ASSERT_TRUE(refreshed(1));
  EXPECT_TRUE(muted());
  EXPECT_EQ(log_->picture, cw::call_tray_picture(true));
  log_->shown->activate("stay-quit");  // the empty word: nothing
  ASSERT_TRUE(log_->key_press);
  log_->key_press();
  // The second picture belongs to the key press, as the choice before it has no action word.
  ASSERT_TRUE(refreshed(2));
  EXPECT_FALSE(muted()) << "the shortcut's press toggles it back";
}

// The fixture installs an empty CallCtx, so there is no history to take a title from. The result
// is an empty string, which the header replaces with the word for a call.
TEST_F(CallTray, NoTitleWithoutTheProgramsHistory) { EXPECT_EQ(cw::call_chat_title(kChat), ""); }

}  // namespace
