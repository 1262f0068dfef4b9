#include "stickers/stickers_commands.hpp"

#include "messages/messenger.hpp"

namespace melvok_desktop::stickers {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;

const Command kRows[] = {
    {"sticker", unbuilt_task<Text<"id">>()},
    {"sticker_send", unbuilt_task<SM, Conversation, Text<"id">>()},
    {"sticker_sets", unbuilt_task<>()},
};

}  // namespace

Rows stickers_commands() { return kRows; }

}  // namespace melvok_desktop::stickers
