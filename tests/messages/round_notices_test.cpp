// The notices of a round's arrivals, shown through the notices worker to a notification
// service of the test's own on the test desktop's session bus, and the unseen count.
#include "messages/round_notices.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/notification_server.hpp"

namespace md = melvok_desktop;
namespace mm = melvok_desktop::messages;
using md::testing::NotificationCall;
using md::testing::NotificationServer;

namespace {

// Makes a message whose summary equals its text. The text is copied into arrived first and moved
// into the summary last; the other way round, arrived.text could be left empty. In a group the
// title differs from the sender, so a test can tell which of the two a notice shows.
mm::ArrivedNotice phone_message(std::string chat, std::string text, bool group = false) {
  mm::ArrivedNotice n;
  n.arrived.conversation = std::move(chat);
  n.arrived.text = text;
  n.arrived.about.title = group ? "Climbing" : "Ann";
  n.arrived.about.sender = "Ann";
  n.arrived.about.group = group;
  n.summary = std::move(text);
  return n;
}

// A view in which nothing holds a notice back: full level, window not active, no hidden chats.
// Tests change single fields of it.
mm::NoticeView full_view() {
  mm::NoticeView view;
  view.level = md::service::NoticeLevel::full;
  // The moment that the mute times in the tests are compared with.
  view.now_ms = 1'000'000;
  view.language = "de";
  // Puts the language before the text, so that "de:" in a result shows which strings went through
  // translation.
  view.i18n = [](std::string_view language, std::string_view english) {
    return std::string(language) + ":" + std::string(english);
  };
  return view;
}

// Counts only the calls that show a notice, since the server may record other methods too.
std::size_t notify_count(const std::vector<NotificationCall>& calls) {
  return std::count_if(calls.begin(), calls.end(), [](const NotificationCall& c) { return c.member == "Notify"; });
}

}  // namespace

TEST(RoundNotices, APhoneMessageGivesOneNoticeWithItsBodyEscaped) {
  NotificationServer& server = NotificationServer::get();
  // The server is shared by the tests of this process, so the test looks for one call more than
  // before and not for a total.
  const std::size_t before = notify_count(server.calls());
  std::atomic<bool> hidden{false};
  const mm::ArrivedNotice arrived[] = {phone_message("c1", "1 < 2 & <b>bold</b>")};
  EXPECT_EQ(mm::round_notices(full_view(), arrived, hidden), 1u);
  // The notice goes out through a worker, so it may arrive after round_notices has returned its
  // count.
  ASSERT_TRUE(server.wait_for([&](const auto& calls) { return notify_count(calls) == before + 1; }));
  const auto calls = server.calls();
  const NotificationCall& shown = calls.back();
  EXPECT_EQ(shown.summary, "Ann");
  // Notification bodies may carry markup, so the text has to be escaped to appear as typed. Each
  // character is escaped once: "<" becomes "&lt;" and not "&amp;lt;".
  EXPECT_EQ(shown.body, "1 &lt; 2 &amp; &lt;b&gt;bold&lt;/b&gt;");
  EXPECT_FALSE(hidden.load()) << "the window is shown";
}

TEST(RoundNotices, NoneForOwnMutedActiveOrDuressHiddenChats) {
  mm::ArrivedNotice mine = phone_message("c1", "hi");
  mine.arrived.mine = true;
  mm::ArrivedNotice muted = phone_message("c2", "hi");
  // With now at 1,000,000 a mute until 1,000,001 still holds, while one until exactly 1,000,000 is
  // over.
  muted.arrived.about.muted_until = 1'000'001;
  mm::ArrivedNotice mute_over = phone_message("c3", "hi");
  mute_over.arrived.about.muted_until = 1'000'000;

  mm::NoticeView active = full_view();
  active.active = true;
  mm::NoticeView duress = full_view();
  // Hides every chat but the one named "shown".
  duress.hides = [](std::string_view chat) { return chat != "shown"; };

  const struct {
    const char* name;
    mm::NoticeView view;
    mm::ArrivedNotice arrived;
    std::size_t notices;
  } cases[] = {
      {"own account", full_view(), mine, 0},
      {"muted", full_view(), muted, 0},
      {"mute ended", full_view(), mute_over, 1},
      {"window active", active, phone_message("c1", "hi"), 0},
      {"hidden under duress", duress, phone_message("c1", "hi"), 0},
      {"shown under duress", duress, phone_message("shown", "hi"), 1},
  };
  for (const auto& c : cases) {
    // A fresh flag for each case, so that no case depends on the one before it.
    std::atomic<bool> hidden{false};
    EXPECT_EQ(mm::round_notices_choose(c.view, {&c.arrived, 1}, hidden).size(), c.notices) << c.name;
  }
  // The duress view's hidden chats do not count as unseen either; own messages never do.
  const mm::ArrivedNotice three[] = {phone_message("shown", "a"), phone_message("c1", "b"), mine};
  // Of the three, "shown" counts, c1 is hidden and the last is the account's own, which makes 1.
  // Without the hiding c1 counts as well, which makes 2.
  EXPECT_EQ(mm::arrived_unseen(duress, three), 1);
  EXPECT_EQ(mm::arrived_unseen(full_view(), three), 2);
}

TEST(RoundNotices, WithTheWindowHiddenTwoMessagesGiveOneNoticeUntilItIsShown) {
  mm::NoticeView view = full_view();
  view.window_shown = false;
  // The flag lives with the caller and carries over from round to round. Choosing a notice while
  // the window is hidden sets it, and while it is set no further notice is chosen.
  std::atomic<bool> hidden{false};
  const mm::ArrivedNotice two[] = {phone_message("c1", "one"), phone_message("c2", "two")};
  const auto first = mm::round_notices_choose(view, two, hidden);
  ASSERT_EQ(first.size(), 1u);
  // The first message in order of arrival is the one shown; the second is dropped, not kept for
  // later.
  EXPECT_EQ(first[0], (mm::RoundNotice{"Ann", "one", "c1"}));
  EXPECT_TRUE(hidden.load());
  EXPECT_TRUE(mm::round_notices_choose(view, two, hidden).empty()) << "a later round while still hidden";
  hidden.store(false);  // the main window was shown
  EXPECT_EQ(mm::round_notices_choose(view, two, hidden).size(), 1u);

  // An own message first does not use up the one notice.
  mm::ArrivedNotice mine = phone_message("c1", "mine");
  mine.arrived.mine = true;
  hidden.store(false);
  // The own message stands first on purpose: it has to be passed over before the flag is set, or
  // "theirs" would get no notice.
  const mm::ArrivedNotice mixed[] = {mine, phone_message("c2", "theirs")};
  const auto given = mm::round_notices_choose(view, mixed, hidden);
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].body, "theirs");
}

TEST(RoundNotices, TheSettingsLevelChoosesWhatIsShown) {
  mm::ArrivedNotice photo = phone_message("g1", "Photo: at the lake", true);
  // Marks the summary as a made-up text and not the sender's own words, so it is translated before
  // it is shown.
  photo.not_plain = true;
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "d" and "e" of "deleted" would become part of the character's number.
  mm::ArrivedNotice deleted = phone_message("c1", "\x01" "deleted");
  // For a summary starting with this control character the body comes from arrived.text,
  // translated.
  deleted.arrived.text = "Message deleted";

  mm::NoticeView view = full_view();
  std::atomic<bool> hidden{false};
  const mm::ArrivedNotice both[] = {photo, deleted};
  // The window is shown, so each message gets its own notice. The title is the chat's, which for a
  // group is not the sender.
  EXPECT_EQ(mm::round_notices_choose(view, both, hidden),
            (std::vector<mm::RoundNotice>{{"Climbing", "de:Photo: at the lake", "g1"}, {"Ann", "de:Message deleted", "c1"}}));

  // At this level the title names the sender, "Ann", and not the group, and the body stays empty.
  // The chat id is still carried along.
  view.level = md::service::NoticeLevel::name;
  EXPECT_EQ(mm::round_notices_choose(view, {&photo, 1}, hidden),
            (std::vector<mm::RoundNotice>{{"de:New message from Ann", "", "g1"}}));
  view.level = md::service::NoticeLevel::none;
  EXPECT_EQ(mm::round_notices_choose(view, {&photo, 1}, hidden), (std::vector<mm::RoundNotice>{{"de:New message", "", "g1"}}));
}

TEST(RoundNotices, BodyFlagAndUnseenCount) {
  using nlohmann::json;
  EXPECT_FALSE(mm::body_not_plain(json{{"type", "text"}, {"text", "hi"}}));
  // A file object makes even a text message not plain.
  EXPECT_TRUE(mm::body_not_plain(json{{"type", "text"}, {"file", json::object()}}));
  EXPECT_TRUE(mm::body_not_plain(json{{"type", "voice"}}));
  // A type that is not a string does not count by itself, and neither does a file that is not an
  // object. Only the object in the next check does.
  EXPECT_FALSE(mm::body_not_plain(json{{"type", 3}, {"file", "x"}}));
  EXPECT_TRUE(mm::body_not_plain(json{{"type", 3}, {"file", json::object()}}));

  md::desktop::Unseen unseen;
  std::vector<std::int64_t> badge;
  // Records each total it is given, so the test can see when the badge was really updated.
  auto mark = [&](std::int64_t total) {
    badge.push_back(total);
    return total > 0;
  };
  EXPECT_EQ(mm::unseen_add(unseen, 2, mark), 2);
  // Adding nothing returns the total but leaves the badge alone, which is why only 2 and 5 are
  // recorded.
  EXPECT_EQ(mm::unseen_add(unseen, 0, mark), 2);
  EXPECT_EQ(mm::unseen_add(unseen, 3, mark), 5);
  EXPECT_EQ(badge, (std::vector<std::int64_t>{2, 5}));
}
