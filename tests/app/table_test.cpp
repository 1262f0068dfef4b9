// Every command the program knows, checked against the protocol the page speaks: each name
// reaches its arm with its parameter list, every required argument and every argument kind is
// checked with a text naming the key and the command, and nothing else is a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "commands/args.hpp"
#include "app/command_table.hpp"
#include "live/news.hpp"
#include "support/command_harness.hpp"
#include "files/picks.hpp"

namespace melvok_desktop::testing {
namespace {

using namespace melvok_desktop::files;

// name;runs;items (kind:key, states first), as the page's protocol lists them.
constexpr const char* kProtocol = R"(
app_build;task;
app_version;at_once;
auto_answer;at_once;
auto_confirm;at_once;
auto_send;task;
call_full;at_once;opt_boolean:on
call_share_window;at_once;boolean:on
call_window_close;at_once;
call_window_layout;at_once;boolean:card
call_window_show;at_once;
calls_seen;at_once;
chat_ground_set;at_once;text:conversation,opt_text:ground,opt_small:groundBlur,opt_small:groundDim
clock;at_once;
core_check;at_once;
drop_wait;task;state:drops
emoji_panel;at_once;
emoji_table;at_once;
ground_photo_drop;at_once;opt_text:conversation
keystore_ready;task;
lang_set;at_once;text:lang
link_previews_set;at_once;boolean:on
lock_now;at_once;state:lock
lock_view;at_once;state:lock
look_set;at_once;opt_text:style,opt_text:look,opt_small:textSize,opt_text:ground,opt_small:groundBlur,opt_small:groundDim,opt_boolean:groundMatch
media_close;at_once;state:playing
open_link;at_once;text:url
opened_taken;at_once;state:opened,whole:id
opened_wait;task;state:opened,state:lock,whole:seen
pick_drop;at_once;state:picks
presence_watch;at_once;state:live,texts:users
radio_settings_set;at_once;opt_boolean:tones,opt_boolean:sound,opt_boolean:headset,opt_boolean:tap
reconcile_progress;at_once;
screen_hide;at_once;boolean:on
seen;at_once;state:unseen
session_left;at_once;state:live
settings_get;at_once;
settings_set;at_once;opt_notice:notice,opt_boolean:readReceipts
several_drop;at_once;state:several
spelling_set;at_once;boolean:on
stay_get;at_once;
stay_set;at_once;boolean:on
test_attach;at_once;state:picks,text:path
test_do;at_once;
test_drop;at_once;state:picks,state:drops,texts:paths
test_duress;at_once;opt_text:code
test_files_pick;at_once;state:several,texts:paths
test_headset;at_once;
test_hide;at_once;
test_lock_away;at_once;state:lock,whole:seconds
test_opened;at_once;text:url
test_run;at_once;
test_tray;at_once;text:what
transfer_cancel;at_once;state:transfers,text:key
transfer_state;at_once;state:transfers,text:key
typing_set;at_once;boolean:on
ui_lang;at_once;text:lang
ui_report;at_once;text:text
update_progress;at_once;
voice_text_ready;at_once;
window_drag;at_once;boolean:twice
news_wait;task;state:news,state:live
session_check;task;
signs_wait;task;whole:seen
typing_say;task;state:m,text:conversation,text:state
backup_keep;task;
backup_keep_seen;task;record:step
backup_keep_shown;task;opt_small:notice
link_cancel;task;state:link
link_confirm;task;state:m,state:link
link_describe;task;text:uri
link_poll;task;state:link
link_ref_read;task;whole:width,whole:height,text:luma
link_send;task;state:lock,state:m,state:send,text:uri,text:code
link_send_cancel;task;state:m,state:send
link_send_status;task;state:send
link_start;task;state:link
storage_state;task;
chat_open;task;state:m,text:conversation
chat_schedule;task;state:m,text:conversation,text:text,opt_text:reply,opt_text:quote,signed_whole:at
chat_seen;task;state:m,text:conversation
chat_send;task;state:m,text:conversation,text:text,opt_text:reply,opt_text:quote,opt_record:link,opt_text:fx
chat_unschedule;task;state:m,text:conversation,text:message
message_delete;task;state:m,text:conversation,text:message,boolean:everyone
message_edit;task;state:m,text:conversation,text:message,text:text
message_forward;task;state:m,text:conversation,texts:messages,texts:targets
message_info;task;state:m,text:conversation,text:message
message_pin;task;state:m,text:conversation,text:message,boolean:pin
message_react;task;state:m,text:conversation,text:message,text:emoji
recorded_send;task;state:m,state:transfers,text:conversation,record:recorded,opt_text:reply,opt_text:quote
block_set;task;text:user,boolean:on
blocked;task;text:user
chat_clear;task;state:m,text:conversation,boolean:delete
chat_mark;task;state:m,text:conversation,text:what,boolean:on
chat_members;task;text:conversation
chat_mute;task;state:m,text:conversation,opt_whole:hours
chat_timer;task;state:m,text:conversation,signed_whole:seconds
chats_refresh;task;state:m,opt_boolean:now
folders_set;task;state:m,record:folders
group_add;task;state:m,text:conversation,texts:users
group_admin;task;state:m,text:conversation,text:user,boolean:admin
group_close;task;state:m,state:calls,text:conversation
group_gone_remove;task;state:m,text:conversation
group_gone_report;task;state:m,text:conversation,text:reason,text:details
group_info;task;state:m,text:conversation
group_leave;task;state:m,state:calls,text:conversation
group_make;task;state:m,texts:users,opt_text:name
group_of;task;state:m,texts:users
group_remove;task;state:m,text:conversation,text:user
group_rename;task;state:m,text:conversation,text:name
home;task;
own_lists;task;state:m
quick_set;task;state:m,texts:quick
request_accept;task;state:m,text:conversation
strict_set;task;state:m,state:calls,boolean:on
account;task;
avatar;task;boolean:group,text:id,boolean:fresh
away_own;task;state:m
away_set;task;state:m,opt_text:words,opt_whole:until,opt_text:hours,opt_whole:days
chat_with;task;state:m,text:user
contact_add;task;state:m,text:user
contact_code;task;state:m,whole:width,whole:height,text:luma
contact_find;task;text:name
contact_link;task;state:m,text:text
contact_mine;task;boolean:reset
contact_phone;task;state:m,text:number
contact_send;task;state:m,text:conversation,text:user
contacts;task;state:m
contacts_refresh;task;state:m
identity;task;state:m,text:user
identity_accept;task;state:m,state:calls,text:user
identity_scan;task;state:m,state:calls,text:user,whole:width,whole:height,text:luma
identity_scan_text;task;state:m,state:calls,text:user,text:text
identity_unverify;task;state:m,state:calls,text:user
identity_verify;task;state:m,state:calls,text:user
looks;task;texts:users,opt_boolean:fresh
own_key_ask;task;state:m
people;task;state:m
person;task;state:m,text:user
person_name;task;state:m,text:user,text:name
person_photo;task;text:user,text:photo
person_photos;task;text:user
person_report;task;text:user,text:reason,text:details,opt_text:conversation
sign_out;task;state:m,state:calls
username_check;task;text:name
username_set;task;text:name
verified;task;state:m
album_send;task;state:m,state:transfers,state:several,text:conversation,record:items,text:caption,opt_text:reply,opt_text:quote
copy_text;task;text:text
file_drag_out;task;text:conversation,text:message,whole:index,text:thumb
file_media;task;state:transfers,text:conversation,text:message,whole:index
file_photo;task;state:transfers,text:conversation,text:message,whole:index
file_pick;task;state:picks,opt_boolean:media
file_save;task;state:transfers,text:conversation,text:message,whole:index
file_save_made;task;text:jpeg,text:conversation,text:message,whole:index
file_send;task;state:m,state:transfers,state:picks,text:conversation,opt_text:token,text:caption,opt_record:photo,opt_text:reply,opt_text:quote,opt_boolean:once
files_pick;task;state:several
media_open;task;state:transfers,state:playing,text:conversation,text:message,whole:index
pick_picture;task;state:picks,text:token
several_picture;task;state:several,text:token
radio_join;task;state:m,state:calls,text:conversation
radio_leave;task;state:calls
radio_limit;task;state:m,state:calls,whole:seconds
radio_press;task;state:m,state:calls
radio_release;task;state:calls
radio_state;task;state:calls
radio_toggle;task;state:m,state:calls
call_accept;task;state:m,state:calls
call_camera;task;state:calls,boolean:on
call_device_set;task;state:calls,text:kind,text:id
call_devices;task;state:calls
call_end;task;state:m,state:calls
call_frame;task;state:calls
call_look;task;state:calls,text:conversation
call_mute;task;state:calls,boolean:on
call_ring_again;task;state:m,state:calls
call_share;task;state:calls,boolean:on
call_start;task;state:m,state:calls,text:conversation,opt_boolean:video
call_state;task;state:m,state:calls
calls_delete;task;state:m,texts:ids
calls_list;task;state:m
forget;task;state:m,state:calls
ground_packs;task;
ground_packs_wide;task;
ground_photo;task;opt_text:conversation
ground_photo_pick;task;
ground_photo_set;task;text:jpeg,opt_text:conversation
ground_served;task;text:key,boolean:light,opt_boolean:wide
link_look;task;state:m,text:conversation,text:text
place_read;task;text:text
place_send;task;state:m,text:conversation,text:text,text:note
sticker;task;text:id
sticker_send;task;state:m,text:conversation,text:id
sticker_sets;task;
duress_set;task;opt_text:code
duress_view;task;state:m
duress_visible_set;task;state:m,texts:chats
lock_code;task;state:lock,text:code,opt_text:current
lock_forgot;task;state:lock,state:m,state:calls
lock_set;task;state:lock,opt_boolean:on,opt_whole:after,opt_text:current
lock_system;task;state:lock
lock_try;task;text:code
lock_wait;task;whole:seen
at_login_set;task;boolean:on
spelling_can;task;
spelling_check;task;text:text
spelling_suggest;task;text:word
translate_text;task;text:text,text:to
update_check;task;state:offered
update_install;task;state:offered,state:calls
voice_text;task;state:m,state:transfers,text:conversation,text:message,whole:index,opt_text:language
)";

// One item of a command's parameter list, kept as the plain words of the list above. Text is used
// rather than the program's own kind values so that the expected side of each comparison does not
// depend on the code under test. The key of an item of kind state names a state, not something the
// page sends.
struct Item {
  std::string kind;
  std::string key;
};

// One line of the list. The order of items matters: EveryArmReadsTheProtocolsItemsInOrder compares
// them with the arm position by position, and two other tests pick out the first state or the
// first argument.
struct Entry {
  std::string name;
  std::string runs;
  std::vector<Item> items;
};

// Parses kProtocol afresh on each call, so a test gets its own copy and can keep pointers into it
// while its loop runs. For example, "call_mute;task;state:calls,boolean:on" becomes name
// call_mute, runs task, and the items state/calls and boolean/on. Repeated names are kept as
// separate entries, in the order of the list.
std::vector<Entry> protocol() {
  std::vector<Entry> out;
  std::istringstream in(kProtocol);
  std::string line;
  while (std::getline(in, line)) {
    // The raw string opens with a line break, so the first line read is empty. Without this skip
    // the result would start with an entry that has no name.
    if (line.empty()) continue;
    Entry e;
    std::istringstream fields(line);
    std::string items;
    std::getline(fields, e.name, ';');
    std::getline(fields, e.runs, ';');
    // Takes the rest of the line, commas included. For a line such as "clock;at_once;" nothing is
    // left, items stays empty, and the loop below adds nothing.
    std::getline(fields, items);
    std::istringstream parts(items);
    std::string part;
    while (std::getline(parts, part, ',')) {
      const auto colon = part.find(':');
      // Each part needs its colon. Without one, find gives npos, npos + 1 wraps round to 0, and
      // the whole part would be taken both as the kind and as the key.
      e.items.push_back(Item{part.substr(0, colon), part.substr(colon + 1)});
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Turns the program's kind into the word the list uses, so that both sides of a comparison are
// text and a failure prints readable kinds. A new ItemKind needs a case here and, if the page
// sends it, values in good and bad as well.
std::string kind_code(commands::ItemKind kind) {
  switch (kind) {
    case commands::ItemKind::state: return "state";
    case commands::ItemKind::text: return "text";
    case commands::ItemKind::opt_text: return "opt_text";
    case commands::ItemKind::boolean: return "boolean";
    case commands::ItemKind::opt_boolean: return "opt_boolean";
    case commands::ItemKind::whole: return "whole";
    case commands::ItemKind::signed_whole: return "signed_whole";
    case commands::ItemKind::opt_whole: return "opt_whole";
    case commands::ItemKind::opt_small: return "opt_small";
    case commands::ItemKind::texts: return "texts";
    case commands::ItemKind::record: return "record";
    case commands::ItemKind::opt_record: return "opt_record";
    case commands::ItemKind::opt_notice: return "opt_notice";
  }
  // Reached only by a value that has no case above. No kind in the list is spelled this way, so
  // the comparison fails and shows the command and the item's position.
  return "?";
}

// A value each kind accepts.
nlohmann::json good(const std::string& kind, const std::string& key) {
  // The key matters as well as the kind: open_link and test_opened, the commands with a url
  // argument, get something shaped like an address, and other texts get one letter.
  if (kind == "text") return key == "url" ? "ftp://x" : "x";
  if (kind == "boolean") return false;
  // The key seen belongs to the waiting commands opened_wait, signs_wait and lock_wait, which get
  // 7 where other whole numbers get 1.
  if (kind == "whole") return key == "seen" ? 7 : 1;
  if (kind == "signed_whole") return -1;
  if (kind == "texts") return nlohmann::json::array();
  // Records whose fields the command's body reads as the bridge reads arguments.
  if (kind == "record" && key == "recorded") return {{"data", ""}, {"seconds", 1}, {"video", false}};
  // The lines for particular record keys must stay above the general record line below, which
  // would otherwise answer first with an empty object. The items of album_send are a list, though
  // their kind is record.
  if (kind == "record" && key == "items") return nlohmann::json::array();
  if (kind == "record") return nlohmann::json::object();
  return nullptr;  // optional kinds: null is absent
}

// Values each kind refuses (none for an optional record, which takes any value).
std::vector<nlohmann::json> bad(const std::string& kind) {
  using nlohmann::json;
  // Null is left out of the refused values for the optional kinds because there it counts as
  // absent. For required arguments, null has its own test,
  // MissingRequiredArgumentsAreRefusedNamingKeyAndCommand.
  if (kind == "text" || kind == "opt_text") return {5, true, json::array()};
  if (kind == "boolean" || kind == "opt_boolean") return {"true", 1};
  if (kind == "whole" || kind == "opt_whole") return {-1, 1.5, "1"};
  // A negative number is fine for this kind, unlike whole. The last value is 2 to the power 63,
  // one more than a signed 64-bit number can hold, so it must be refused and not wrapped to a
  // negative one.
  if (kind == "signed_whole") return {1.5, "1", 9223372036854775808ull};
  // The values sit just outside a range of 0 to 255 on both sides, with a fraction as the third
  // case.
  if (kind == "opt_small") return {256, -1, 2.5};
  // The first value is a list whose first element is fine and whose second is not, so a check that
  // stopped at the first element would be caught. The second is a bare text where a list is
  // needed.
  if (kind == "texts") return {json::array({"a", 1}), "a"};
  if (kind == "record") return {nullptr};
  // A notice is refused when its letter case is wrong, when it is a number, and when it is an
  // object instead of a text.
  if (kind == "opt_notice") return {"Full", 1, json::object({{"none", 1}})};
  return {};
}

// Relies on the naming in kind_code, where the optional kinds start with opt_. Searching backwards
// from position 0 can match only at the very start, so this is a prefix test: opt_text passes and
// texts does not.
bool optional_kind(const std::string& kind) { return kind.rfind("opt_", 0) == 0; }

// Builds the smallest set of arguments a command should accept: its required ones. States are left
// out because the page does not send them, and optional arguments because absence is allowed. For
// chat_mute this gives {"conversation":"x"}, without hours.
nlohmann::json good_args(const Entry& e) {
  // Starts as an empty object, since a default json value is null: a command without required
  // arguments then sends "{}" and not "null".
  nlohmann::json args = nlohmann::json::object();
  for (const auto& item : e.items) {
    if (item.kind == "state" || optional_kind(item.kind)) continue;
    args[item.key] = good(item.kind, item.key);
  }
  return args;
}

// The fixed start of a refusal, for example "invalid argument `on` of command `call_mute`: ".
// Callers test only that an error begins with it, so the explanation after the colon can change
// without breaking these tests.
std::string arg_prefix(const std::string& command, const std::string& key) {
  return "invalid argument `" + key + "` of command `" + command + "`: ";
}

// Each test gets a new fixture, built before its body and destroyed after it. A Harness made
// inside a test body is therefore gone before data and fast are.
class TableTest : public ::testing::Test {
 protected:
  TempData data;
  FastClock fast;
};

TEST_F(TableTest, TableHoldsExactlyTheProtocolsNames) {
  const auto expected = protocol();
  // The count is written out on purpose, so that losing a line of the list by accident is noticed.
  // Adding or removing a command means changing the list and both numbers in this test.
  ASSERT_EQ(expected.size(), 210u);
  std::set<std::string> names;
  for (const auto* c : app::command_table()) names.insert(std::string(c->name));
  // The set drops repeats, so a smaller set than table means that two rows share a name.
  EXPECT_EQ(names.size(), app::command_table().size()) << "a name is listed twice";
  EXPECT_EQ(names.size(), 210u);
  // Together with the equal counts, finding each listed name shows that the table has no extra
  // one, provided that the list itself repeats none.
  for (const auto& e : expected) EXPECT_TRUE(names.contains(e.name)) << e.name;
}

TEST_F(TableTest, EveryArmReadsTheProtocolsItemsInOrder) {
  for (const auto& e : protocol()) {
    const app::Command* c = app::command_find(e.name);
    // ASSERT is used here because c is read just below: a missing command ends the test instead of
    // following a null pointer.
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(c->arm.runs == commands::Runs::task ? "task" : "at_once", e.runs) << e.name;
    // The lengths must agree before the loop indexes both lists with the same i, or it could read
    // past the end of the arm's items.
    ASSERT_EQ(c->arm.items.size(), e.items.size()) << e.name;
    for (std::size_t i = 0; i < e.items.size(); ++i) {
      EXPECT_EQ(kind_code(c->arm.items[i].kind), e.items[i].kind) << e.name << " item " << i;
      EXPECT_EQ(c->arm.items[i].key, e.items[i].key) << e.name << " item " << i;
    }
  }
}

// Runs the command bodies for real, one after another on one Harness, so whatever an earlier
// command changes is still there for later ones. A body may well answer with an error of its own,
// since a conversation called "x" need not exist. Only the refusals that come before a body count
// as failures here.
TEST_F(TableTest, EveryNameReachesItsBodyWithGoodArguments) {
  Harness h;
  // drop_wait has no bound: one event waits for it.
  h.state<Drops>()->queue.push_back(DropNews{"left", {}, 0, {}});
  for (const auto& e : protocol()) {
    if (e.name == "keystore_ready") continue;  // asks the desktop's key store; see the key-store tests
    const auto out = h.call(e.name, good_args(e).dump());
    ASSERT_TRUE(out.answered) << e.name << " did not answer";
    const std::string err = out.error();
    EXPECT_EQ(err.find("invalid argument"), std::string::npos) << e.name << ": " << err;
    EXPECT_EQ(err.find("is not available"), std::string::npos) << e.name << ": " << err;
    EXPECT_EQ(err.find("unknown command"), std::string::npos) << e.name << ": " << err;
    const app::Command* c = app::command_find(e.name);
    // An arm that is marked as not built must answer with exactly not_available, and a built one
    // must never do so. Setting or clearing built without changing the body to match fails here.
    if (!c->arm.built) {
      EXPECT_EQ(err, "not_available") << e.name;
    } else {
      EXPECT_NE(err, "not_available") << e.name;
    }
  }
}

// Spoils one required argument at a time and leaves the others good, so the error can only be
// about that key. A key that is left out and a key sent as null must be refused alike. Commands
// without required arguments, such as drop_wait and keystore_ready, are never called here, which
// is why they need no special care.
TEST_F(TableTest, MissingRequiredArgumentsAreRefusedNamingKeyAndCommand) {
  Harness h;
  for (const auto& e : protocol()) {
    for (const auto& item : e.items) {
      if (item.kind == "state" || optional_kind(item.kind)) continue;
      for (bool as_null : {false, true}) {
        auto args = good_args(e);
        if (as_null) {
          args[item.key] = nullptr;
        } else {
          args.erase(item.key);
        }
        const auto out = h.call(e.name, args.dump());
        // rfind with position 0 returns 0 only when the error starts with the prefix; otherwise it
        // returns npos, and an empty error fails too.
        EXPECT_EQ(out.error().rfind(arg_prefix(e.name, item.key), 0), 0u) << e.name << " " << item.key << ": " << out.error();
      }
    }
  }
}

// Covers optional arguments as well as required ones: an optional argument may be absent, but if
// it is there with the wrong kind it must be refused and not quietly ignored.
TEST_F(TableTest, WrongKindsAreRefusedNamingKeyAndCommand) {
  Harness h;
  for (const auto& e : protocol()) {
    for (const auto& item : e.items) {
      // For a state or an optional record the list of bad values is empty, so nothing is sent for
      // them.
      for (const auto& value : bad(item.kind)) {
        auto args = good_args(e);
        // Replaces a required argument, or adds an optional one that good_args left out. For
        // call_start and video this sends {"conversation":"x","video":"true"}.
        args[item.key] = value;
        const auto out = h.call(e.name, args.dump());
        EXPECT_EQ(out.error().rfind(arg_prefix(e.name, item.key), 0), 0u)
            << e.name << " " << item.key << " = " << value.dump() << ": " << out.error();
      }
    }
  }
}

TEST_F(TableTest, ArgumentsThatAreNoObjectAreRefusedOnTheFirstArgument) {
  Harness h;
  // drop_wait is called once for each of the four bodies below and waits without bound for an
  // event, so four are queued. A fifth body would need a fifth event, or the test would hang.
  for (int i = 0; i < 4; ++i) h.state<Drops>()->queue.push_back(DropNews{"left", {}, 0, {}});
  for (const auto& e : protocol()) {
    if (e.name == "keystore_ready") continue;  // asks the desktop's key store
    // Points into the current entry, so it is valid only within this turn of the loop. It stays
    // null for commands that have states alone or no items at all.
    const Item* first = nullptr;
    for (const auto& item : e.items) {
      // The first argument counts even when it is optional. For file_pick, the key named must be
      // media: a body that is not an object is an error, not a set of absent arguments.
      if (item.kind != "state") {
        first = &item;
        break;
      }
    }
    // Two bodies are valid JSON without being an object, and two do not parse at all. All four
    // must give the same refusal.
    for (const char* body : {"[1]", "\"x\"", "not json", ""}) {
      const auto out = h.call(e.name, body);
      if (first == nullptr) {
        // Commands without arguments never look at what the page sent.
        EXPECT_EQ(out.error().find("invalid argument"), std::string::npos) << e.name << ": " << out.error();
      } else {
        EXPECT_EQ(out.error().rfind(arg_prefix(e.name, first->key), 0), 0u) << e.name << ": " << out.error();
      }
    }
  }
}

// The arguments sent are good, so a missing state is the only thing left to refuse. When a command
// lists several, the first is the one named: link_send, with lock, m and send, must complain about
// lock.
TEST_F(TableTest, MissingStatesAreRefusedNamingTheFirstState) {
  Harness h(false);
  for (const auto& e : protocol()) {
    // Looking at the front item is enough because the list puts states before arguments.
    if (e.items.empty() || e.items.front().kind != "state") continue;
    const auto out = h.call(e.name, good_args(e).dump());
    EXPECT_EQ(out.error(), "state `" + e.items.front().key + "` of command `" + e.name + "` is not available") << e.name;
  }
}

// Guards against a lookup that matches only part of a name, trims spaces or ignores letter case.
TEST_F(TableTest, NamesOneCharacterLongerOrShorterAreUnknown) {
  Harness h;
  std::set<std::string> names;
  for (const auto& e : protocol()) names.insert(e.name);
  for (const auto& name : names) {
    // Subtracting 32 turns a lower-case ASCII letter into its capital, 'c' (99) into 'C' (67).
    // This relies on each name starting with a lower-case letter, as those in the list do.
    for (const std::string& other : {name + "s", name + "_", name.substr(0, name.size() - 1), name + " ",
                                     " " + name, std::string(1, static_cast<char>(name[0] - 32)) + name.substr(1)}) {
      // Some variants are commands themselves: person_photo with an s added is person_photos, and
      // person_photos without its last letter is person_photo.
      if (names.contains(other)) continue;
      EXPECT_FALSE(h.dispatch_only(other)) << other;
    }
  }
}

TEST_F(TableTest, UnknownNamesAreRefusedWithTheirName) {
  Harness h;
  // Covers a capital letter, a trailing space, a missing last letter, a single letter, no name at
  // all, a long name and an ordinary word. The answer must repeat the name exactly as sent, so the
  // one with the trailing space keeps it.
  for (const std::string& name : std::vector<std::string>{"Chat_open", "chat_open ", "chat_ope", "x", "", std::string(19, 'a'), "eval"}) {
    const auto out = h.call(name);
    EXPECT_EQ(out.status, 400) << name;
    EXPECT_EQ(out.error(), "unknown command `" + name + "`");
  }
}

// call_frame has a state but no arguments in the list, so its body must not be parsed as JSON on
// the way in. The three bodies are raw bytes, nothing, and an ordinary JSON object.
TEST_F(TableTest, CallFrameIsDispatchedWhateverItsBodyHolds) {
  Harness h;
  // The length 3 is needed because the first byte is zero: without it the string would end there
  // and come out empty, the same as the second body.
  for (const std::string& body : std::vector<std::string>{std::string("\x00\xff\x10", 3), std::string(), std::string("{\"on\":1}")}) {
    // Without a call no picture is taken; the answer is never an error.
    const auto out = h.call("call_frame", body);
    EXPECT_TRUE(out.ok()) << out.body;
    EXPECT_EQ(out.value(), false);
  }
}

TEST_F(TableTest, TaskArmsReturnAtOnceAndAnswerLater) {
  Harness h;
  // A wait with nothing to answer stays open while at-once commands are answered inline.
  auto wait = h.send("drop_wait");
  // A timeout is the wanted result: after 50 milliseconds the command is still waiting, because no
  // event has been queued on this new Harness.
  EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(h.call("clock").ok());
  {
    auto drops = h.state<Drops>();
    // The waiting task uses the same queue from elsewhere, so the event is added under the queue's
    // mutex. The block ends before notify_one below, so the woken task does not find the mutex
    // still held here.
    std::lock_guard guard(drops->mutex);
    drops->queue.push_back(DropNews{"over", {}, 0, {}});
  }
  h.state<Drops>()->notifier.notify_one();
  // The limit turns a lost wake-up into a failure after five seconds. Calling get without this
  // check would block for ever if no answer came.
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The word given as the first field of the queued event comes back as kind, which shows that the
  // answer was made from this event.
  EXPECT_EQ(wait.get().value()["kind"], "over");
}

}  // namespace
}  // namespace melvok_desktop::testing

namespace melvok_desktop::testing {
namespace {

// The joined rows of every feature hold each protocol name exactly once, and start-up's own
// check agrees.
TEST(TableJoin, RowsEqualTheProtocolListAndStartUpAgrees) {
  // The check returns a text and not a yes or no, so if it finds something the failure message
  // shows what.
  EXPECT_EQ(app::command_table_fault(), "");
  EXPECT_EQ(app::command_table().size(), app::protocol_names().size());
  // is_sorted lets equal neighbours pass, so this line proves the order of the names but not that
  // each is different.
  EXPECT_TRUE(std::is_sorted(app::protocol_names().begin(), app::protocol_names().end()));
}

}  // namespace
}  // namespace melvok_desktop::testing
