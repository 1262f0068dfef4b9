// A linking process killed at each writing step: the next start finds the computer not linked
// (or, past the last step, linked) and never takes the leftovers for lost local data, and
// linking again works. The keyring is the test desktop's real one, as the program's.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/setup.hpp"
#include "base/secrets.hpp"
#include "link/link_flow.hpp"
#include "link_phone.hpp"
#include "messages/messenger.hpp"
#include "service/session.hpp"
#include "shell/keystore.hpp"

extern char** environ;

namespace melvok_desktop::link {
namespace {

// Runs the linking process until it reports `step`, then kills it with SIGKILL; false when
// it ended before (its exit is then the failure).
bool run_until_killed(const std::filesystem::path& data, const std::string& context, int step) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = MELVOK_LINK_CONFIRM_CHILD;
  const std::string data_text = data.string();
  const std::string step_text = std::to_string(step);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(data_text.c_str()),
                  const_cast<char*>(context.c_str()), const_cast<char*>(step_text.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return false;
  }
  std::string said;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') said.push_back(c);
  close(out[0]);
  const bool reached = said == "step " + step_text;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return reached;
}

struct KeyringContext {
  std::string name = "com.melvok.desktop.test.link-crash." + std::to_string(getpid());
  service::KeyStore keys = system_key_store(name);
  ~KeyringContext() {
    for (const char* entry : {kEntrySession, kEntryStorageKey, kEntryVaultKey}) (void)keys.del(name, entry);
  }
};

TEST(LinkConfirmCrash, KilledAtEachStepTheNextStartIsNotLinkedAndDoesNotWipe) {
  for (int step = 2; step <= 10; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    melvok_test::TempDir data;
    KeyringContext keyring;
    ASSERT_TRUE(run_until_killed(data.path(), keyring.name, step));

    const DataLayout layout(data.path());
    EXPECT_FALSE(local_data_lost(layout, keyring.keys)) << "the next start would wipe";
    auto session = service::session_load(keyring.keys);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->has_value(), step == 10) << "linked only once every step was written";
    if (step == 10) continue;

    // Linking again over whatever was left.
    Phone phone;
    ConfirmParts parts{layout, keyring.keys, {}};
    messages::Messenger messenger;
    auto held = messages::messenger_lock(messenger);
    auto linked = link_confirm_steps(held, parts, phone.payload_for(json{{"conversations", json::array()}}));
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_FALSE(local_data_lost(layout, keyring.keys));
    EXPECT_EQ(melvok_crypto::identity_fingerprint(held.crypto()), phone.fingerprint);
  }
}

}  // namespace
}  // namespace melvok_desktop::link
