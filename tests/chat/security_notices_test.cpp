// Security notices: the crypto store's pending events become notice records of the chats the
// history holds, once notices are switched on, one a minute for the same event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/records.hpp"
#include "chat/security_notices.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "own_sync_support.hpp"

namespace chat = melvok_desktop::chat;
namespace mc = melvok_crypto;
using chat::Json;
using own_sync_test::kOwnUser;
using own_sync_test::person;

namespace {

const std::string kChat = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kJoinedOnly = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kDevice = "aaaaaaaa-0000-4000-8000-0000000000d2";
constexpr std::int64_t kMinute = 60'000;
// Dividing by kMinute gives 28333333 here and 28333334 one millisecond later, so kNow + 1 is
// enough to cross into a new minute.
constexpr std::int64_t kNow = 28'333'333 * kMinute + 59'999;  // the last ms of a minute

// Each test starts with one listed chat, one chat found under "joined" alone, and notices already
// switched on by a non-null keysNoticesFrom. A test of the first call has to take that key away
// itself.
class SecurityNotices : public ::testing::Test {
 protected:
  // Events are put straight into the crypto state under its lock. The guard ends with this method,
  // so the lock is free again before write or events_take is called on the same handle.
  void pending(std::vector<mc::SecurityEvent> events) {
    auto guard = mc::state_lock(crypto_.handle());
    for (auto& e : events) guard.app().events.push_back(std::move(e));
  }

  bool write(std::int64_t now) { return chat::security_notices_write(crypto_.handle(), history_, kOwnUser, now); }

  std::vector<std::string> notice_ids() const {
    std::vector<std::string> out;
    for (const Json& m : chat::records_of(chat::object_get(history_, "messages"))) out.push_back(m["id"]);
    return out;
  }

  own_sync_test::Crypto crypto_;
  chat::History history_ = {{"conversations", Json::array({{{"id", kChat}, {"kind", "group"}}})},
                            {"joined", {{kJoinedOnly, {{"kind", "group"}, {"peer", nullptr}}}}},
                            {"keysNoticesFrom", 1}};
};

mc::SecurityEvent event(const std::string& chat, const std::string& user, mc::EventKind kind) {
  return {chat, user, kDevice, kind};
}

// Builds the id a notice must carry. The integer division drops everything below the minute, so
// two equal events within one minute share an id, and a change of user, device or status gives
// another one.
std::string id_of(const std::string& user, const std::string& status, std::int64_t now) {
  return "notice:" + kChat + ":" + user + ":" + kDevice + ":" + status + ":" + std::to_string(now / kMinute);
}

}  // namespace

TEST_F(SecurityNotices, TheFirstCallOnlySwitchesNoticesOnAndDropsWhatWasPending) {
  // An absent key and a null one must both count as "not switched on yet". The two rounds share
  // one fixture, so the erase also undoes the value written by the round before.
  for (bool present_as_null : {false, true}) {
    SCOPED_TRACE(present_as_null ? "keysNoticesFrom null" : "no keysNoticesFrom");
    history_.erase("keysNoticesFrom");
    if (present_as_null) history_["keysNoticesFrom"] = nullptr;
    pending({event(kChat, person(1), mc::EventKind::KeyChanged)});
    // The call reports a change although no notice was written, because storing the start time
    // altered the history and it has to be saved.
    EXPECT_TRUE(write(kNow));
    EXPECT_EQ(history_["keysNoticesFrom"], kNow);
    EXPECT_TRUE(notice_ids().empty());
  }
  // What was pending went with the first call.
  history_["keysNoticesFrom"] = kNow;
  // No new event is queued before this call. Had the first call left its event pending, a notice
  // would appear now, with notices switched on and a later minute.
  EXPECT_FALSE(write(kNow + kMinute));
  EXPECT_TRUE(notice_ids().empty());
  EXPECT_TRUE(mc::events_take(crypto_.handle())->empty());
}

TEST_F(SecurityNotices, EachKindOfEventForAListedChat) {
  // A "messages" value that is no array must not stop the write. The expected result below shows
  // it replaced by a fresh array.
  history_["messages"] = "mistyped";
  // Seven events give three notices. The new device, the chat that is joined but not listed, the
  // empty chat id and the repeat within the minute are dropped, and the rest keep their queue
  // order.
  pending({
      event(kChat, person(1), mc::EventKind::KeyChanged),
      event(kChat, person(2), mc::EventKind::NewDevice),
      event(kChat, person(3), mc::EventKind::RulesChanged),
      event(kChat, kOwnUser, mc::EventKind::CommitRefused),
      event(kJoinedOnly, person(1), mc::EventKind::KeyChanged),
      event("", person(1), mc::EventKind::KeyChanged),
      event(kChat, person(1), mc::EventKind::KeyChanged),  // the same again within the minute
  });
  EXPECT_TRUE(write(kNow));
  // The whole array is compared, so an extra or missing field fails too. createdAt lies one
  // millisecond before the time passed in, while the id uses that time's minute, and outgoing is
  // true for the notice about the own user.
  const Json expected = Json::array({
      {{"id", id_of(person(1), "identity_changed", kNow)},
       {"conversationId", kChat},
       {"senderUserId", person(1)},
       {"senderDeviceId", kDevice},
       {"text", ""},
       {"createdAt", kNow - 1},
       {"outgoing", false},
       {"status", "identity_changed"}},
      {{"id", id_of(person(3), "rules_changed", kNow)},
       {"conversationId", kChat},
       {"senderUserId", person(3)},
       {"senderDeviceId", kDevice},
       {"text", ""},
       {"createdAt", kNow - 1},
       {"outgoing", false},
       {"status", "rules_changed"}},
      {{"id", id_of(kOwnUser, "commit_refused", kNow)},
       {"conversationId", kChat},
       {"senderUserId", kOwnUser},
       {"senderDeviceId", kDevice},
       {"text", ""},
       {"createdAt", kNow - 1},
       {"outgoing", true},
       {"status", "commit_refused"}},
  });
  EXPECT_EQ(history_["messages"], expected);
  EXPECT_EQ(history_["keysNoticesFrom"], 1) << "its value is left as it is";
  EXPECT_TRUE(mc::events_take(crypto_.handle())->empty()) << "every event was drained";
}

TEST_F(SecurityNotices, TheSameEventGivesOneNoticeAMinute) {
  struct Step {
    std::int64_t now;
    bool changed;
    std::size_t notices;
  };
  // The steps sit on both sides of each minute's edge. kNow - 1 and kNow share a minute, so the
  // second call adds nothing; kNow + 1 opens the next one, and kNow + kMinute is still inside it.
  // A fixed 60-second window since the last notice would fail the third step, which comes 2 ms
  // after the first.
  const std::vector<Step> steps = {
      {kNow - 1, true, 1},           // minute m
      {kNow, false, 1},              // still minute m
      {kNow + 1, true, 2},           // minute m + 1
      {kNow + kMinute, false, 2},    // the last ms of minute m + 1
      {kNow + 1 + kMinute, true, 3}, // minute m + 2
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    // A call to write drains the queue, so every step needs its own fresh event. Without it, a
    // result of "unchanged" would say nothing about the repeat rule.
    pending({event(kChat, person(1), mc::EventKind::KeyChanged)});
    EXPECT_EQ(write(s.now), s.changed);
    EXPECT_EQ(notice_ids().size(), s.notices);
  }
  // The first notice was written at kNow - 1, yet id_of with kNow names it, since both times fall
  // in the same minute. New notices are appended, so the ids stand in the order of the steps.
  EXPECT_EQ(notice_ids(), (std::vector<std::string>{id_of(person(1), "identity_changed", kNow),
                                                     id_of(person(1), "identity_changed", kNow + 1),
                                                     id_of(person(1), "identity_changed", kNow + 1 + kMinute)}));
  // Another person's event in the same minute is a notice of its own.
  pending({event(kChat, person(2), mc::EventKind::KeyChanged)});
  EXPECT_TRUE(write(kNow + 1 + kMinute));
  EXPECT_EQ(notice_ids().size(), 4u);
}

TEST_F(SecurityNotices, NothingPendingChangesNothing) {
  // A full copy is kept so that a change to any key shows, not just to the messages.
  const chat::History before = history_;
  EXPECT_FALSE(write(kNow));
  EXPECT_EQ(history_, before);
  pending({event(kChat, person(2), mc::EventKind::NewDevice)});
  // An event was pending this time, but a new device gives no notice. The result must follow what
  // changed in the history, not whether events were taken.
  EXPECT_FALSE(write(kNow));
  EXPECT_EQ(history_, before);
}
