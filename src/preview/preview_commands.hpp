#pragma once
// The command rows of link previews.
#include <string_view>

#include "base/data_layout.hpp"
#include "commands/command.hpp"
#include "preview/fetch.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::preview {

commands::Rows preview_commands();

// The card for the first link of a text being written into a conversation, through the given
// fetcher (the command uses the process's): null when previews are off, the conversation takes
// no messages from this device, the text holds no link or the page gives nothing. Blocking.
commands::Answer link_look(const Fetcher& fetcher, messages::Messenger& messenger, const DataLayout& layout,
                           const service::KeyStore& keys, std::string_view conversation, std::string_view text);

}  // namespace melvok_desktop::preview
