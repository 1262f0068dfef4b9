// A sync round killed at any moment loses and doubles nothing: a program running rounds over a
// thousand queued envelopes is killed with SIGKILL at random moments, many times, then run to
// its end; every message is then filed exactly once, the crypto store opens and the queue is
// empty. The computer is the second device of Sam's account; Sam's phone writes in the self
// chat and Ada in a chat of two and a group, all with real MLS against the development service.
// A third device of Sam's gets the same thousand envelopes and is run once without a kill, to
// learn how long a whole run takes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "messages/sync_round.hpp"
#include "own_device.hpp"

extern char** environ;

using namespace posting_test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 1000;
constexpr int kKills = 30;
const std::string kStorageKey(64, 'c');  // the key OwnDevice stores

class RoundCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Phone"}}}});
    self_ = account["selfConversationId"];
    phone_ = std::make_unique<OwnDevice>(service_, account);
    for (const char* name : {"Laptop", "Desk"}) {
      json device = service_.control("POST", "/_test/devices", {{"userId", account["userId"]}, {"name", name}});
      device["userId"] = account["userId"];
      auto own = std::make_unique<OwnDevice>(service_, device);
      ok(mc::identity_import(own->crypto(), ok(mc::identity_export(phone_->crypto()), "export")), "import");
      auto packages = ok(mc::key_packages_make(own->crypto(), 4, false), "packages");
      json list = json::array();
      for (const auto& p : packages) list.push_back(b64(p));
      json upload{{"keyPackages", list}, {"lastResort", nullptr}};
      auto uploaded = md::service::api_call(own->ctx().data_dir, own->ctx().keys, "POST", "/mls/key-packages", &upload);
      ASSERT_TRUE(uploaded && uploaded->status == 200);
      (computer_ ? desk_ : computer_) = std::move(own);
    }
    ada_.upload_key_packages(4);

    direct_ = make_chat(service_, "direct", {phone_->session().user_id, ada_.user()},
                        {{phone_->session().user_id, "admin"}, {ada_.user(), "admin"}});
    group_ = make_chat(service_, "group", {phone_->session().user_id, ada_.user()}, {{phone_->session().user_id, "admin"}});
    md::chat::History phone_history{{"conversations",
                                     {{{"id", self_}, {"kind", "self"}},
                                      {{"id", direct_}, {"kind", "direct"}, {"peerUserId", ada_.user()}},
                                      {{"id", group_}, {"kind", "group"}, {"title", "Test group"}}}}};
    phone_->save(phone_history);
    for (const std::string& chat : {self_, direct_, group_}) {
      mc::GroupState rules = admin_rules(phone_->session().user_id);
      if (chat == direct_) {
        rules.direct = true;
        rules.admins = {phone_->session().user_id, ada_.user()};
      }
      ok(mc::group_create(phone_->crypto(), chat, rules), "create");
      std::vector<std::string> must;
      if (chat == group_) must = {ada_.user()};
      ASSERT_TRUE(mm::mls_send(phone_->ctx(), phone_->crypto(), phone_->session(), phone_history, chat, must)) << chat;
    }
    for (const json& e : ada_.envelopes()) {
      if (e["kind"] == "welcome") ok(mc::group_join(ada_.crypto(), unb64(e["payload"])), "ada joins");
    }

    // Both computers take their Welcomes here, then let go of their crypto stores: from now
    // on only the child programs open them.
    for (OwnDevice* own : {computer_.get(), desk_.get()}) {
      own->save(md::chat::History{{"conversations", {{{"id", self_}, {"kind", "self"}}}}});
      mm::RoundParts parts{own->layout(), own->keys(), own->messenger_ptr()};
      auto joined = mm::sync_round(parts);
      ASSERT_TRUE(joined) << joined.error();
      ASSERT_EQ(std::set<std::string>(joined->joined.begin(), joined->joined.end()),
                (std::set<std::string>{self_, direct_, group_}));
      mm::messenger_reset(own->messenger());
    }
  }

  std::size_t queued(OwnDevice& own) {
    return service_.control("GET", "/_test/envelopes?deviceId=" + own.session().device_id)["envelopes"].size();
  }

  // Starts a program that runs rounds for `own` until its queue is drained; its lines go to
  // a log of that device.
  pid_t child_start(OwnDevice& own) {
    const std::string program = MELVOK_ROUND_LOOP_CHILD;
    std::vector<std::string> args = {program, service_.origin(), service_.ca().string(), own.layout().root().string(),
                                     *own.store().get(md::kEntrySession), kStorageKey};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = child_log_path(own).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  // Waits for the child to end by itself; its exit code, or -1 when it had to be killed.
  int child_wait(pid_t pid, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }

  std::filesystem::path child_log_path(OwnDevice& own) { return logs_.path() / (own.session().device_id + ".log"); }

  std::string child_log(OwnDevice& own) {
    std::ifstream in(child_log_path(own));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // How many times each text is filed in the device's history, read fresh from its file.
  std::map<std::string, int> filed_texts(OwnDevice& own) {
    auto loaded = mm::history_load(own.layout(), own.keys());
    if (!loaded) throw std::runtime_error("history_load: " + loaded.error());
    std::map<std::string, int> texts;
    for (const json& m : (*loaded)["messages"]) ++texts[m.value("text", "")];
    return texts;
  }

  void expect_each_once(OwnDevice& own) {
    const auto texts = filed_texts(own);
    int missing = 0, doubled = 0;
    for (int i = 0; i < kMessages; ++i) {
      auto it = texts.find("m" + std::to_string(i));
      if (it == texts.end()) {
        ++missing;
      } else if (it->second != 1) {
        ++doubled;
        ADD_FAILURE() << "m" << i << " filed " << it->second << " times";
      }
    }
    EXPECT_EQ(missing, 0) << "messages missing";
    EXPECT_EQ(doubled, 0) << "messages filed more than once";
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kMessages)) << "nothing else filed";
  }

  Service service_;
  melvok_test::TempDir logs_;
  std::string self_, direct_, group_;
  std::unique_ptr<OwnDevice> phone_;
  std::unique_ptr<OwnDevice> computer_;  // the one killed
  std::unique_ptr<OwnDevice> desk_;      // the one run once without a kill
  Device ada_{service_, "Ada"};
};

}  // namespace

TEST_F(RoundCrash, KilledRoundsFileEachMessageOnceAndDrainTheQueue) {
  // What the computers' own rounds posted to each other in the self chat comes first.
  const std::size_t before = queued(*computer_);
  const std::size_t desk_before = queued(*desk_);
  for (int i = 0; i < kMessages; ++i) {
    const json body{{"v", 1}, {"type", "text"}, {"text", "m" + std::to_string(i)}};
    if (i % 3 == 0) {
      ASSERT_TRUE(mm::message_post(phone_->ctx(), phone_->crypto(), self_, body, "msg"));
    } else {
      ASSERT_TRUE(mm::message_post(ada_.ctx(), ada_.crypto(), i % 3 == 1 ? direct_ : group_, body, "msg"));
    }
  }
  const std::size_t total = before + kMessages;
  ASSERT_EQ(queued(*computer_), total);
  ASSERT_EQ(queued(*desk_), desk_before + kMessages);

  // A whole run, undisturbed, on the other computer: how long the kills are spread over.
  const auto started = Clock::now();
  const pid_t measured = child_start(*desk_);
  ASSERT_GT(measured, 0);
  ASSERT_EQ(child_wait(measured, std::chrono::seconds(240)), 0) << child_log(*desk_);
  const double whole_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  EXPECT_EQ(queued(*desk_), 0u);
  expect_each_once(*desk_);

  std::mt19937 random(std::random_device{}());
  int kills = 0, ended_alone = 0;
  for (int k = 0; k < kKills; ++k) {
    // Spread over most of what is left of the run: a page acknowledged before a kill is not
    // fetched again, and once a run got to the end there is nothing left to kill.
    const std::size_t left = queued(*computer_);
    if (left == 0) break;
    // The first kill comes early, so that one lands midway however fast this run goes.
    const double share = k == 0 ? 0.2 : 0.6;
    const double span_ms = share * whole_ms * static_cast<double>(left) / static_cast<double>(total);
    std::uniform_real_distribution<double> pause(0, span_ms);
    const pid_t pid = child_start(*computer_);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pause(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      ++kills;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child_log(*computer_);
      ++ended_alone;
    }
  }

  // Then a clean run to the end.
  const pid_t last = child_start(*computer_);
  ASSERT_GT(last, 0);
  ASSERT_EQ(child_wait(last, std::chrono::seconds(240)), 0) << child_log(*computer_);
  const std::string log = child_log(*computer_);
  std::size_t rounds = 0;
  for (std::size_t at = log.find("acked"); at != std::string::npos; at = log.find("acked", at + 1)) ++rounds;
  // Envelopes delivered again after their keys were consumed are passed over as refused.
  std::ifstream diag(computer_->layout().root() / "diag.log");
  std::size_t refused = 0;
  for (std::string line; std::getline(diag, line);) refused += line.find("envelope_refused") != std::string::npos;
  std::printf("whole run %.0f ms; kills %d, runs that ended before their kill %d, rounds reported on the computer %zu, "
              "envelopes refused %zu\n",
              whole_ms, kills, ended_alone, rounds, refused);
  EXPECT_GE(kills, 1) << "a run was killed midway";

  expect_each_once(*computer_);
  auto fresh = std::make_shared<mm::Messenger>();
  {
    auto held = mm::messenger_lock(*fresh);
    auto opened = mm::crypto_open(held, computer_->layout(), computer_->keys());
    ASSERT_TRUE(opened) << opened.error();
    for (const std::string& chat : {self_, direct_, group_}) {
      EXPECT_TRUE(mc::conversation_known(opened->crypto, chat)) << chat;
    }
  }
  EXPECT_EQ(queued(*computer_), 0u);
}
