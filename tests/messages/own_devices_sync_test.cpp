// Two devices of one account, each with its own data folder, key store and Messenger, against
// the development service with real MLS: what the senders post into the self chat on one
// device is read from the other's queue, opened by its group and filed by the message
// application, and the second device ends with the first one's lists and names.
#include <gtest/gtest.h>

#include <set>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "chat/apply.hpp"
#include "chat/names_sync/names_sync.hpp"
#include "chat/own_lists/own_lists.hpp"
#include "chat/own_sync/sync_join.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sync_hold.hpp"
#include "own_device.hpp"
#include "posting_support.hpp"

using namespace melvok_desktop;
using namespace posting_test;
namespace mm = melvok_desktop::messages;
namespace ol = melvok_desktop::chat::own_lists;

namespace {

const std::string kPeer = "0b8c1d2e-0000-4000-8000-00000000a11a";

class OwnDevicesSync : public ::testing::Test {
 protected:
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Phone"}}}});
    self_ = account["selfConversationId"];
    json laptop = service_.control("POST", "/_test/devices", {{"userId", account["userId"]}, {"name", "Laptop"}});
    laptop["userId"] = account["userId"];
    a_ = std::make_unique<OwnDevice>(service_, account);
    b_ = std::make_unique<OwnDevice>(service_, laptop);

    // B is the same account: it carries A's identity, and has key packages at the service.
    ok(mc::identity_import(b_->crypto(), ok(mc::identity_export(a_->crypto()), "export")), "import");
    auto packages = ok(mc::key_packages_make(b_->crypto(), 2, false), "packages");
    json upload{{"keyPackages", {b64(packages[0]), b64(packages[1])}}, {"lastResort", nullptr}};
    ASSERT_EQ(service::api_call(b_->ctx().data_dir, b_->ctx().keys, "POST", "/mls/key-packages", &upload)->status, 200);

    // A makes the self chat's group and brings B in; B joins by its Welcome.
    ok(mc::group_create(a_->crypto(), self_, admin_rules(a_->session().user_id)), "create");
    const chat::History start{{"conversations", {{{"id", self_}, {"kind", "self"}}}}};
    a_->save(start);
    b_->save(start);
    ASSERT_TRUE(mm::mls_send(a_->ctx(), a_->crypto(), a_->session(), start, self_));
    ASSERT_EQ(b_->take(), (std::vector<std::string>{"welcome"}));

    // Both settle their first, empty lists (a new device asks); what B sent is not needed here.
    ASSERT_EQ(ol::own_lists_sync(a_->messenger().own_lists_flag, a_->hold()), Result<bool>(true));
    ASSERT_EQ(chat::names_sync(a_->messenger().names_flag, a_->hold()), Result<bool>(true));
    b_->take();
  }

  Service service_;
  std::string self_;
  std::unique_ptr<OwnDevice> a_;
  std::unique_ptr<OwnDevice> b_;
};

}  // namespace

TEST_F(OwnDevicesSync, ListsAndAnAliasChangedOnOneDeviceReachTheOther) {
  chat::History h = a_->history();
  const json folders = json::array({{{"id", "w"}, {"name", "Work"}, {"chats", json::array({self_})}}});
  ol::own_list_edit(h, ol::OwnList::folders, folders);
  ol::own_list_edit(h, ol::OwnList::quick, json{"On my way", "Later"});
  ASSERT_TRUE(chat::alias_set(h, kPeer, "Bob"));
  a_->save(h);
  a_->messenger().own_lists_flag.raise();
  a_->messenger().names_flag.raise();

  ASSERT_EQ(ol::own_lists_sync(a_->messenger().own_lists_flag, a_->hold()), Result<bool>(true));
  ASSERT_EQ(chat::names_sync(a_->messenger().names_flag, a_->hold()), Result<bool>(true));
  EXPECT_FALSE(a_->messenger().own_lists_flag.raised());
  // The names sender clears its flag on the pass that finds nothing owed.
  ASSERT_EQ(chat::names_sync(a_->messenger().names_flag, a_->hold()), Result<bool>(true));
  EXPECT_FALSE(a_->messenger().names_flag.raised());

  EXPECT_EQ(b_->take(), (std::vector<std::string>{"sync", "sync", "sync"}));
  const chat::History on_a = a_->history();
  const chat::History on_b = b_->history();
  EXPECT_EQ(ol::own_folders(on_b), ol::own_folders(on_a));
  EXPECT_EQ(ol::own_quick(on_b), (std::vector<std::string>{"On my way", "Later"}));
  EXPECT_EQ(chat::name_item(on_b, kPeer), chat::name_item(on_a, kPeer));
  EXPECT_EQ(chat::name_item(on_b, kPeer)["name"], "Bob");

  // The same posts filed again change nothing.
  const std::string settled = on_b.dump();
  ASSERT_EQ(ol::own_lists_sync(a_->messenger().own_lists_flag, a_->hold()), Result<bool>(true));
  EXPECT_TRUE(b_->take().empty()) << "nothing owed, nothing posted";
  EXPECT_EQ(b_->history().dump(), settled);
}

TEST_F(OwnDevicesSync, HoldFailsWithoutASessionAndPostsNothing) {
  OwnDevice unlinked(service_, json{{"userId", ""}, {"deviceId", ""}, {"accessToken", ""}, {"refreshToken", ""}});
  chat::SyncFlag flag;
  auto run = ol::own_lists_sync(flag, unlinked.hold());
  EXPECT_FALSE(run);
  EXPECT_TRUE(flag.raised()) << "still owed for the next round";
}
