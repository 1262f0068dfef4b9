#pragma once
// The session that makes this computer a signed-in device of the account, kept only in the
// key store's entry "session", and its renewal when the service refuses the access token.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::service {

struct Session {
  std::string user_id;
  std::string device_id;
  std::string access_token;
  std::string refresh_token;
  bool operator==(const Session&) const = default;
};

// The stored form: one compact JSON object with the four keys in this order.
std::string session_to_json(const Session& session);

// Reads the stored form (keys in any order, unknown keys skipped) or an array of the four
// texts; anything else (not JSON, a key missing or given twice, a value that is no text) is
// no session.
std::optional<Session> session_from_json(std::string_view text);

// The stored session; none when there is no usable entry; the error is the key store's text.
Result<std::optional<Session>> session_load(const KeyStore& keys);

// The stored access token; "not linked" without a session.
Result<std::string> session_access_token(const KeyStore& keys);

// Renews the session after the service refused its access token. Gives one of the words
// "ok" (the session is good now), "offline", "update_required", "relink" or "unlinked" (the
// device was revoked and its local data wiped), or an error text: the key store's, or the
// wipe's when the local data of a revoked device could not all be removed.
Result<std::string> session_refresh(const std::filesystem::path& data_dir, const KeyStore& keys);

// Forgets everything this device knows: the five key-store entries, every conversation's own
// background in the settings, and the data directory's local data ("core", "history.sealed",
// "files", "tmp", "avatars", "stickers", "wallpapers", "wallpapers-served", "diag.log",
// "diag.log.1"; links are removed, never followed). Every step is tried; the error lists
// what could not be removed.
Status local_data_wipe(const std::filesystem::path& data_dir, const std::string& key_store_context,
                       const SecretDelete& secret_delete);

// Ends an old session on the service, best effort: logout with its access token, and when
// that is refused, one renewal and a second logout with the new token. Blocks; nothing is
// reported and nothing is stored.
void session_sign_out(const Session& old);

// Runs `session_sign_out` on a detached thread of its own.
void session_sign_out_detached(Session old);

}  // namespace melvok_desktop::service
