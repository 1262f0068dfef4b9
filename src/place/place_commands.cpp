#include "place/place_commands.hpp"

#include "messages/messenger.hpp"

namespace melvok_desktop::place {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;

const Command kRows[] = {
    {"place_read", unbuilt_task<Text<"text">>()},
    {"place_send", unbuilt_task<SM, Conversation, Text<"text">, Text<"note">>()},
};

}  // namespace

Rows place_commands() { return kRows; }

}  // namespace melvok_desktop::place
