#include "conversations/conversations_commands.hpp"

#include "calls/calls.hpp"
#include "conversations/chat_list.hpp"
#include "conversations/group_info.hpp"
#include "conversations/group_leave.hpp"
#include "conversations/group_roles.hpp"
#include "conversations/group_start.hpp"
#include "conversations/own_lists.hpp"
#include "live/news.hpp"
#include "live/ports.hpp"
#include "live/rounds.hpp"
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
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

Answer null_or(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// ---- home, own_lists, quick_set, folders_set ----

// The list takes no lock of the Messenger; it only reads the History kept by its last load or
// save while the file is unchanged.
boost::asio::awaitable<Answer> cmd_home(Ctx& cx) {
  auto job = [m = messages::messenger_state(*cx.sv.states), layout = cx.sv.layout, keys = cx.sv.keys]() -> Answer {
    auto reply = home(layout, keys, m->history);
    if (!reply) return fail(reply.error());
    return std::move(*reply);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_own_lists(Ctx& cx, Sp<messages::Messenger> m) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys]() -> Answer {
    auto reply = own_lists(*m, layout, keys);
    if (!reply) return fail(reply.error());
    return std::move(*reply);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_quick_set(Ctx& cx, Sp<messages::Messenger> m, TextList quick) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, quick = std::move(quick)]() -> Answer {
    return null_or(quick_set(*m, layout, keys, quick));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_folders_set(Ctx& cx, Sp<messages::Messenger> m, nlohmann::json folders) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, folders = std::move(folders)]() -> Answer {
    return null_or(folders_set(*m, layout, keys, folders));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- group_of, group_make ----

boost::asio::awaitable<Answer> cmd_group_of(Ctx& cx, Sp<messages::Messenger> m, TextList users) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, users = std::move(users)]() -> Answer {
    auto found = group_of(*m, layout, keys, users);
    if (!found) return fail(found.error());
    if (!*found) return Json(nullptr);
    return Json(**found);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_make(Ctx& cx, Sp<messages::Messenger> m, TextList users,
                                              std::optional<std::string> name) {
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
  std::shared_ptr<const Ports> ports = cx.sv.ports;
  std::shared_ptr<News> news = cx.sv.states->try_state<News>();
  if (!ports || !ports->round) return {};
  return [ports, news] {
    Result<live::RoundOutcome> outcome = ports->round();
    if (outcome && news) (void)live::round_merge(*news, outcome);
  };
}

template <class F>
boost::asio::awaitable<Answer> group_change(Ctx& cx, Sp<messages::Messenger> m, F change) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, round = group_round(cx),
              change = std::move(change)]() -> Answer {
    GroupCtx g{*m, layout, keys, round};
    return null_or(change(g));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_admin(Ctx& cx, Sp<messages::Messenger> m, std::string conversation,
                                               std::string user, bool admin) {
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
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation)]() {
    return null_or(group_leave(*m, layout, keys, conversation));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_close(Ctx& cx, Sp<messages::Messenger> m, Sp<calls::Calls>,
                                               std::string conversation) {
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
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys, conversation = std::move(conversation),
              reason = std::move(reason), details = std::move(details)]() {
    return null_or(group_gone_report(*m, layout, keys, conversation, reason, details));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_group_info(Ctx& cx, Sp<messages::Messenger> m, std::string conversation) {
  auto job = [m = std::move(m), layout = cx.sv.layout, keys = cx.sv.keys,
              conversation = std::move(conversation)]() -> Answer {
    auto info = group_info(*m, layout, keys, conversation);
    if (!info) return fail(info.error());
    return std::move(*info);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// clang-format off
const Command kRows[] = {
    {"block_set", unbuilt_task<User, On>()},
    {"blocked", unbuilt_task<User>()},
    {"chat_clear", unbuilt_task<SM, Conversation, Bool<"delete">>()},
    {"chat_mark", unbuilt_task<SM, Conversation, Text<"what">, On>()},
    {"chat_members", unbuilt_task<Conversation>()},
    {"chat_mute", unbuilt_task<SM, Conversation, OptWhole<"hours">>()},
    {"chat_timer", unbuilt_task<SM, Conversation, Signed<"seconds">>()},
    {"chats_refresh", unbuilt_task<SM, OptBool<"now">>()},
    {"folders_set", task<&cmd_folders_set, SM, Record<"folders">>()},
    {"group_add", unbuilt_task<SM, Conversation, Texts<"users">>()},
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
    {"request_accept", unbuilt_task<SM, Conversation>()},
    {"strict_set", unbuilt_task<SM, SCalls, On>()},
};
// clang-format on

}  // namespace

Rows conversations_commands() { return kRows; }

}  // namespace melvok_desktop::conversations
