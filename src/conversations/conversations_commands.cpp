#include "conversations/conversations_commands.hpp"

#include "calls/calls.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::conversations {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;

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
    {"folders_set", unbuilt_task<SM, Record<"folders">>()},
    {"group_add", unbuilt_task<SM, Conversation, Texts<"users">>()},
    {"group_admin", unbuilt_task<SM, Conversation, User, Bool<"admin">>()},
    {"group_close", unbuilt_task<SM, SCalls, Conversation>()},
    {"group_gone_remove", unbuilt_task<SM, Conversation>()},
    {"group_gone_report", unbuilt_task<SM, Conversation, Text<"reason">, Text<"details">>()},
    {"group_info", unbuilt_task<SM, Conversation>()},
    {"group_leave", unbuilt_task<SM, SCalls, Conversation>()},
    {"group_make", unbuilt_task<SM, Texts<"users">, OptText<"name">>()},
    {"group_of", unbuilt_task<SM, Texts<"users">>()},
    {"group_remove", unbuilt_task<SM, Conversation, User>()},
    {"group_rename", unbuilt_task<SM, Conversation, Text<"name">>()},
    {"home", unbuilt_task<>()},
    {"own_lists", unbuilt_task<SM>()},
    {"quick_set", unbuilt_task<SM, Texts<"quick">>()},
    {"request_accept", unbuilt_task<SM, Conversation>()},
    {"strict_set", unbuilt_task<SM, SCalls, On>()},
};
// clang-format on

}  // namespace

Rows conversations_commands() { return kRows; }

}  // namespace melvok_desktop::conversations
