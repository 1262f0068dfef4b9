// The own-device sync items reached through the one filing path: a "sync" body goes through
// `message_apply` to `sync_item_apply` with the standard receive rules, once, and again
// unchanged; "wipe" naming this device gives wipe both times, from this device nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "chat/apply.hpp"
#include "chat/own_sync/sync_join.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;

namespace {

const std::string kMe = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kMyDevice = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kMyOtherDevice = "aaaaaaaa-0000-4000-8000-000000000002";
const std::string kPeer = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kSelf = "c56a4180-65aa-42ec-a945-5fd21dec0538";
const std::string kDirect = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::int64_t kT = 1'700'000'060'000;

// The self chat is where sync items are taken from, the direct chat is there as the wrong place
// for one, and the peer is a known user for the name and key items to refer to.
Json history_base() {
  return Json{{"conversations", Json::array({{{"id", kSelf}, {"kind", "self"}, {"lastAt", kT - 60'000}},
                                             {{"id", kDirect}, {"kind", "direct"}, {"peerUserId", kPeer}}})},
              {"messages", Json::array()},
              {"users", Json::array({{{"id", kPeer}}})}};
}

// The arguments set who sent the item and in which chat. The receiving side is always kMe on
// kMyDevice, so a sender device equal to kMyDevice means the item came from this very device.
chat::AppliedMessage sync_from(const std::string& user, const std::string& device, const std::string& chat_id,
                               Json item) {
  return {chat_id, user, device, kMe, kMyDevice, Json{{"type", "sync"}, {"sync", std::move(item)}}, kT};
}

using Kind = chat::ApplyOutcome::Kind;

TEST(SyncJoin, ItemsReachTheirRulesOnceThenChangeNothing) {
  // The clock is shared by the whole process, so it is fixed before anything is applied and given
  // back at the end of the test.
  melvok_desktop::set_clock(std::make_shared<melvok_desktop::ManualClock>(kT, 1));
  chat::ApplyContext context;
  // message_apply reaches the sync rules through this member of the context. It has to be bound
  // before the first case runs.
  context.sync_apply = chat::sync_apply_bound();
  struct Case {
    const char* name;
    chat::AppliedMessage message;
    Kind first;
    Kind second;
  };
  // These 43 characters and the "=" added below make 44, the length of 32 bytes in padded Base64.
  const std::string key(43, 'A');
  // The last three cases each break one condition of the accepted ones: the sender is this device,
  // another account, or the right account in a chat that is not the self chat. Each must leave the
  // history alone.
  const std::vector<Case> cases = {
      {"alias from another own device",
       sync_from(kMe, kMyOtherDevice, kSelf, {{"op", "name"}, {"id", kPeer}, {"t", 100}, {"name", "Bo"}}), Kind::changed,
       Kind::unchanged},
      {"profile key from another own device",
       sync_from(kMe, kMyOtherDevice, kSelf,
                 {{"op", "keys"}, {"keys", Json::array({{{"u", kPeer}, {"v", 2}, {"k", key + "="}}})}}),
       Kind::changed, Kind::unchanged},
      {"wipe naming this device", sync_from(kMe, kMyOtherDevice, kSelf, {{"op", "wipe"}, {"id", kMyDevice}, {"t", 100}}),
       Kind::wipe, Kind::wipe},
      {"wipe sent by this device", sync_from(kMe, kMyDevice, kSelf, {{"op", "wipe"}, {"id", kMyDevice}, {"t", 100}}),
       Kind::unchanged, Kind::unchanged},
      {"another account", sync_from(kPeer, kMyOtherDevice, kSelf, {{"op", "name"}, {"id", kPeer}, {"t", 100}, {"name", "X"}}),
       Kind::unchanged, Kind::unchanged},
      {"not the self chat", sync_from(kMe, kMyOtherDevice, kDirect, {{"op", "name"}, {"id", kPeer}, {"t", 100}, {"name", "X"}}),
       Kind::unchanged, Kind::unchanged},
  };
  for (const auto& c : cases) {
    // Every case gets its own history, so a name or key stored by one cannot turn the next one's
    // first result into "unchanged".
    Json history = history_base();
    EXPECT_EQ(chat::message_apply(history, c.message, kT, context).kind, c.first) << c.name;
    // The text is taken after the first run, since that run may change the history. Comparing it
    // after the second covers the wipe case too, where the outcome is reported again and so cannot
    // itself show that nothing more was written.
    const std::string once = history.dump();
    EXPECT_EQ(chat::message_apply(history, c.message, kT, context).kind, c.second) << c.name;
    EXPECT_EQ(history.dump(), once) << c.name << ": the second time changes nothing";
  }
  // The checks above are EXPECTs, which do not leave the test, so this reset is reached even when
  // a case fails and later tests do not inherit the fixed clock.
  melvok_desktop::set_clock(nullptr);
}

}  // namespace
