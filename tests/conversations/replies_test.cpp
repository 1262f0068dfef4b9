// The replies file of the conversation commands: every command the file lists has cases
// here, every answer they give is listed for it (or among the transport texts), and every
// listed answer is made to happen.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "chat/records.hpp"
#include "conversations/blocks.hpp"
#include "conversations/chat_list.hpp"
#include "conversations/chat_settings.hpp"
#include "conversations/group_add.hpp"
#include "conversations/group_info.hpp"
#include "conversations/group_leave.hpp"
#include "conversations/group_roles.hpp"
#include "conversations/group_start.hpp"
#include "conversations/own_lists.hpp"
#include "conversations/refresh.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/own_device.hpp"
#include "messages/sealed_store.hpp"
#include "service/fake_key_store.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "support/replies.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::conversations;
namespace mm = melvok_desktop::messages;
using json = nlohmann::json;

namespace {

using Answer = md::testing::ReplyAnswer;
using md::testing::answer_of;

// A device's data folder and key store, with the ways to spoil its history.
struct Device {
  Device() {
    store.put(md::kEntryStorageKey, std::string(64, 'c'));
    store.put(md::kEntrySession, md::service::session_to_json({"00000000-0000-4000-8000-00000000000a",
                                                               "22222222-0000-4000-8000-000000000001", "a", "r"}));
    std::filesystem::create_directories(layout.core());
    std::ofstream(layout.core() / "melvok-crypto.db") << "x";
  }
  void save(const json& h) { EXPECT_TRUE(mm::history_save(layout, keys, h, messenger.history)); }
  void unsealed_bytes() {
    messenger.history.forget();
    std::ofstream(layout.history(), std::ios::trunc) << "not sealed";
  }
  // Sealed under the right key, but the inflated text is no JSON.
  void not_json() {
    messenger.history.forget();
    auto key = mm::storage_key_parse(std::string(64, 'c'));
    auto sealed = mm::store_seal(*key, "history", mm::history_deflate("not json"));
    std::ofstream(layout.history(), std::ios::trunc | std::ios::binary) << *sealed;
  }

  melvok_test::TempDir dir;
  md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  md::service::KeyStore keys = store.keys();
  mm::Messenger messenger;
};

// Each command's cases: what happened and the entry it must be.
using Cases = std::function<std::vector<std::pair<Answer, std::string>>(Device&)>;
using Seen = std::vector<std::pair<Answer, std::string>>;

// The development service of the commands that ask it, started on first use.
posting_test::Service& service() {
  static posting_test::Service running;
  return running;
}

// A device of a new account of the service, with its self chat known to the history and its
// group made here.
struct Online {
  Online() {
    // Requests to the service run at the real pace.
    md::set_clock(std::make_shared<md::SystemClock>());
    // The client points at the running service again, whatever base a case before set.
    service().use();
    account = service().control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Desk"}}}});
    self = account["selfConversationId"].get<std::string>();
    device = std::make_unique<posting_test::OwnDevice>(service(), account);
    posting_test::ok(posting_test::mc::group_create(device->crypto(), self, posting_test::admin_rules(account["userId"].get<std::string>())),
                     "create");
    device->save({{"conversations", json::array({{{"id", self}, {"kind", "self"}}})}});
  }
  // A conversation of the service between this account and a new one.
  std::string conversation_with_other(const std::string& kind, bool request = false) {
    const json other = service().account();
    other_user = other["userId"].get<std::string>();
    const json body{{"kind", kind}, {"memberIds", {other_user, account["userId"]}}, {"request", request}};
    return service().control("POST", "/_test/conversations", body)["id"].get<std::string>();
  }
  // A group this account makes with a new account whose device has key packages waiting.
  std::string group_with_other() {
    const json other = service().control("POST", "/_test/accounts", {{"displayName", "Kim"}, {"device", {{"name", "Desk"}}}});
    other_user = other["userId"].get<std::string>();
    member = std::make_unique<posting_test::OwnDevice>(service(), other);
    auto packages = posting_test::ok(posting_test::mc::key_packages_make(member->crypto(), 2, false), "packages");
    json upload{{"keyPackages", json::array()}, {"lastResort", nullptr}};
    for (const auto& p : packages) upload["keyPackages"].push_back(posting_test::b64(p));
    auto answer = md::service::api_call(member->ctx().data_dir, member->ctx().keys, "POST", "/mls/key-packages", &upload);
    EXPECT_TRUE(answer && answer->status == 200);
    const std::vector<std::string> users{other_user};
    auto made = mc::group_make(m(), layout(), keys(), users, "Crew");
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? (*made)["id"].get<std::string>() : std::string();
  }
  // Adds a record to the history's conversations, or changes the one with its id.
  void record_put(const json& record) {
    json h = device->history();
    json& list = h["conversations"];
    for (json& c : list) {
      if (c["id"] == record["id"]) {
        c.update(record);
        device->save(h);
        return;
      }
    }
    list.push_back(record);
    device->save(h);
  }
  // Sets this account's role in the service's member list of the conversation.
  void service_role(const std::string& conversation, const std::string& role) {
    service().control("POST", "/_test/conversations/" + conversation + "/roles", {{"roles", {{me(), role}}}});
  }
  mc::GroupCtx group_ctx() { return {m(), layout(), keys(), {}}; }
  std::string me() const { return account["userId"].get<std::string>(); }
  mm::Messenger& m() { return device->messenger(); }
  const md::DataLayout& layout() { return device->layout(); }
  md::service::KeyStore& keys() { return device->keys(); }
  void spoil() {
    m().history.forget();
    std::ofstream(layout().history(), std::ios::trunc) << "not sealed";
  }

  json account;
  std::string self;
  std::string other_user;
  std::unique_ptr<posting_test::OwnDevice> device;
  std::unique_ptr<posting_test::OwnDevice> member;
};

const std::string kMalformed = "11111111-0000-4000-8000-00000000000";
const std::string kNobody = "11111111-0000-4000-8000-0000000000ff";
// Every attempt a group change makes.
constexpr int kAttempts = mc::kGroupAttempts;

std::map<std::string, Cases> cases() {
  std::map<std::string, Cases> out;
  out["home"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    d.save(json{{"conversations", json::array({{{"id", "11111111-0000-4000-8000-000000000001"}, {"kind", "direct"}}})}});
    seen.push_back({answer_of(mc::home(d.layout, d.keys, d.messenger.history)), "{\"linked\":true,\"chats\":[*"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::home(d.layout, d.keys, d.messenger.history)), "the sealed data is damaged"});
    d.not_json();
    seen.push_back({answer_of(mc::home(d.layout, d.keys, d.messenger.history)), "the stored history is damaged"});
    (void)d.keys.del(d.keys.context, md::kEntrySession);
    seen.push_back({answer_of(mc::home(d.layout, d.keys, d.messenger.history)),
                    "{\"linked\":false,\"chats\":[],\"messages\":0}"});
    return seen;
  };
  out["own_lists"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    seen.push_back({answer_of(mc::own_lists(d.messenger, d.layout, d.keys)), "{\"folders\":[*"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::own_lists(d.messenger, d.layout, d.keys)), "the sealed data is damaged"});
    return seen;
  };
  out["quick_set"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    seen.push_back({answer_of(mc::quick_set(d.messenger, d.layout, d.keys, {"hi"})), "null"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::quick_set(d.messenger, d.layout, d.keys, {"hi"})), "the sealed data is damaged"});
    return seen;
  };
  out["folders_set"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    seen.push_back({answer_of(mc::folders_set(d.messenger, d.layout, d.keys, json::array())), "null"});
    seen.push_back({answer_of(mc::folders_set(d.messenger, d.layout, d.keys, json::object())), "not a list"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::folders_set(d.messenger, d.layout, d.keys, json::array())), "the sealed data is damaged"});
    return seen;
  };
  out["chats_refresh"] = [](Device& d) {
    Seen seen;
    Online o;
    seen.push_back({answer_of(mc::chats_refresh(o.m(), o.layout(), o.keys(), true)), "false"});
    o.conversation_with_other("direct", true);
    seen.push_back({answer_of(mc::chats_refresh(o.m(), o.layout(), o.keys(), true)), "true"});
    o.spoil();
    seen.push_back({answer_of(mc::chats_refresh(o.m(), o.layout(), o.keys(), true)), "the sealed data is damaged"});
    (void)d.keys.del(d.keys.context, md::kEntrySession);
    seen.push_back({answer_of(mc::chats_refresh(d.messenger, d.layout, d.keys, true)), "transport:not linked"});
    return seen;
  };
  out["chat_members"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string group = o.conversation_with_other("group");
    seen.push_back({answer_of(mc::chat_members(o.layout(), o.keys(), group)), "2"});
    seen.push_back({answer_of(mc::chat_members(o.layout(), o.keys(), kMalformed)), "null"});
    return seen;
  };
  out["block_set"] = [](Device&) {
    Seen seen;
    Online o;
    o.conversation_with_other("direct");
    seen.push_back({answer_of(mc::block_set(o.layout(), o.keys(), o.other_user, true)), "null"});
    seen.push_back({answer_of(mc::block_set(o.layout(), o.keys(), kMalformed, true)), "no_such_person"});
    seen.push_back({answer_of(mc::block_set(o.layout(), o.keys(), kNobody, true)), "not_found"});
    seen.push_back({answer_of(mc::block_set(o.layout(), o.keys(), o.account["userId"].get<std::string>(), true)), "bad_request"});
    service().script({{"path", "/api/v1/blocks/" + o.other_user}, {"method", "DELETE"}, {"status", 500}, {"bodyText", ""}});
    seen.push_back({answer_of(mc::block_set(o.layout(), o.keys(), o.other_user, false)), "not_done"});
    return seen;
  };
  out["blocked"] = [](Device&) {
    Seen seen;
    Online o;
    o.conversation_with_other("direct");
    seen.push_back({answer_of(mc::blocked(o.layout(), o.keys(), o.other_user)), "false"});
    EXPECT_TRUE(mc::block_set(o.layout(), o.keys(), o.other_user, true));
    seen.push_back({answer_of(mc::blocked(o.layout(), o.keys(), o.other_user)), "true"});
    service().script({{"path", "/api/v1/blocks"}, {"method", "GET"}, {"status", 503}, {"bodyText", ""}});
    seen.push_back({answer_of(mc::blocked(o.layout(), o.keys(), o.other_user)), "the server did not answer (*"});
    return seen;
  };
  out["request_accept"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string chat = o.conversation_with_other("direct", true);
    seen.push_back({answer_of(mc::request_accept(o.m(), o.layout(), o.keys(), chat)), "null"});
    seen.push_back({answer_of(mc::request_accept(o.m(), o.layout(), o.keys(), kMalformed)), "gone"});
    seen.push_back({answer_of(mc::request_accept(o.m(), o.layout(), o.keys(), kNobody)), "not_found"});
    service().script({{"path", "/api/v1/conversations/" + chat + "/accept"}, {"status", 502}, {"bodyText", "<html>"}});
    seen.push_back({answer_of(mc::request_accept(o.m(), o.layout(), o.keys(), chat)), "not_done"});
    return seen;
  };
  out["chat_mark"] = [](Device&) {
    Seen seen;
    Online o;
    seen.push_back({answer_of(mc::chat_mark(o.m(), o.layout(), o.keys(), o.self, "pin", true)), "null"});
    seen.push_back({answer_of(mc::chat_mark(o.m(), o.layout(), o.keys(), kNobody, "pin", true)), "gone"});
    seen.push_back({answer_of(mc::chat_mark(o.m(), o.layout(), o.keys(), o.self, "star", true)), "unknown"});
    o.spoil();
    seen.push_back({answer_of(mc::chat_mark(o.m(), o.layout(), o.keys(), o.self, "pin", true)), "the sealed data is damaged"});
    return seen;
  };
  out["chat_clear"] = [](Device&) {
    Seen seen;
    Online o;
    seen.push_back({answer_of(mc::chat_clear(o.m(), o.layout(), o.keys(), o.self, false)), "null"});
    seen.push_back({answer_of(mc::chat_clear(o.m(), o.layout(), o.keys(), kNobody, false)), "gone"});
    seen.push_back({answer_of(mc::chat_clear(o.m(), o.layout(), o.keys(), o.self, true)), "not_a_chat_of_two"});
    return seen;
  };
  out["chat_mute"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string chat = o.conversation_with_other("direct");
    seen.push_back({answer_of(mc::chat_mute(o.m(), o.layout(), o.keys(), chat, 8)), "null"});
    seen.push_back({answer_of(mc::chat_mute(o.m(), o.layout(), o.keys(), kMalformed, 8)), "gone"});
    seen.push_back({answer_of(mc::chat_mute(o.m(), o.layout(), o.keys(), kNobody, std::nullopt)), "the server did not take it (*"});
    return seen;
  };
  out["chat_timer"] = [](Device&) {
    Seen seen;
    Online o;
    seen.push_back({answer_of(mc::chat_timer(o.m(), o.layout(), o.keys(), o.self, 86400)), "null"});
    seen.push_back({answer_of(mc::chat_timer(o.m(), o.layout(), o.keys(), o.self, 86400)), "unchanged"});
    seen.push_back({answer_of(mc::chat_timer(o.m(), o.layout(), o.keys(), o.self, 3600)), "unchanged"});
    seen.push_back({answer_of(mc::chat_timer(o.m(), o.layout(), o.keys(), kNobody, 0)), "not_in_chat_yet"});
    return seen;
  };
  out["strict_set"] = [](Device&) {
    Seen seen;
    Online o;
    int rechecks = 0;
    seen.push_back({answer_of(mc::strict_set(o.m(), o.layout(), o.keys(), true, [&rechecks] { ++rechecks; })), "null"});
    EXPECT_EQ(rechecks, 1);
    return seen;
  };
  // The group commands open the crypto store: a real one, started on first open.
  out["group_of"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    std::filesystem::remove(d.layout.core() / "melvok-crypto.db");
    const std::vector<std::string> users{"11111111-0000-4000-8000-000000000002"};
    seen.push_back({answer_of(mc::group_of(d.messenger, d.layout, d.keys, users)), "null"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::group_of(d.messenger, d.layout, d.keys, users)), "the sealed data is damaged"});
    return seen;
  };
  out["group_make"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    std::filesystem::remove(d.layout.core() / "melvok-crypto.db");
    const std::vector<std::string> own{"00000000-0000-4000-8000-00000000000a", "x"};
    seen.push_back({answer_of(mc::group_make(d.messenger, d.layout, d.keys, own, "Crew")), "pick_people"});
    d.unsealed_bytes();
    const std::vector<std::string> users{"11111111-0000-4000-8000-000000000002"};
    seen.push_back({answer_of(mc::group_make(d.messenger, d.layout, d.keys, users, "Crew")), "the sealed data is damaged"});
    return seen;
  };
  // Adding to a group this device made, of people on simulated phones (key packages waiting)
  // and one whose device has none.
  out["group_add"] = [](Device&) {
    Seen seen;
    Online o;
    auto person = [](const std::string& name) {
      return service().control("POST", "/_test/sim/accounts", {{"displayName", name}})["userId"].get<std::string>();
    };
    const std::string pat = person("Pat");
    const std::string quin = person("Quin");
    const std::string kim =
        service().control("POST", "/_test/accounts", {{"displayName", "Kim"}, {"device", {{"name", "Phone"}}}})["userId"];
    auto made = mc::group_make(o.m(), o.layout(), o.keys(), std::vector<std::string>{pat}, "Crew");
    if (!made) {
      ADD_FAILURE() << made.error();
      return seen;
    }
    const std::string group = (*made)["id"].get<std::string>();
    mc::GroupCtx g{o.m(), o.layout(), o.keys(), {}};
    auto add = [&](const std::string& chat, const std::vector<std::string>& users) {
      return answer_of(mc::group_add(g, chat, users));
    };
    seen.push_back({add(group, {quin}), "null"});
    seen.push_back({add(group, {"x"}), "pick_people"});
    seen.push_back({add(kNobody, {quin}), "not_in_chat_yet"});
    seen.push_back({add(group, {kNobody}), "member_not_found"});
    seen.push_back({add(group, {kim}), "left_out"});
    service().control("POST", "/_test/conversations/" + group + "/permissions", {{"permissions", json::object()}, {"capMax", 3}});
    seen.push_back({add(group, {kim}), "group_full *"});
    md::chat::History h = o.device->history();
    for (json& chat : h["conversations"]) {
      if (chat["id"] == group) chat["closedAt"] = 5;
    }
    o.device->save(h);
    seen.push_back({add(group, {kim}), "chat_closed"});
    o.spoil();
    seen.push_back({add(group, {kim}), "the sealed data is damaged"});
    return seen;
  };
  // The group commands on a device whose crypto store opens, with no service to reach.
  out["group_leave"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    std::filesystem::remove(d.layout.core() / "melvok-crypto.db");
    md::service::test_hooks::set_api_base("https://127.0.0.1:9");
    const std::string group = "11111111-0000-4000-8000-000000000002";
    d.save(json{{"conversations", json::array({{{"id", group}, {"kind", "group"}, {"closedAt", 5}}})}});
    seen.push_back({answer_of(mc::group_leave(d.messenger, d.layout, d.keys, group)), "null"});
    seen.push_back({answer_of(mc::group_leave(d.messenger, d.layout, d.keys, group)), "not_a_group"});
    d.save(json{{"conversations", json::array({{{"id", group}, {"kind", "group"}}})}});
    seen.push_back({answer_of(mc::group_leave(d.messenger, d.layout, d.keys, group)),
                    "transport:no connection to the server: *"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::group_leave(d.messenger, d.layout, d.keys, group)), "the sealed data is damaged"});
    // Back to the development service the later cases ask.
    service().use();
    return seen;
  };
  out["group_gone_remove"] = [](Device& d) {
    std::vector<std::pair<Answer, std::string>> seen;
    std::filesystem::remove(d.layout.core() / "melvok-crypto.db");
    const std::string group = "11111111-0000-4000-8000-000000000003";
    d.save(json{{"conversations", json::array({{{"id", group}, {"kind", "group"}, {"goneAt", 5}}})}});
    seen.push_back({answer_of(mc::group_gone_remove(d.messenger, d.layout, d.keys, group)), "null"});
    seen.push_back({answer_of(mc::group_gone_remove(d.messenger, d.layout, d.keys, group)), "gone"});
    d.unsealed_bytes();
    seen.push_back({answer_of(mc::group_gone_remove(d.messenger, d.layout, d.keys, group)), "the sealed data is damaged"});
    return seen;
  };
  // The group changes against the service, on a group this account made with another.
  out["group_admin"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string group = o.group_with_other();
    auto g = o.group_ctx();
    seen.push_back({answer_of(mc::group_admin(g, group, o.me(), false)), "last_admin"});
    seen.push_back({answer_of(mc::group_admin(g, group, o.other_user, true)), "null"});
    seen.push_back({answer_of(mc::group_admin(g, group, kMalformed, true)), "no_such_person"});
    seen.push_back({answer_of(mc::group_admin(g, kNobody, o.other_user, true)), "not_in_chat_yet"});
    seen.push_back({answer_of(mc::group_admin(g, kMalformed, o.other_user, true)), "not_in_chat_yet"});
    // Already an admin in the rules: only the service's role is asked for.
    service().script({{"path", "/api/v1/conversations/" + group + "/members/" + o.other_user + "/role"},
                      {"method", "PUT"}, {"status", 500}, {"bodyText", ""}});
    seen.push_back({answer_of(mc::group_admin(g, group, o.other_user, true)), "not_done"});
    service().script({{"path", "/api/v1/conversations/" + group + "/mls/commit"}, {"status", 500}, {"bodyText", ""}});
    seen.push_back({answer_of(mc::group_admin(g, group, o.other_user, false)), "the server did not take the change (*"});
    // The group moved on at every attempt.
    service().script({{"path", "/api/v1/conversations/" + group + "/mls/commit"}, {"status", 409}, {"times", kAttempts},
                      {"bodyText", ""}});
    seen.push_back({answer_of(mc::group_admin(g, group, o.other_user, false)), "try_again"});
    service().script({{"path", "/api/v1/conversations/" + group + "/mls/commit"}, {"status", 409}, {"times", kAttempts},
                      {"body", {{"code", "off_line"}}}});
    seen.push_back({answer_of(mc::group_admin(g, group, o.other_user, false)), "off_line"});
    o.service_role(group, "member");
    seen.push_back({answer_of(mc::group_admin(g, group, o.other_user, true)), "admin_only"});
    o.record_put({{"id", group}, {"closedAt", 5}});
    seen.push_back({answer_of(mc::group_admin(g, group, o.other_user, false)), "chat_closed"});
    return seen;
  };
  out["group_remove"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string group = o.group_with_other();
    auto g = o.group_ctx();
    seen.push_back({answer_of(mc::group_remove(g, group, kMalformed)), "no_such_person"});
    seen.push_back({answer_of(mc::group_remove(g, group, o.me())), "leave_instead"});
    seen.push_back({answer_of(mc::group_remove(g, kNobody, o.other_user)), "not_in_chat_yet"});
    seen.push_back({answer_of(mc::group_remove(g, group, kNobody)), "member_not_found"});
    service().script({{"path", "/api/v1/conversations/" + group + "/members/" + o.other_user},
                      {"method", "DELETE"}, {"status", 500}, {"bodyText", ""}});
    seen.push_back({answer_of(mc::group_remove(g, group, o.other_user)), "not_done"});
    o.service_role(group, "member");
    seen.push_back({answer_of(mc::group_remove(g, group, o.other_user)), "admin_only"});
    o.service_role(group, "admin");
    seen.push_back({answer_of(mc::group_remove(g, group, o.other_user)), "null"});
    o.record_put({{"id", group}, {"closedAt", 5}});
    seen.push_back({answer_of(mc::group_remove(g, group, o.other_user)), "chat_closed"});
    return seen;
  };
  out["group_rename"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string group = o.group_with_other();
    auto g = o.group_ctx();
    seen.push_back({answer_of(mc::group_rename(g, group, "  Band  ")), "null"});
    const json renamed = o.device->history();
    EXPECT_EQ(md::chat::chat_record(renamed, group)->value("title", ""), "Band");
    seen.push_back({answer_of(mc::group_rename(g, group, " \t ")), "no_name"});
    seen.push_back({answer_of(mc::group_rename(g, kMalformed, "Band")), "admin_only"});
    seen.push_back({answer_of(mc::group_rename(g, kNobody, "Band")), "admin_only"});
    // Known to the service, where everyone may change its info, not to this device's crypto store.
    const std::string other_group = o.conversation_with_other("group");
    service().control("POST", "/_test/conversations/" + other_group + "/permissions", {{"permissions", {{"info", "all"}}}});
    seen.push_back({answer_of(mc::group_rename(g, other_group, "Band")), "not_in_chat_yet"});
    seen.push_back({answer_of(mc::group_rename(g, o.self, "Band")), "not_a_group"});
    o.record_put({{"id", group}, {"closedAt", 5}});
    seen.push_back({answer_of(mc::group_rename(g, group, "Band")), "chat_closed"});
    return seen;
  };
  out["group_close"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string group = o.group_with_other();
    seen.push_back({answer_of(mc::group_close(o.m(), o.layout(), o.keys(), kMalformed)), "not_a_group"});
    seen.push_back({answer_of(mc::group_close(o.m(), o.layout(), o.keys(), o.self)), "not_a_group"});
    const std::string other_group = o.conversation_with_other("group");
    o.record_put({{"id", other_group}, {"kind", "group"}});
    seen.push_back({answer_of(mc::group_close(o.m(), o.layout(), o.keys(), other_group)), "not_in_chat_yet"});
    service().script({{"path", "/api/v1/conversations/" + group + "/mls/close"}, {"status", 500}, {"bodyText", ""}});
    seen.push_back({answer_of(mc::group_close(o.m(), o.layout(), o.keys(), group)), "not_done"});
    o.service_role(group, "member");
    seen.push_back({answer_of(mc::group_close(o.m(), o.layout(), o.keys(), group)), "admin_only"});
    o.service_role(group, "admin");
    seen.push_back({answer_of(mc::group_close(o.m(), o.layout(), o.keys(), group)), "null"});
    const json closed = o.device->history();
    EXPECT_EQ(md::chat::chat_record(closed, group), nullptr);
    o.record_put({{"id", other_group}, {"closedAt", 5}});
    seen.push_back({answer_of(mc::group_close(o.m(), o.layout(), o.keys(), other_group)), "group_closed"});
    return seen;
  };
  out["group_gone_report"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string group = o.conversation_with_other("group");
    o.record_put({{"id", group}, {"kind", "group"}, {"closedAt", 5}, {"goneAt", 5}, {"goneBy", o.other_user}});
    auto report = [&o](const std::string& id, const std::string& reason) {
      return answer_of(mc::group_gone_report(o.m(), o.layout(), o.keys(), id, reason, "they shouted"));
    };
    seen.push_back({report(group, "spam"), "null"});
    seen.push_back({report(group, "boring"), "not_done"});
    seen.push_back({report(kMalformed, "spam"), "not_done"});
    seen.push_back({report(kNobody, "spam"), "gone"});
    service().script({{"path", "/api/v1/reports"}, {"status", 429}, {"bodyText", ""}});
    seen.push_back({report(group, "abuse"), "rate_limited"});
    service().script({{"path", "/api/v1/reports"}, {"status", 500}, {"bodyText", ""}});
    seen.push_back({report(group, "abuse"), "not_done"});
    return seen;
  };
  out["group_info"] = [](Device&) {
    Seen seen;
    Online o;
    const std::string group = o.group_with_other();
    seen.push_back({answer_of(mc::group_info(o.m(), o.layout(), o.keys(), group)), "{\"id\":*"});
    seen.push_back({answer_of(mc::group_info(o.m(), o.layout(), o.keys(), kMalformed)), "gone"});
    seen.push_back({answer_of(mc::group_info(o.m(), o.layout(), o.keys(), kNobody)), "not_a_member"});
    service().script({{"path", "/api/v1/conversations/" + group}, {"method", "GET"}, {"status", 500}, {"bodyText", ""}});
    seen.push_back({answer_of(mc::group_info(o.m(), o.layout(), o.keys(), group)), "the server did not answer (*"});
    return seen;
  };
  return out;
}

TEST(ConversationReplies, EveryAnswerIsListedAndEveryListedAnswerHappens) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/replies-conversations.json");
  const json file = json::parse(in);
  auto clock = std::make_shared<md::ManualClock>();
  md::set_clock(clock);
  const auto table = cases();
  for (const auto& [command, listed] : file.at("commands").items()) {
    SCOPED_TRACE(command);
    auto it = table.find(command);
    ASSERT_NE(it, table.end()) << "the file lists " << command << ", which has no cases here";
    Device device;
    md::testing::replies_check(file, listed, it->second(device));
  }
  md::set_clock(nullptr);
}

}  // namespace
