// The long waits of the shell and the key-store check, as commands.
#include "app/commands_shell.hpp"
#include "app/data_dir.hpp"
#include "app/keystore.hpp"
#include "app/waits.hpp"
#include "base/runtime.hpp"
#include "lock/lock.hpp"
#include "service/key_store.hpp"
#include "service/session.hpp"

namespace melvok_desktop::app {

boost::asio::awaitable<Answer> cmd_opened_wait(Ctx&, Sp<OpenedLinks> opened, Sp<lock::Lock> lock, std::uint64_t seen) {
  co_return co_await opened_wait(*opened, *lock, seen);
}

boost::asio::awaitable<Answer> cmd_drop_wait(Ctx&, Sp<Drops> drops) { co_return co_await drop_wait(*drops); }

boost::asio::awaitable<Answer> cmd_lock_wait(Ctx& cx, std::uint64_t seen) {
  auto lock = cx.sv.states->try_state<lock::Lock>();
  if (!lock) co_return fail(state_error_text(cx.command, "lock"));
  co_return co_await lock_wait(*lock, seen);
}

boost::asio::awaitable<Answer> cmd_keystore_ready(Ctx& cx) {
  // The check speaks D-Bus and may wait for the person at a prompt: a blocking job.
  auto word = co_await cx.sv.runtime->run_blocking([] { return keystore_ready(); });
  if (word) co_return fail(*word);
  co_return Json(nullptr);
}

}  // namespace melvok_desktop::app

namespace melvok_desktop::app {

boost::asio::awaitable<Answer> cmd_session_check(Ctx& cx) {
  // Renews the session on a blocking worker and answers the outcome word.
  auto outcome = co_await cx.sv.runtime->run_blocking([]() -> Result<std::string> {
    auto dir = data_dir();
    if (!dir) return fail(dir.error());
    service::KeyStore keys{key_store_context(), &secret_get, &secret_set, &secret_delete};
    return service::session_refresh(*dir, keys);
  });
  if (!outcome) co_return fail(outcome.error());
  co_return Json(*outcome);
}

}  // namespace melvok_desktop::app
