#include "conversations/conversations_commands.hpp"

#include "calls/calls.hpp"
#include "conversations/chat_list.hpp"
#include "conversations/group_start.hpp"
#include "conversations/own_lists.hpp"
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
    {"group_admin", unbuilt_task<SM, Conversation, User, Bool<"admin">>()},
    {"group_close", unbuilt_task<SM, SCalls, Conversation>()},
    {"group_gone_remove", unbuilt_task<SM, Conversation>()},
    {"group_gone_report", unbuilt_task<SM, Conversation, Text<"reason">, Text<"details">>()},
    {"group_info", unbuilt_task<SM, Conversation>()},
    {"group_leave", unbuilt_task<SM, SCalls, Conversation>()},
    {"group_make", task<&cmd_group_make, SM, Texts<"users">, OptText<"name">>()},
    {"group_of", task<&cmd_group_of, SM, Texts<"users">>()},
    {"group_remove", unbuilt_task<SM, Conversation, User>()},
    {"group_rename", unbuilt_task<SM, Conversation, Text<"name">>()},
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
