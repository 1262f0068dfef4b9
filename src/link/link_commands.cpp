/*
 * Pairs each command name of this area with a function and with the states and typed arguments
 * that function takes, and answers the short commands itself. A link from a later start enters
 * through the callback of hand_over_listen and is filed in the shared OpenedLinks; opened_wait
 * reads it there, and opened_taken clears it by id once the caller has it. Blocking work, such as
 * the keystore check and the session renewal, runs on the runtime's workers while the coroutine
 * waits. link_states_register belongs before the listener and the commands, because both look
 * their states up by type.
 */
#include "link/link_commands.hpp"

#include "commands/waits.hpp"
#include "link/link_bodies.hpp"
#include "link/link_flow.hpp"
#include "link/link_state.hpp"
#include "link/send_state.hpp"
#include "live/live.hpp"
#include "lock/lock.hpp"
#include "messages/messenger.hpp"
#include "service/session.hpp"
#include "shell/app.hpp"
#include "shell/instance.hpp"
#include "shell/keystore.hpp"

namespace melvok_desktop::link {
namespace {

using namespace commands;
using namespace commands::item;
using namespace bodies;

using SLink = State<LinkState, "link">;
using SSend = State<SendState, "send">;
using SOpened = State<OpenedLinks, "opened">;
using SLock = State<lock::Lock, "lock">;
using SLive = State<live::Live, "live">;
using SM = State<messages::Messenger, "m">;

inline constexpr std::chrono::milliseconds kOpenedPass{1000};
inline constexpr int kOpenedPasses = 25;

// The pending link when its id is greater than `seen` and the program is not locked; else
// null after 25 passes of at most one second each.
boost::asio::awaitable<Answer> cmd_opened_wait(Ctx&, Sp<OpenedLinks> opened, Sp<lock::Lock> lock, std::uint64_t seen) {
  // The lock state is read afresh on each pass, so an unlock is noticed when the current pass runs
  // out, even if nothing signals the opened notifier.
  const auto pass = scaled(kOpenedPass);
  for (int passes = 0; passes < kOpenedPasses; ++passes) {
    bool locked = false;
    {
      // The two mutexes are taken one after the other, not nested, so this command sets no lock
      // order between them.
      std::lock_guard guard(lock->mutex);
      locked = lock->fields.locked;
    }
    std::uint64_t generation = 0;
    {
      std::lock_guard guard(opened->mutex);
      // With id 4 pending, seen 3 gets the link and seen 4 keeps waiting. Answering does not clear
      // the link; that is left to opened_taken.
      if (!locked && opened->pending && opened->id > seen) co_return opened_json(opened->id, *opened->pending);
      // Read under the same mutex as the check above, so a link filed after this point belongs to
      // a later generation than the one waited on.
      generation = opened->notifier.generation();
    }
    co_await opened->notifier.wait(generation, pass);
  }
  co_return Json(nullptr);
}

// Clears the pending link only when it is still the one the caller saw: if link 5 was filed
// meanwhile, a call for 4 leaves it in place. The id itself stays, so later seen values still
// compare correctly.
Answer cmd_opened_taken(Ctx&, Sp<OpenedLinks> opened, std::uint64_t id) {
  std::lock_guard guard(opened->mutex);
  if (opened->id == id) opened->pending.reset();
  return Json(nullptr);
}

Answer cmd_test_opened(Ctx&, std::string) { return Json(nullptr); }

boost::asio::awaitable<Answer> cmd_keystore_ready(Ctx& cx) {
  // The check speaks D-Bus and may wait for the person at a prompt: a blocking job.
  auto word = co_await cx.sv.runtime->run_blocking([] { return keystore_ready(); });
  // The polarity is the reverse of a Result: a word present is the reason the keystore is not
  // ready, and an empty one means success.
  if (word) co_return fail(*word);
  co_return Json(nullptr);
}

boost::asio::awaitable<Answer> cmd_session_check(Ctx& cx) {
  // Renews the session on a blocking worker and answers the outcome word.
  auto layout = cx.layout();
  // A layout error is answered here, before a worker is occupied.
  if (!layout) co_return fail(layout.error());
  // A named job: temporaries inside a co_await's operands are not destroyed reliably by this
  // compiler.
  auto job = [root = layout->root(), keys = cx.sv.keys]() -> Result<std::string> {
    // The job owns its copies of the root and the keys, as it runs on another thread than the
    // coroutine.
    return service::session_refresh(root, keys);
  };
  auto outcome = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!outcome) co_return fail(outcome.error());
  co_return Json(*outcome);
}

Answer cmd_session_left(Ctx&, Sp<live::Live> live) {
  std::string word;
  {
    std::lock_guard guard(live->mutex);
    // Swapping takes the word and leaves an empty one, so an ended session is told once; the next
    // call gets null until a new word is set.
    word.swap(live->end_word);
  }
  if (word.empty()) return Json(nullptr);
  return Json(word);
}



// clang-format off
const Command kRows[] = {
    {"keystore_ready", task<&cmd_keystore_ready>()},
    {"opened_taken", at_once<&cmd_opened_taken, SOpened, Whole<"id">>()},
    {"opened_wait", task<&cmd_opened_wait, SOpened, SLock, Whole<"seen">>()},
    {"session_check", task<&cmd_session_check>()},
    {"session_left", at_once<&cmd_session_left, SLive>()},
    {"test_opened", at_once<&cmd_test_opened, Text<"url">>()},

    {"backup_keep", task<&cmd_backup_keep>()},
    {"backup_keep_seen", task<&cmd_backup_keep_seen, Record<"step">>()},
    {"backup_keep_shown", task<&cmd_backup_keep_shown, OptSmall<"notice">>()},
    {"link_cancel", task<&cmd_link_cancel, SLink>()},
    {"link_confirm", task<&cmd_link_confirm, SM, SLink>()},
    {"link_describe", task<&cmd_link_describe, Text<"uri">>()},
    {"link_poll", task<&cmd_link_poll, SLink>()},
    {"link_ref_read", task<&cmd_link_ref_read, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"link_send", task<&cmd_link_send, SLock, SM, SSend, Text<"uri">, Text<"code">>()},
    {"link_send_cancel", task<&cmd_link_send_cancel, SM, SSend>()},
    {"link_send_status", task<&cmd_link_send_status, SSend>()},
    {"link_start", task<&cmd_link_start, SLink>()},
    {"storage_state", task<&cmd_storage_state>()},
};
// clang-format on

}  // namespace

Json opened_json(std::uint64_t id, const OpenedItem& item) {
  Json out = Json::object();
  out["id"] = id;
  if (item.kind == OpenedItem::Kind::contact) {
    // The link key is present for both kinds, as null for a join, so readers need not test for it.
    out["kind"] = "contact";
    out["link"] = item.link;
  } else {
    out["kind"] = "join";
    out["link"] = nullptr;
  }
  return out;
}

bool hand_over_listen(shell::App& app, const DataLayout& layout) {
  auto links = app.state<OpenedLinks>();
  // The callback holds its own copy of the links handle, since it runs long after this function
  // has returned.
  return shell::instance_listener_start(app, layout, [links](const std::string& text) { opened_link_put(*links, text); });
}

Rows link_commands() { return kRows; }

// Creates the states this area owns. The lock, live and messenger states that some rows also ask
// for are not created here and have to be registered elsewhere.
void link_states_register(shell::StateRegistry& states) {
  states.manage(std::make_shared<LinkState>());
  states.manage(std::make_shared<SendState>());
  states.manage(std::make_shared<OpenedLinks>());
}

}  // namespace melvok_desktop::link
