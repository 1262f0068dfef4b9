#pragma once
// People's entries in the history's `users`: the shown name of a person the service describes,
// the filling of an entry with it that never overwrites a name the entry already has, and the
// stamped verification mark. Nothing here locks or saves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"

namespace melvok_desktop::chat {

inline constexpr std::string_view kDefaultShownName = "Melvok user";

struct UserNames {
  std::string shown;                    // at most 64 characters
  std::optional<std::string> username;  // at most 32 characters
  bool operator==(const UserNames&) const = default;
};

// The names of a user object of the service ({username?, displayName?}): the user name is
// `username` cut to 32 characters when it is a non-empty text; the shown name is `displayName`
// as it stands when it is a text that is not blank, else the user name, else "Melvok user",
// cut to 64 characters.
UserNames user_names_from(const nlohmann::json& user);

// Puts a shown name (and user name) into the person's entry without replacing a name it has:
// nothing for an id that is not a UUID text; an entry with a non-empty `displayName` or
// `username` stays as it is; otherwise `displayName` is set (cut to 64), and `username` too
// (cut to 32, or null) unless it is present and not null. A person without an entry gets
// {id, displayName, username}.
void user_entry_fill(History& history, std::string_view user_id, std::string_view shown,
                     const std::optional<std::string>& username);

// Writes the person's verification (a time, or none for "not verified") with its stamp: false
// and nothing changed for an id that is not a UUID text or when the entry's `verifyWordAt` is
// already at or past the stamp; else `verifyWordAt` = stamp and `verifiedAt` = the time or
// null (the entry made when missing), true.
bool user_verify_stamp(History& history, std::string_view user_id, std::optional<std::int64_t> verified_at,
                       std::int64_t stamp);

}  // namespace melvok_desktop::chat
