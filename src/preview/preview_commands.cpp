#include "preview/preview_commands.hpp"

#include "messages/messenger.hpp"

namespace melvok_desktop::preview {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;

const Command kRows[] = {
    {"link_look", unbuilt_task<SM, Conversation, Text<"text">>()},
};

}  // namespace

Rows preview_commands() { return kRows; }

}  // namespace melvok_desktop::preview
