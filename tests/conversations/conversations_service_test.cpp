// The chat list and the own lists against the development service: a computer freshly
// linked to its phone lists its chats and does not take itself for a device whose data is
// gone, and a list set on one own device reaches the other through the self chat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/own_lists/own_lists.hpp"
#include "conversations/own_lists.hpp"
#include "messages/history_file.hpp"
#include "messages/own_device.hpp"
#include "messages/posting_support.hpp"
#include "service/session.hpp"
#include "shell/lost_device.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
namespace mm = melvok_desktop::messages;
namespace ol = melvok_desktop::chat::own_lists;
using namespace posting_test;

namespace {

// Runs against a development service in two settings. The first test links a computer to a
// simulated phone and calls `home` through the program's own command path, then looks at what is
// left on disk and in the key store. The second joins two devices of one account in the MLS group
// of their self chat, sets lists on one and reads them on the other. There `take` both fetches
// what has arrived and names its kind, so each call also empties the queue for the next check.
TEST(HomeAfterLinking, AFreshLinkListsItsChatsAndKeepsItsData) {
  md::testing::Rig rig;
  const json sam = rig.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
  md::testing::Instance& pc = rig.add("pc", {.workers = 4, .live = false});
  ASSERT_TRUE(rig.link_to_phone(pc, sam["deviceId"]));

  EXPECT_FALSE(md::local_data_lost(pc.layout(), pc.keys())) << "the history and the crypto store came before the session";
  const auto listed = pc.call("home");
  ASSERT_TRUE(listed.ok()) << listed.body;
  EXPECT_EQ(listed.value()["linked"], true);
  EXPECT_TRUE(std::filesystem::exists(pc.layout().history()));
  // Read after `home`, since an answer that went well does not show that the session is still
  // stored. The outer test is for a failed load, the inner one for a load that found no session.
  auto session = md::service::session_load(pc.keys());
  ASSERT_TRUE(session && *session) << "home wiped a fresh link";
}

class OwnListsTwoDevices : public ::testing::Test {
 protected:
  // The order matters: the laptop needs the identity and published key packages before the phone
  // can bring it into the group.
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Phone"}}}});
    self_ = account["selfConversationId"];
    json laptop = service_.control("POST", "/_test/devices", {{"userId", account["userId"]}, {"name", "Laptop"}});
    // Both devices must be built with the same user id, so it is copied into the laptop's record.
    laptop["userId"] = account["userId"];
    a_ = std::make_unique<OwnDevice>(service_, account);
    b_ = std::make_unique<OwnDevice>(service_, laptop);
    // The two devices share one identity. It is imported before the laptop makes its key packages.
    ok(mc::identity_import(b_->crypto(), ok(mc::identity_export(a_->crypto()), "export")), "import");
    auto packages = ok(mc::key_packages_make(b_->crypto(), 2, false), "packages");
    json upload{{"keyPackages", {b64(packages[0]), b64(packages[1])}}, {"lastResort", nullptr}};
    ASSERT_EQ(md::service::api_call(b_->ctx().data_dir, b_->ctx().keys, "POST", "/mls/key-packages", &upload)->status, 200);
    ok(mc::group_create(a_->crypto(), self_, admin_rules(a_->session().user_id)), "create");
    const md::chat::History start{{"conversations", {{{"id", self_}, {"kind", "self"}}}}};
    a_->save(start);
    b_->save(start);
    ASSERT_TRUE(mm::mls_send(a_->ctx(), a_->crypto(), a_->session(), start, self_));
    // Confirms that the laptop joined, and takes the Welcome out of the queue so that the test
    // sees only its own posts.
    ASSERT_EQ(b_->take(), (std::vector<std::string>{"welcome"}));
  }

  // Declared before the devices, so it is destroyed after them.
  Service service_;
  std::string self_;
  std::unique_ptr<OwnDevice> a_;
  std::unique_ptr<OwnDevice> b_;
};

TEST_F(OwnListsTwoDevices, ASetListReachesTheOtherDeviceAndIsNoLongerOwed) {
  // The folder names the self chat, the one chat that both histories contain.
  const json folders = json::array({{{"id", "w"}, {"name", "Work"}, {"chats", json::array({self_})}}});
  ASSERT_TRUE(md::conversations::folders_set(a_->messenger(), a_->layout(), a_->keys(), folders));
  ASSERT_TRUE(md::conversations::quick_set(a_->messenger(), a_->layout(), a_->keys(), {"On my way", "Later"}));

  // Folders first, then the quick replies; each sent once.
  EXPECT_EQ(b_->take(), (std::vector<std::string>{"sync", "sync", "sync"}));
  const md::chat::History on_b = b_->history();
  EXPECT_EQ(ol::own_quick(on_b), (std::vector<std::string>{"On my way", "Later"}));
  // Compares the two devices with each other and not with the literal above, so any tidying of the
  // list on setting it does not matter here.
  EXPECT_EQ(ol::own_folders(on_b), ol::own_folders(a_->history()));
  const md::chat::History on_a = a_->history();
  // Once a list has been posted, neither its own mark nor the messenger's flag may still ask for
  // sending, or it would go out again.
  EXPECT_FALSE(ol::own_list_mark_read(on_a, ol::OwnList::folders).owed);
  EXPECT_FALSE(ol::own_list_mark_read(on_a, ol::OwnList::quick).owed);
  EXPECT_FALSE(a_->messenger().own_lists_flag.raised());

  // Setting the same list again posts nothing.
  ASSERT_TRUE(md::conversations::quick_set(a_->messenger(), a_->layout(), a_->keys(), {"On my way", "Later"}));
  // Relies on the earlier `take` having emptied the queue: anything found here could only come
  // from the repeated call.
  EXPECT_TRUE(b_->take().empty());
}

}  // namespace
