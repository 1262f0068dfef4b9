// Linking this computer to a simulated phone and handing the history over to a new device of
// the account, end to end: whole program backends of the instance rig (their commands through
// the real gate and dispatcher, the desktop's real keyring), the development service and its
// simulated devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sodium.h>

#include "base/secrets.hpp"
#include "chat/own_sync/vault_key.hpp"
#include "desktop/notification_server.hpp"
#include "link/link_flow.hpp"
#include "link/link_ports.hpp"
#include "link/link_text.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "lock/lock.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/crypto.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "people/qr/qr.hpp"
#include "people/qr_picture.hpp"
#include "service/devservice_process.hpp"
#include "service/rest.hpp"
#include "shell/app.hpp"
#include "support/instance_rig.hpp"

namespace melvok_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kNotMadeByScanner = "refused: the link payload was not made by the device that scanned the code";

// The keys of the keeping device's own sync that a handed-over history does not bring.
const char* const kSyncBookkeeping[] = {"reconcileTodo", "snapshotOwed",   "snapshotTries", "snapshotNextAt",
                                        "snapshotWaits", "snapshotSince", "kpFull",        "outbox"};

struct SimPerson {
  std::string user;
  std::string device;
};

SimPerson sim_person(Rig& rig, const std::string& name) {
  const json made = rig.service().control("POST", "/_test/sim/accounts", {{"displayName", name}});
  return {made["userId"], made["deviceId"]};
}

json sim_history(Rig& rig, const std::string& device) {
  return rig.service().control("GET", "/_test/sim/" + device + "/history");
}

// A control call that may be refused: its status and body.
std::pair<int, json> control_raw(Rig& rig, const std::string& method, const std::string& path, const json& body) {
  service::HttpRequest request;
  request.method = method;
  request.url = rig.service().origin() + path;
  request.body = body.dump();
  request.headers.push_back({"content-type", "application/json"});
  auto answer = service::api_agent()->send(request);
  if (!answer) return {0, json()};
  return {answer->status, json::parse(answer->body, nullptr, false)};
}

// The entry of the instance's keyring context: none when absent.
std::optional<std::string> entry(Instance& instance, const char* name) {
  auto keys = instance.keys();
  auto got = keys.get(keys.context, name);
  if (!got) {
    ADD_FAILURE() << "keyring read of " << name << ": " << got.error();
    return std::nullopt;
  }
  return *got;
}

// Nothing of a link in the instance: no storage key, no session, no crypto store, no history.
void expect_nothing_written(Instance& instance) {
  EXPECT_EQ(entry(instance, kEntryStorageKey), std::nullopt);
  EXPECT_EQ(entry(instance, kEntrySession), std::nullopt);
  EXPECT_FALSE(fs::exists(instance.layout().core()));
  EXPECT_FALSE(fs::exists(instance.layout().history()));
}

// The instance's History as its data folder holds it.
json instance_history(Instance& instance) {
  auto messenger = instance.state<messages::Messenger>();
  auto held = messages::messenger_lock(*messenger);
  auto loaded = messages::history_load(instance.layout(), instance.keys());
  if (!loaded) {
    ADD_FAILURE() << "history_load: " << loaded.error();
    return json();
  }
  return *loaded;
}

// link_start, and the code of its rows read off a grey picture of them, as a camera would.
std::string link_start_qr(Instance& instance) {
  const Outcome started = instance.call("link_start");
  if (!started.ok()) {
    ADD_FAILURE() << "link_start: " << started.body;
    return "";
  }
  const json answer = started.value();
  people::QrRows rows;
  for (const auto& row : answer["rows"]) rows.push_back(row.get<std::string>());
  const melvok_test::GreyPicture picture = melvok_test::qr_picture(rows, 4);
  auto text = people::qr_read_luma(picture.width, picture.height, picture.luma);
  if (!text) ADD_FAILURE() << "the rows of link_start do not read";
  return text.value_or("");
}

// link_poll until its state is no longer "waiting" or "scanned".
json poll_settled(Instance& instance) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const Outcome polled = instance.call("link_poll");
    if (!polled.ok()) return json{{"error", polled.error()}};
    const json state = polled.value();
    const std::string word = state.value("state", "");
    if ((word != "waiting" && word != "scanned") || std::chrono::steady_clock::now() > until) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A vault of the account with a fresh key: the body for POST /_test/vault and the key.
struct SimVault {
  json body;
  std::string key;
};
SimVault vault_for(const std::string& user, const std::string& id) {
  std::vector<std::uint8_t> key(32);
  randombytes_buf(key.data(), key.size());
  auto key_id = melvok_crypto::vault_key_id(melvok_crypto::ByteView(key.data(), key.size()));
  EXPECT_TRUE(key_id);
  const std::string key_text = link::base64_text(key);
  return {json{{"userId", user}, {"id", id}, {"keyId", key_id ? *key_id : std::string()}, {"leftAt", nullptr}, {"key", key_text}},
          key_text};
}

TEST(LinkEndToEnd, ThePhoneLinksThisComputerWithItsSessionIdentityHistoryKeyPackagesAndVaultKey) {
  Rig rig;
  const SimPerson sam = sim_person(rig, "Sam");
  const SimPerson ada = sim_person(rig, "Ada");
  rig.service().control("POST", "/_test/sim/" + sam.device + "/chats", {{"kind", "direct"}, {"memberIds", {ada.user}}});
  rig.service().control("POST", "/_test/sim/" + sam.device + "/send", {{"chat", "self"}, {"text", "a note to self"}});
  const SimVault vault = vault_for(sam.user, "vvvvvvvvvvvvvvvvvvvvvv");
  rig.service().control("POST", "/_test/vault", vault.body);

  // No live line or rounds: what linking left is looked at before any round takes it.
  Instance& desk = rig.add("desk", InstanceOptions{.live = false});
  const std::string qr = link_start_qr(desk);
  ASSERT_FALSE(qr.empty());
  const Outcome before = desk.call("link_poll");
  ASSERT_TRUE(before.ok()) << before.body;
  EXPECT_EQ(before.value()["state"], "waiting");
  EXPECT_TRUE(before.value()["code"].is_null());
  ASSERT_TRUE(desk.call("link_cancel").ok());

  auto linked = rig.link_to_phone(desk, sam.device);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->confirmed, (json{{"vault", nullptr}}));
  EXPECT_EQ(desk.call("link_poll").error(), "no_link") << "the request is gone once confirmed";

  auto storage_key = entry(desk, kEntryStorageKey);
  ASSERT_TRUE(storage_key);
  EXPECT_EQ(storage_key->size(), 64u);
  EXPECT_EQ(storage_key->find_first_not_of("0123456789abcdef"), std::string::npos) << *storage_key;
  auto session_text = entry(desk, kEntrySession);
  ASSERT_TRUE(session_text);
  auto session = service::session_load(desk.keys());
  ASSERT_TRUE(session && *session);
  EXPECT_EQ((*session)->user_id, sam.user);
  EXPECT_NE((*session)->device_id, sam.device);

  // The phone's History without its own sync's bookkeeping, every chat to be reconciled.
  json expected = sim_history(rig, sam.device);
  for (const char* key : kSyncBookkeeping) expected.erase(key);
  std::set<std::string> chats;
  for (const json& c : expected["conversations"]) chats.insert(c["id"].get<std::string>());
  const json got = instance_history(desk);
  ASSERT_TRUE(got.is_object());
  std::set<std::string> todo;
  for (const json& id : got["reconcileTodo"]) todo.insert(id.get<std::string>());
  EXPECT_EQ(todo, chats);
  EXPECT_EQ(chats.size(), 2u) << "the self chat and the chat with Ada";
  json without_todo = got;
  without_todo.erase("reconcileTodo");
  EXPECT_EQ(without_todo, expected);

  // Five key packages and the last-resort one, under the new device's session (the service
  // counts the five: a last-resort package is never used up).
  auto count = service::api_call(desk.layout().root(), desk.keys(), "GET", "/mls/key-packages/count");
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(count->status, 200);
  EXPECT_EQ(count->body["count"], 5) << count->body.dump();

  auto stored_vault = chat::vault_key_read(desk.keys());
  ASSERT_TRUE(stored_vault);
  EXPECT_EQ(stored_vault->id, "vvvvvvvvvvvvvvvvvvvvvv");
  EXPECT_EQ(link::base64_text(std::vector<std::uint8_t>(stored_vault->key.begin(), stored_vault->key.end())), vault.key);

  // The phone brings the new device into the self chat first; its Welcome joins with the
  // crypto store linking made, which only works with the phone's identity imported.
  rig.service().control("POST", "/_test/sim/" + sam.device + "/step", json::object());
  const json queue = rig.service().control("GET", "/_test/envelopes?deviceId=" + (*session)->device_id)["envelopes"];
  ASSERT_FALSE(queue.empty());
  EXPECT_EQ(queue[0]["kind"], "welcome");
  std::string self_chat;
  for (const json& c : expected["conversations"]) {
    if (c.value("kind", "") == "self") self_chat = c["id"];
  }
  auto messenger = desk.state<messages::Messenger>();
  auto held = messages::messenger_lock(*messenger);
  auto opened = messages::crypto_open(held, desk.layout(), desk.keys());
  ASSERT_TRUE(opened) << opened.error();
  auto welcome = link::base64_read(queue[0]["payload"].get<std::string>());
  ASSERT_TRUE(welcome);
  auto joined = melvok_crypto::group_join(opened->crypto, melvok_crypto::ByteView(welcome->data(), welcome->size()));
  ASSERT_TRUE(joined) << melvok_crypto::crypto_error_text(joined.error());
  EXPECT_EQ(*joined, self_chat);
}

TEST(LinkEndToEnd, APayloadThatFailsItsChecksIsRefusedAndNothingIsWritten) {
  Rig rig;
  const SimPerson sam = sim_person(rig, "Sam");
  struct Case {
    const char* fault;
    const char* poll_why;  // the failure link_poll shows, or "" when it gets to "ready"
  };
  for (const Case c : {Case{"wrong_secret", kNotMadeByScanner}, Case{"tamper", kNotMadeByScanner}, Case{"other_identity", ""}}) {
    SCOPED_TRACE(c.fault);
    Instance& desk = rig.add(std::string("desk-") + c.fault, InstanceOptions{.live = false});
    const std::string qr = link_start_qr(desk);
    ASSERT_FALSE(qr.empty());
    const json scanned = rig.service().control("POST", "/_test/sim/" + sam.device + "/scan", {{"qr", qr}, {"fault", c.fault}});
    ASSERT_TRUE(scanned.contains("digits")) << scanned.dump();
    const json state = poll_settled(desk);
    if (*c.poll_why != '\0') {
      EXPECT_EQ(state["state"], "failed") << state.dump();
      EXPECT_EQ(state["why"], c.poll_why);
      EXPECT_TRUE(state["code"].is_null()) << "the phone shows " << scanned["digits"] << ", this computer none";
      EXPECT_EQ(desk.call("link_confirm").error(), "no_link");
    } else {
      EXPECT_EQ(state["state"], "ready") << state.dump();
      EXPECT_EQ(state["code"], scanned["digits"]);
      EXPECT_EQ(desk.call("link_confirm", "{}", std::chrono::seconds(60)).error(), "link_refused");
    }
    expect_nothing_written(desk);
    EXPECT_EQ(entry(desk, kEntryVaultKey), std::nullopt);
    rig.remove(desk);
  }
}

TEST(LinkEndToEnd, ACancelledRequestCannotBeScannedAndAnExpiredOneSaysSo) {
  Rig rig;
  const SimPerson sam = sim_person(rig, "Sam");
  Instance& desk = rig.add("desk", InstanceOptions{.live = false});

  const std::string qr = link_start_qr(desk);
  ASSERT_FALSE(qr.empty());
  ASSERT_TRUE(desk.call("link_cancel").ok());
  const auto [status, body] = control_raw(rig, "POST", "/_test/sim/" + sam.device + "/scan", {{"qr", qr}});
  EXPECT_EQ(status, 404) << body.dump();
  EXPECT_EQ(body.value("code", ""), "link_gone");
  EXPECT_EQ(desk.call("link_poll").error(), "no_link");
  EXPECT_TRUE(desk.call("link_cancel").ok()) << "nothing pending is no error";

  // The service's clock past the request's ten minutes: the request is over, whatever the
  // program's own clock says.
  ASSERT_FALSE(link_start_qr(desk).empty());
  rig.service().control("POST", "/_test/clock", {{"advanceMs", 601000}});
  const Outcome expired = desk.call("link_poll");
  ASSERT_TRUE(expired.ok()) << expired.body;
  EXPECT_EQ(expired.value()["state"], "expired");
  expect_nothing_written(desk);
}

// The person's proof: the desktop's own first form over the instance's app lock until the
// test lets it pass (this build cannot check a lock code, so no real proof ever passes).
struct ProofDouble {
  std::atomic<bool> passes{false};
  std::atomic<int> asked{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::weak_ptr<lock::Lock> lock;  // the current backend's
  bool hold = false;  // a passing proof waits until this is cleared, as a person takes a while
};

// What the live line's hand-over notice was called with.
struct NoticeRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> calls;
};

shell::App& unbuilt_app() {
  // An application object that is never built: its events reach no window, its notices go
  // to the desktop's notification service. Kept for the process: posted jobs refer to it.
  static shell::App* const app = new shell::App(shell::AppContext{}, {"melvok"});
  return *app;
}

TEST(LinkEndToEnd, TheHistoryIsHandedOverToANewDeviceOfTheAccountAfterTheProof) {
  NotificationServer& notices = NotificationServer::get();
  Rig rig;
  const SimPerson sam = sim_person(rig, "Sam");
    rig.service().control("POST", "/_test/sim/" + sam.device + "/send", {{"chat", "self"}, {"text", "a note to self"}});

  auto proof = std::make_shared<ProofDouble>();
  auto record = std::make_shared<NoticeRecord>();
  InstanceOptions options;
  options.ports_adjust = [proof, record](Ports& ports) {
    auto first = link::lock_prove_first([proof] {
      std::lock_guard guard(proof->mutex);
      return proof->lock.lock();
    });
    ports.link.lock_prove = [proof, first](const std::string& code) -> Status {
      ++proof->asked;
      if (!proof->passes.load()) return first(code);
      std::unique_lock lock(proof->mutex);
      proof->changed.wait(lock, [&] { return !proof->hold; });
      return {};
    };
    auto shown = link::link_waiting_show(unbuilt_app(), {});
    ports.link_notice = [record, shown](const std::string& name, const std::string& platform) {
      {
        std::lock_guard guard(record->mutex);
        record->calls.emplace_back(name, platform);
      }
      record->changed.notify_all();
      shown(name, platform);
    };
  };
  Instance& desk = rig.add("desk", options);
  ASSERT_TRUE(rig.link_to_phone(desk, sam.device));
  // The live line started before there was a session: it starts again with one.
  desk.restart();
  {
    std::lock_guard guard(proof->mutex);
    proof->lock = desk.state<lock::Lock>();
  }
  auto live = desk.state<live::Live>();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!live->line_up.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(live->line_up.load()) << "the live line did not come up";

  const std::string tablet =
      rig.service().control("POST", "/_test/sim/devices", {{"userId", sam.user}, {"name", "Tablet"}})["deviceId"];
  const json asked = rig.service().control("POST", "/_test/sim/" + tablet + "/handover",
                                           {{"name", "Sam's <Tablet>"}, {"platform", "Android"}});
  const std::string handover_path = "/_test/sim/" + tablet + "/handover";

  // The live line's "link" frame reaches the notice once, with the tidied name and the word.
  {
    std::unique_lock lock(record->mutex);
    ASSERT_TRUE(record->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !record->calls.empty(); }));
    EXPECT_EQ(record->calls.size(), 1u);
    EXPECT_EQ(record->calls[0], (std::pair<std::string, std::string>("Sam's <Tablet>", "android")));
  }
  EXPECT_TRUE(notices.wait_for([](const std::vector<NotificationCall>& calls) {
    for (const auto& c : calls) {
      if (c.member == "Notify" && c.summary == "A phone is waiting for your chats" && c.body == "Sam's &lt;Tablet&gt;") return true;
    }
    return false;
  })) << "the desktop notice of the waiting device";

  // The code read off a picture of the new device's screen.
  auto rows = people::qr_rows(asked["qr"].get<std::string>());
  ASSERT_TRUE(rows);
  const melvok_test::GreyPicture picture = melvok_test::qr_picture(*rows, 4);
  const json picture_args{{"width", picture.width},
                          {"height", picture.height},
                          {"luma", link::base64_text(picture.luma)}};
  const Outcome read = desk.call("link_ref_read", picture_args.dump());
  ASSERT_TRUE(read.ok()) << read.body;
  EXPECT_EQ(read.value()["found"], "link");
  const std::string uri = read.value().value("uri", "");
  EXPECT_EQ(uri, asked["qr"]);
  const json uri_args{{"uri", uri}};
  const Outcome described = desk.call("link_describe", uri_args.dump());
  ASSERT_TRUE(described.ok()) << described.body;
  EXPECT_EQ(described.value()["name"], "Sam's <Tablet>");
  EXPECT_EQ(described.value()["platform"], "android");
  EXPECT_GT(described.value()["expires_at"].get<std::int64_t>(), 1'700'000'000'000);

  const json send_args{{"uri", uri}, {"code", ""}};
  EXPECT_EQ(desk.call("link_send", send_args.dump()).error(), "lock_needed");
  EXPECT_EQ(desk.call("link_send_status").value()["stage"], "failed");

  // Cancelled while the person is still proving: the proof passes, but the device gets nothing.
  proof->passes = true;
  {
    std::lock_guard guard(proof->mutex);
    proof->hold = true;
  }
  auto sending = desk.send("link_send", send_args.dump());
  const auto proving_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (desk.call("link_send_status").value()["stage"] != "proving" && std::chrono::steady_clock::now() < proving_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(desk.call("link_send_cancel").ok());
  EXPECT_EQ(desk.call("link_send_status").value()["stage"], "cancelled");
  {
    std::lock_guard guard(proof->mutex);
    proof->hold = false;
  }
  proof->changed.notify_all();
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Outcome sent = sending.get();
  EXPECT_TRUE(sent.ok()) << sent.body;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(desk.call("link_send_status").value()["stage"], "cancelled");
  const json after_cancel = rig.service().control("GET", handover_path);
  EXPECT_NE(after_cancel["state"], "opened") << after_cancel.dump().substr(0, 200);

  // Sent again, to the end.
  const Outcome again = desk.call("link_send", send_args.dump());
  ASSERT_TRUE(again.ok()) << again.body;
  json status;
  const auto send_until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    status = desk.call("link_send_status").value();
    const std::string stage = status.value("stage", "");
    if (stage == "done" || stage == "failed" || std::chrono::steady_clock::now() > send_until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(status["stage"], "done") << status.dump();
  EXPECT_EQ(status["done"], status["total"]);
  EXPECT_GT(status["total"].get<std::uint64_t>(), 0u);
  const std::string code = status["code"];
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  const json opened = rig.service().control("GET", handover_path);
  ASSERT_EQ(opened["state"], "opened") << opened.value("why", "");
  EXPECT_EQ(opened["digits"], code) << "both devices show the same six digits";
  EXPECT_EQ(opened["history"], instance_history(desk));

  // A cancel once it is done changes nothing: the history has left.
  ASSERT_TRUE(desk.call("link_send_cancel").ok());
  EXPECT_EQ(desk.call("link_send_status").value()["stage"], "done");
  EXPECT_EQ(proof->asked.load(), 3);
}

TEST(LinkEndToEnd, TheBackupStateFollowsTheServiceVaultAndItsKeepSteps) {
  NotificationServer& notices = NotificationServer::get();
  Rig rig;
  const SimPerson sam = sim_person(rig, "Sam");
  Instance& desk = rig.add("desk", InstanceOptions{.live = false});
  ASSERT_TRUE(rig.link_to_phone(desk, sam.device));

  auto storage = [&] {
    const Outcome got = desk.call("storage_state");
    EXPECT_TRUE(got.ok()) << got.body;
    return got.ok() ? got.value() : json();
  };
  EXPECT_EQ(storage(), (json{{"vault", false}, {"key", "none"}, {"keep_step", 0}, {"erase_at", nullptr}}));
  EXPECT_EQ(desk.call("backup_keep").error(), "no_vault");

  // Linked again with the account's vault: the key it brought matches.
  const SimVault vault = vault_for(sam.user, "vvvvvvvvvvvvvvvvvvvvvv");
  rig.service().control("POST", "/_test/vault", vault.body);
  rig.remove(desk);
  Instance& again = rig.add("again", InstanceOptions{.live = false});
  ASSERT_TRUE(rig.link_to_phone(again, sam.device));
  auto state = [&] {
    const Outcome got = again.call("storage_state");
    EXPECT_TRUE(got.ok()) << got.body;
    return got.ok() ? got.value() : json();
  };
  EXPECT_EQ(state(), (json{{"vault", true}, {"key", "match"}, {"keep_step", 0}, {"erase_at", nullptr}}));

  // The service's keep steps, and the keep that resets them.
  rig.service().control("POST", "/_test/vault", {{"userId", sam.user}, {"keep", {{"step", 7}, {"eraseAt", "2027-01-07T00:00:00Z"}}}});
  json seven = state();
  EXPECT_EQ(seven["keep_step"], 7);
  EXPECT_EQ(seven["erase_at"], 1'799'280'000'000);
  const Outcome kept = again.call("backup_keep");
  ASSERT_TRUE(kept.ok()) << kept.body;
  EXPECT_TRUE(kept.value().is_null());
  EXPECT_EQ(state(), (json{{"vault", true}, {"key", "match"}, {"keep_step", 0}, {"erase_at", nullptr}}));

  // The argument is a record that holds the step.
  const Outcome seen = again.call("backup_keep_seen", R"({"step": {"step": 7}})");
  ASSERT_TRUE(seen.ok()) << seen.body;
  EXPECT_TRUE(seen.value().is_null());
  const json on_service = rig.service().control("GET", "/_test/vault?userId=" + sam.user);
  EXPECT_EQ(on_service["keep"]["seen"], 7);
  for (const char* bad : {R"({"step": {"step": 5}})", R"({"step": {"step": 0}})", R"({"step": {"step": "7"}})",
                          R"({"step": {}})"}) {
    EXPECT_EQ(again.call("backup_keep_seen", bad).error(), "bad_step") << bad;
  }

  // Another vault (a new key on the service): the stored key is no longer its key.
  rig.service().control("POST", "/_test/vault", vault_for(sam.user, "wwwwwwwwwwwwwwwwwwwwww").body);
  EXPECT_EQ(state()["key"], "other");

  // One notice per step and process, however often the page asks.
  const auto seven_days = [](const std::vector<NotificationCall>& calls) {
    std::size_t n = 0;
    for (const auto& c : calls) {
      if (c.member == "Notify" && c.summary == "Melvok" &&
          c.body == "Your chats backup will be erased in 7 days unless it is updated. Open Melvok to keep it.") {
        ++n;
      }
    }
    return n;
  };
  for (int i = 0; i < 2; ++i) {
    const Outcome shown = again.call("backup_keep_shown", R"({"notice": 7})");
    ASSERT_TRUE(shown.ok()) << shown.body;
    EXPECT_TRUE(shown.value().is_null());
  }
  EXPECT_TRUE(again.call("backup_keep_shown", R"({"notice": 5})").ok());
  ASSERT_TRUE(notices.wait_for([&](const auto& calls) { return seven_days(calls) >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(seven_days(notices.calls()), 1u);
  // Other programs of the test desktop may notify meanwhile: only the backup notices count.
  for (const auto& c : notices.calls()) {
    if (c.body.find("backup") != std::string::npos) {
      EXPECT_EQ(c.summary, "Melvok") << c.body;
    }
  }
}

}  // namespace
}  // namespace melvok_desktop::testing
