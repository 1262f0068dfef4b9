#pragma once
// The account's user name (checked while typed, then set) and the ask for the account's
// profile key, sent to the account's other devices when this computer holds none or an older
// one than the service names.
#include <optional>
#include <string>
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::people {

// The user-name rule: 1 to 32 bytes, a lower-case ASCII letter first, then lower-case ASCII
// letters, digits and "_".
bool username_valid(std::string_view name);

// "free", "taken", "reserved", "invalid" or "short" (the last two without asking the
// service); errors "offline" (no connection, or a 5xx), "rate_limited" (403 or 429), "the
// server did not answer (" status ")", and the session's words.
Result<std::string> username_check(const Result<DataLayout>& layout, const service::KeyStore& keys,
                                   std::string_view name);

// The account's user name after PATCH /me {username}: the answer's `username` when it keeps
// the rule, else the name sent. Errors "offline", "rate_limited", the service's "username_taken",
// "username_reserved", "username_required" and "username_too_short", "the server did not
// answer (" status ")", and the session's words.
Result<std::string> username_set(const Result<DataLayout>& layout, const service::KeyStore& keys,
                                 std::string_view name);

// Asks the account's own devices for the profile key (a "profile" message {v, type, keyreq}
// into the own chat) when the service names a newer key version than the own `users` entry
// holds, at most once an hour (on the process clock's steady time); true when it asked now.
Result<bool> own_key_ask(messages::Messenger& messenger, const Result<DataLayout>& layout,
                         const service::KeyStore& keys);

// The hour between two asks, on the process clock's steady time: true (and now stored) when no
// ask was stored, or the stored one is an hour old or more; false otherwise. Process-wide,
// behind its own lock; nothing is stored on a false.
bool own_key_ask_gate_take();

namespace test_hooks {
// Forgets the moment of the last ask, as a new start of the program does.
void own_key_ask_gate_reset();
}  // namespace test_hooks

}  // namespace melvok_desktop::people
