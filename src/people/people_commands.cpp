#include "people/people_commands.hpp"

#include "calls/calls.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::people {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;

// clang-format off
const Command kRows[] = {
    {"account", unbuilt_task<>()},
    {"avatar", unbuilt_task<Bool<"group">, Text<"id">, Bool<"fresh">>()},
    {"away_own", unbuilt_task<SM>()},
    {"away_set", unbuilt_task<SM, OptText<"words">, OptWhole<"until">, OptText<"hours">, OptWhole<"days">>()},
    {"chat_with", unbuilt_task<SM, User>()},
    {"contact_add", unbuilt_task<SM, User>()},
    {"contact_code", unbuilt_task<SM, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"contact_find", unbuilt_task<Text<"name">>()},
    {"contact_link", unbuilt_task<SM, Text<"text">>()},
    {"contact_mine", unbuilt_task<Bool<"reset">>()},
    {"contact_phone", unbuilt_task<SM, Text<"number">>()},
    {"contact_send", unbuilt_task<SM, Conversation, User>()},
    {"contacts", unbuilt_task<SM>()},
    {"contacts_refresh", unbuilt_task<SM>()},
    {"identity", unbuilt_task<SM, User>()},
    {"identity_accept", unbuilt_task<SM, SCalls, User>()},
    {"identity_scan", unbuilt_task<SM, SCalls, User, Whole<"width">, Whole<"height">, Text<"luma">>()},
    {"identity_scan_text", unbuilt_task<SM, SCalls, User, Text<"text">>()},
    {"identity_unverify", unbuilt_task<SM, SCalls, User>()},
    {"identity_verify", unbuilt_task<SM, SCalls, User>()},
    {"looks", unbuilt_task<Texts<"users">, OptBool<"fresh">>()},
    {"own_key_ask", unbuilt_task<SM>()},
    {"people", unbuilt_task<SM>()},
    {"person", unbuilt_task<SM, User>()},
    {"person_name", unbuilt_task<SM, User, Text<"name">>()},
    {"person_photo", unbuilt_task<User, Text<"photo">>()},
    {"person_photos", unbuilt_task<User>()},
    {"person_report", unbuilt_task<User, Text<"reason">, Text<"details">, OptText<"conversation">>()},
    {"sign_out", unbuilt_task<SM, SCalls>()},
    {"username_check", unbuilt_task<Text<"name">>()},
    {"username_set", unbuilt_task<Text<"name">>()},
    {"verified", unbuilt_task<SM>()},
};
// clang-format on

}  // namespace

Rows people_commands() { return kRows; }

}  // namespace melvok_desktop::people
