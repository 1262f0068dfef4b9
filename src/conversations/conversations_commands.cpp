/*
 * Turns named commands about chats, folders, blocks and groups into calls of the functions that do
 * the work. The table at the end pairs a command name with a coroutine and the argument items it
 * takes. The coroutine moves its arguments, with copies of the layout and the key store, into a
 * job, and on_worker runs that job away from the event loop. The job maps what it gets back to an
 * Answer: an error's text becomes a failure, a success becomes JSON or null. Changes that may need
 * a sync round between attempts go through group_change, which builds the GroupCtx they work with.
 */
#include "conversations/conversations_commands.hpp"

#include "calls/calls.hpp"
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
#include "live/news.hpp"
#include "live/ports.hpp"
#include "live/rounds.hpp"
#include "messages/call_signals_handle.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::conversations {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;

// These commands block on the history lock, the key store and the service, so their work
// runs on the runtime's blocking pool.
template <class F>
boost::asio::awaitable<Answer> on_worker(Ctx& cx, F job) {
  // The coroutine is suspended here until the job has finished on the pool. The job runs on
  // another thread, so it must own what it uses; that is why the jobs below capture values and
  // shared pointers and never `cx` itself.
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

// The ending for commands with nothing to report: an error's text becomes the failure, and a
// success becomes JSON null, so the caller still gets a value.
Answer null_or(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// ---- home, own_lists, quick_set, folders_set ----

// The list takes no lock of the Messenger; it only reads the History kept by its last load or
// save while the file is unchanged.
boost::asio::awaitable<Answer> cmd_home(Ctx& cx) {
  // The Messenger is looked up here and not received as an argument, so the row for this command
  // names no state. The lookup sits in the capture list and therefore runs in the coroutine,
  // before the job is handed to the pool.
  auto job = [m = messages::messenger_state(*cx.sv.states), layout = cx.sv.layout, keys = cx.sv.keys]() -> Answer {
    auto reply = home(layout, keys, m->history);
    if (!reply) return fail(reply.error());
    // The reply is moved out of its Result, which saves copying the whole list.
    return std::move(*reply);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_own_lists(Ctx& cx, Sp<messages::Messenger> m) {
  // The shared pointer moves into the job and keeps the Messenger alive until the work is done,
  // whatever happens to the caller's copy; own_lists itself gets a plain reference.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys]() -> Answer {
    auto reply = own_lists(*m, layout, keys);
    if (!reply) return fail(reply.error());
    return std::move(*reply);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_quick_set(Ctx& cx, Sp<messages::Messenger> m, TextList quick) {
  // The lambda is not `mutable`, so its captures are const inside it: quick_set reads the list in
  // place, and trying to move it out there would only copy it.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, quick = std::move(quick)]() -> Answer {
    return null_or(quick_set(*m, layout, keys, quick));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_folders_set(Ctx& cx, Sp<messages::Messenger> m, nlohmann::json folders) {
  // The folders record is handed on whole. Nothing in this command looks inside it, so any check
  // of its shape has to happen before or after this point.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, folders = std::move(folders)]() -> Answer {
    return null_or(folders_set(*m, layout, keys, folders));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- chats_refresh, chat_members, block_set, blocked, request_accept, chat_mark, chat_clear,
// chat_mute, chat_timer, strict_set ----

boost::asio::awaitable<Answer> cmd_chats_refresh(Ctx& cx, Sp<messages::Messenger> m, MaybeBool now) {
  // An absent `now` counts as false, so a call without it and a call with `now: false` do the
  // same.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, now = now.value_or(false)]() -> Answer {
    auto changed = chats_refresh(*m, layout, keys, now);
    if (!changed) return fail(changed.error());
    // Unlike the setters around it, this command answers a success with a value, the one
    // chats_refresh returned, and not with null.
    return Json(*changed);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_members(Ctx& cx, std::string conversation) {
  // Works from the layout and the key store alone; no Messenger is captured, so this job cannot
  // take its lock.
  auto job = [layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation)]() -> Answer {
    auto count = chat_members(layout, keys, conversation);
    if (!count) return fail(count.error());
    // There are two layers to open: the first star opens the Result, the second the optional
    // inside it. An error has already failed above, an empty optional becomes null, and a count of
    // 5 becomes 5. The test asks whether a count is present and not whether it is above zero, so 0
    // is sent as 0 and not as null.
    return *count ? Json(**count) : Json(nullptr);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_block_set(Ctx& cx, std::string user, bool on) {
  // As with chat_members, no Messenger is involved: the block is set through the layout and the
  // key store.
  auto job = [layout = cx.sv.layout, keys = cx.sv.keys, user = std::move(user), on]() -> Answer {
    return null_or(block_set(layout, keys, user, on));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_blocked(Ctx& cx, std::string user) {
  auto job = [layout = cx.sv.layout, keys = cx.sv.keys, user = std::move(user)]() -> Answer {
    auto listed = blocked(layout, keys, user);
    if (!listed) return fail(listed.error());
    // The answer is the looked-up value itself; only a failed lookup becomes a failure.
    return Json(*listed);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_request_accept(Ctx& cx, Sp<messages::Messenger> m, std::string conversation) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation)]() -> Answer {
    return null_or(request_accept(*m, layout, keys, conversation));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_mark(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                             std::string what, bool on) {
  // `what` travels as plain text and is not checked here, so chat_mark alone decides which words
  // it takes.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              what = std::move(what), on]() -> Answer {
    return null_or(chat_mark(*m, layout, keys, conversation, what, on));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_clear(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                              bool remove) {
  // `remove` is filled from the argument called "delete" in the table; that word is a C++ keyword
  // and cannot name a parameter.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              remove]() -> Answer { return null_or(chat_clear(*m, layout, keys, conversation, remove)); };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_mute(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                             std::optional<std::uint64_t> hours) {
  // The hours stay optional all the way down, so chat_mute can tell an absent value from 0.
  // Replacing the optional by a default here would lose that difference.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              hours]() -> Answer { return null_or(chat_mute(*m, layout, keys, conversation, hours)); };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_chat_timer(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                              std::int64_t seconds) {
  // The seconds are a signed 64-bit number, and no range is checked in this command.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              seconds]() -> Answer { return null_or(chat_timer(*m, layout, keys, conversation, seconds)); };
  co_return co_await on_worker(cx, std::move(job));
}

// After the switch the calls are checked against the new rule; a backend without the calls'
// port (bare tests) has no call to check.
boost::asio::awaitable<Answer> cmd_strict_set(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>, bool on) {
  // The unnamed Calls parameter is there because the row lists that state; the job uses the calls
  // from `ports`. The ports pointer is copied into the job so that it stays valid while the
  // recheck may run.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, ports = cx.sv.ports, on]() -> Answer {
    // Captures by reference, which holds only while this job is running: the names refer to the
    // job's own captures. The callback must not be kept beyond the call of strict_set.
    auto recheck = [&m, &layout, &keys, &ports]() {
      // Both steps can be null, the ports as a whole and the calls inside them, so both are tested
      // before the dereference.
      if (ports && ports->calls) messages::blocked_chat_guard(*ports->calls, *m, layout, keys);
    };
    // strict_set receives the recheck as a callback and does not get its result; the answer
    // depends only on the Status that strict_set returns.
    return null_or(strict_set(*m, layout, keys, on, recheck));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- group_of, group_make ----

boost::asio::awaitable<Answer> cmd_group_of(Ctx& cx, Sp<messages::Messenger> m, TextList users) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, users = std::move(users)]() -> Answer {
    auto found = group_of(*m, layout, keys, users);
    if (!found) return fail(found.error());
    // Finding no group is a normal outcome and answers null; only a failed search is a failure.
    if (!*found) return Json(nullptr);
    return Json(**found);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_make(Ctx& cx, Sp<messages::Messenger> m, TextList users,
                                              std::optional<std::string> name) {
  // An absent name stays an empty optional, so group_make can tell "no name given" from an empty
  // text.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, users = std::move(users),
              name = std::move(name)]() -> Answer {
    auto made = group_make(*m, layout, keys, users, name);
    if (!made) return fail(made.error());
    return std::move(*made);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- group_admin, group_remove, group_rename, group_leave, group_close, group_gone_remove,
// ---- group_gone_report, group_info ----

// One sync round between two attempts of a group change, its news handed to the page's
// `news_wait`; a failed round is passed over.
std::function<void()> group_round(const Ctx& cx) {
  // The ports and the news are held by shared pointers, so the returned function does not depend
  // on `cx` and may run later on a worker thread.
  std::shared_ptr<const Ports> ports = cx.sv.ports;
  std::shared_ptr<News> news = cx.sv.states->try_state<News>();
  // Without a round to run, an empty std::function is returned. Calling one throws, so whoever
  // receives it must test it first.
  if (!ports || !ports->round) return {};
  return [ports, news] {
    // The round runs to its end on the calling thread, so the next attempt starts only after it.
    Result<live::RoundOutcome> outcome = ports->round();
    // News is merged only when the round succeeded and the News state exists. The merge's own
    // result is dropped on purpose: it must not decide whether the group change succeeds.
    if (outcome && news) (void)live::round_merge(*news, outcome);
  };
}

// The shared frame of the add, admin, remove and rename commands. `change` is any callable that
// takes a GroupCtx& and returns a Status; it brings only the command's own arguments and gets
// everything else through the context.
template <class F>
boost::asio::awaitable<Answer> group_change(Ctx& cx, Sp<messages::Messenger> m, F change) {
  // group_round is called in the capture list, while `cx` is at hand; the job then carries the
  // finished function and has no need of `cx`.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, round = group_round(cx),
              change = std::move(change)]() -> Answer {
    // The context is local to the job and is built from the job's captures, so they outlive it. A
    // change must not keep a reference to it after returning.
    GroupCtx g{*m, layout, keys, round};
    // `change` is const here because the job is not `mutable`, so its call operator has to be
    // const, as that of a plain lambda is.
    return null_or(change(g));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_admin(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                               std::string user, bool admin) {
  // Only the command's own arguments are captured; the Messenger goes to group_change separately
  // and comes back through `g`.
  auto change = [conversation = std::move(conversation), user = std::move(user), admin](GroupCtx& g) {
    return group_admin(g, conversation, user, admin);
  };
  co_return co_await group_change(cx, std::move(m), std::move(change));
}

boost::asio::awaitable<Answer> cmd_group_remove(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                                std::string user) {
  auto change = [conversation = std::move(conversation), user = std::move(user)](GroupCtx& g) {
    return group_remove(g, conversation, user);
  };
  co_return co_await group_change(cx, std::move(m), std::move(change));
}

boost::asio::awaitable<Answer> cmd_group_rename(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                                std::string name) {
  auto change = [conversation = std::move(conversation), name = std::move(name)](GroupCtx& g) {
    return group_rename(g, conversation, name);
  };
  co_return co_await group_change(cx, std::move(m), std::move(change));
}

// The call state has no entry of its own per conversation, so leaving and closing leave it as
// it is; the rows still name it as the commands' state.
boost::asio::awaitable<Answer> cmd_group_leave(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>,
                                               std::string conversation) {
  // Calls group_leave directly and not through group_change, so no GroupCtx is built and no sync
  // round is passed along. The lambda needs no written return type because its single return
  // already gives an Answer.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation)]() {
    return null_or(group_leave(*m, layout, keys, conversation));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_close(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>,
                                               std::string conversation) {
  // Built like leaving: the Messenger goes in, the Calls state stays unnamed and unused, and no
  // sync round is offered.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation)]() {
    return null_or(group_close(*m, layout, keys, conversation));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_gone_remove(Ctx& cx, Sp<messages::Messenger> m, std::string conversation) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation)]() {
    return null_or(group_gone_remove(*m, layout, keys, conversation));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_gone_report(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                                     std::string reason, std::string details) {
  // Reason and details are passed on as given, without a check or a change here.
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              reason = std::move(reason), details = std::move(details)]() {
    return null_or(group_gone_report(*m, layout, keys, conversation, reason, details));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_info(Ctx& cx, Sp<messages::Messenger> m, std::string conversation) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys,
              conversation = std::move(conversation)]() -> Answer {
    // group_info asks the service and takes the Messenger lock by itself, for short stretches. The
    // job therefore takes no lock around it, which would otherwise be held through the requests.
    auto info = group_info(*m, layout, keys, conversation);
    if (!info) return fail(info.error());
    return std::move(*info);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- group_add ----

boost::asio::awaitable<Answer> cmd_group_add(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                             TextList users) {
  // The list is passed on unfiltered; group_add drops the texts that are no UUIDs and checks the
  // number left. It goes through group_change because the retries of an add need the sync round.
  auto change = [conversation = std::move(conversation), users = std::move(users)](GroupCtx& g) {
    return group_add(g, conversation, users);
  };
  co_return co_await group_change(cx, std::move(m), std::move(change));
}

// clang-format off
const Command kRows[] = {
    {"block_set", task<&cmd_block_set, User, On>()},
    {"blocked", task<&cmd_blocked, User>()},
    {"chat_clear", task<&cmd_chat_clear, SM, Conversation, Bool<"delete">>()},
    {"chat_mark", task<&cmd_chat_mark, SM, Conversation, Text<"what">, On>()},
    {"chat_members", task<&cmd_chat_members, Conversation>()},
    {"chat_mute", task<&cmd_chat_mute, SM, Conversation, OptWhole<"hours">>()},
    {"chat_timer", task<&cmd_chat_timer, SM, Conversation, Signed<"seconds">>()},
    {"chats_refresh", task<&cmd_chats_refresh, SM, OptBool<"now">>()},
    {"folders_set", task<&cmd_folders_set, SM, Record<"folders">>()},
    {"group_add", task<&cmd_group_add, SM, Conversation, Texts<"users">>()},
    {"group_admin", task<&cmd_group_admin, SM, Conversation, User, Bool<"admin">>()},
    {"group_close", task<&cmd_group_close, SM, SCalls, Conversation>()},
    {"group_gone_remove", task<&cmd_group_gone_remove, SM, Conversation>()},
    {"group_gone_report", task<&cmd_group_gone_report, SM, Conversation, Text<"reason">, Text<"details">>()},
    {"group_info", task<&cmd_group_info, SM, Conversation>()},
    {"group_leave", task<&cmd_group_leave, SM, SCalls, Conversation>()},
    {"group_make", task<&cmd_group_make, SM, Texts<"users">, OptText<"name">>()},
    {"group_of", task<&cmd_group_of, SM, Texts<"users">>()},
    {"group_remove", task<&cmd_group_remove, SM, Conversation, User>()},
    {"group_rename", task<&cmd_group_rename, SM, Conversation, Text<"name">>()},
    {"home", task<&cmd_home>()},
    {"own_lists", task<&cmd_own_lists, SM>()},
    {"quick_set", task<&cmd_quick_set, SM, Texts<"quick">>()},
    {"request_accept", task<&cmd_request_accept, SM, Conversation>()},
    {"strict_set", task<&cmd_strict_set, SM, SCalls, On>()},
};
// clang-format on

}  // namespace

// The table has static storage, so it stays valid for the whole run. In a row, the items after the
// function stand in the order of the coroutine's parameters after Ctx, as with `Conversation,
// User, Bool<"admin">` for conversation, user and admin. Changing a signature means changing its
// row too.
Rows conversations_commands() { return kRows; }

}  // namespace melvok_desktop::conversations
