/*
 * Reads names out of a service user object and maintains people's records in the history's `users`
 * array. Both writers check the id, make sure the array exists and then look up the person, adding
 * a record when there is none. Names are filled in only where none are present, while the
 * verification mark is governed by its stamp, so later filling does not undo earlier data.
 */
#include "chat/people.hpp"

#include "chat/names.hpp"
#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

namespace {

// `users` made an array for writing (a missing or mistyped value is replaced).
nlohmann::json& users_for_writing(History& history) {
  if (!history.is_object()) history = nlohmann::json::object();
  auto& users = history["users"];
  if (!users.is_array()) users = nlohmann::json::array();
  return users;
}

// Returns the first match as a pointer into the array. Adding an element may move the others, so
// the pointer must not be kept across a `push_back`.
nlohmann::json* entry_in(nlohmann::json& users, std::string_view user_id) {
  for (auto& element : users) {
    if (record_has_id(element, user_id)) return &element;
  }
  return nullptr;
}

bool non_empty_text(const nlohmann::json& entry, std::string_view key) {
  const auto* text = text_at(entry, key);
  return text != nullptr && !text->empty();
}

nlohmann::json username_value(const std::optional<std::string>& username) {
  return username ? nlohmann::json(text_cut(*username, 32)) : nlohmann::json(nullptr);
}

}  // namespace

UserNames user_names_from(const nlohmann::json& user) {
  UserNames names;
  if (const auto* username = text_at(user, "username"); username != nullptr && !username->empty()) {
    names.username = text_cut(*username, 32);
  }
  const auto* display = text_at(user, "displayName");
  if (display != nullptr && !values::blank(*display)) {
    names.shown = *display;
  } else if (names.username) {
    names.shown = *names.username;
  } else {
    names.shown = kDefaultShownName;
  }
  // Cutting last applies the limit to whichever source was chosen above.
  names.shown = text_cut(names.shown, 64);
  return names;
}

void user_entry_fill(History& history, std::string_view user_id, std::string_view shown,
                     const std::optional<std::string>& username) {
  if (!live::uuid_check(user_id)) return;
  auto& users = users_for_writing(history);
  if (auto* entry = entry_in(users, user_id)) {
    if (non_empty_text(*entry, "displayName") || non_empty_text(*entry, "username")) return;
    (*entry)["displayName"] = text_cut(shown, 64);
    const auto it = entry->find("username");
    // An empty but present user name is kept: {displayName: "", username: ""} gains a display name
    // and keeps "" as its user name. Null or absent is filled.
    if (it != entry->end() && !it->is_null()) return;
    (*entry)["username"] = username_value(username);
    return;
  }
  users.push_back({{"id", std::string(user_id)}, {"displayName", text_cut(shown, 64)}, {"username", username_value(username)}});
}

bool user_verify_stamp(History& history, std::string_view user_id, std::optional<std::int64_t> verified_at,
                       std::int64_t stamp) {
  if (!live::uuid_check(user_id)) return false;
  auto& users = users_for_writing(history);
  auto* entry = entry_in(users, user_id);
  if (entry == nullptr) {
    users.push_back({{"id", std::string(user_id)}});
    entry = &users.back();
  } else if (const auto stored = int_at(*entry, "verifyWordAt"); stored && *stored >= stamp) {
    return false;
  }
  (*entry)["verifyWordAt"] = stamp;
  (*entry)["verifiedAt"] = verified_at ? nlohmann::json(*verified_at) : nlohmann::json(nullptr);
  return true;
}

}  // namespace melvok_desktop::chat
