#pragma once
// How linking plugs into the rest of the program: the notice of a phone that waits for the
// chats (the live line's `link_notice`), the person's proof before a hand-over, and the
// native texts of the backup notices.
#include <functional>
#include <string>
#include <string_view>

#include "live/ports.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::shell {
class App;
}

namespace melvok_desktop::link {

// The live line's hand-over notice: silent while the duress view is on or the program is
// locked; otherwise the page event "link-waiting" {name, platform} and a desktop notice
// "A phone is waiting for your chats" with the name as its body.
live::LinkNotice link_waiting_show(shell::App& app, std::function<std::string(std::string_view)> native_text);

// Fills `link_notice`, `link.lock_prove` (over the app's `Lock` and the key store `keys`) and
// `link.native_text` (`native_text` gives the English text's translation in the current
// interface language).
void link_ports_fill(Ports& ports, shell::App& app, service::KeyStore keys,
                     std::function<std::string(std::string_view)> native_text);

}  // namespace melvok_desktop::link
