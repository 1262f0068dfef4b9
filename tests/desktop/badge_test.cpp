// The tray's unread mark: handed over on the main thread only when it changes, only while
// the tray is up.
#include "desktop/badge.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdint>
#include <vector>

#include "settings/ui_language.hpp"

namespace md = melvok_desktop;
using md::desktop::unread_badge_set;

namespace {

// Runs what was posted to the main thread (this test's thread owns the default context).
void main_jobs_run() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct TrayRig {
  md::shell::App app{md::shell::AppContext{}, {"melvok"}};
  std::vector<std::int64_t> given;
  explicit TrayRig(bool up) {
    md::tray_up().store(up);
    md::desktop::unread_badge_tray_set([this](std::int64_t count) { given.push_back(count); });
  }
  ~TrayRig() {
    if (md::tray_up().load()) {
      unread_badge_set(app, 0);  // the tray starts every test without the mark
      main_jobs_run();
    }
    md::desktop::unread_badge_tray_set(nullptr);
    md::tray_up().store(false);
  }
};

}  // namespace

TEST(UnreadBadge, WithNoTrayItOnlyAnswersWhetherAnythingIsUnread) {
  TrayRig rig(false);
  const struct {
    std::int64_t count;
    bool unread;
  } cases[] = {{-3, false}, {0, false}, {1, true}, {7, true}, {0, false}, {INT64_MAX, true}};
  for (const auto& c : cases) EXPECT_EQ(unread_badge_set(rig.app, c.count), c.unread) << c.count;
  main_jobs_run();
  EXPECT_TRUE(rig.given.empty());
}

TEST(UnreadBadge, WithTheTrayUpTheCountGoesOverOnlyWhenTheMarkChanges) {
  TrayRig rig(true);
  const struct {
    std::int64_t count;
    bool unread;
    std::vector<std::int64_t> given;  // everything the tray has been given after this call
  } steps[] = {
      {0, false, {}},      // the tray starts without the mark
      {3, true, {3}},
      {5, true, {3}},      // still unread: nothing to change
      {0, false, {3, 0}},
      {-2, false, {3, 0}},
      {1, true, {3, 0, 1}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(unread_badge_set(rig.app, s.count), s.unread) << s.count;
    main_jobs_run();
    EXPECT_EQ(rig.given, s.given) << s.count;
  }

  // The tray going away ends the hand-overs; when it is back, the mark it was last given
  // still counts.
  md::tray_up().store(false);
  EXPECT_FALSE(unread_badge_set(rig.app, 0));
  main_jobs_run();
  md::tray_up().store(true);
  EXPECT_TRUE(unread_badge_set(rig.app, 4));
  main_jobs_run();
  EXPECT_EQ(rig.given, (std::vector<std::int64_t>{3, 0, 1}));
}

TEST(UnreadBadge, SeenTakesTheMarkOffThroughItsHook) {
  TrayRig rig(true);
  md::Ports ports;
  md::desktop::badge_ports_fill(ports, rig.app);
  ASSERT_TRUE(ports.seen.tray_unread_off);
  unread_badge_set(rig.app, 2);
  main_jobs_run();
  ports.seen.tray_unread_off();
  main_jobs_run();
  EXPECT_EQ(rig.given, (std::vector<std::int64_t>{2, 0}));
  ports.seen.tray_unread_off();  // the mark is off already
  main_jobs_run();
  EXPECT_EQ(rig.given, (std::vector<std::int64_t>{2, 0}));
}
