#include "people/person_records.hpp"

#include <unordered_map>

#include "chat/records.hpp"
#include "live/text.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {

bool uuid_text(std::string_view text) { return live::uuid_check(text); }

std::vector<std::pair<std::string, nlohmann::json>> user_fetch(const DataLayout& layout, const service::KeyStore& keys,
                                                                 const std::vector<std::string>& ids, std::size_t limit) {
  std::vector<std::pair<std::string, nlohmann::json>> fetched;
  std::size_t taken = 0;
  for (const std::string& id : ids) {
    if (taken >= limit) break;
    ++taken;
    if (!uuid_text(id)) continue;
    auto segment = messages::path_segment(id);
    if (!segment) continue;
    auto answer = service::api_call(layout.root(), keys, "GET", "/users/" + *segment);
    if (!answer || answer->status != 200 || !answer->body.is_object()) continue;
    fetched.emplace_back(id, std::move(answer->body));
  }
  return fetched;
}

namespace {

std::string entry_stored_name(const chat::Json* entry) {
  if (entry == nullptr) return "";
  if (const std::string* name = chat::text_at(*entry, "displayName"); name && !name->empty()) return *name;
  if (const std::string* name = chat::text_at(*entry, "username"); name && !name->empty()) return *name;
  return "";
}

}  // namespace

std::string stored_name_of(const chat::History& history, std::string_view user_id) {
  return entry_stored_name(chat::user_entry(history, user_id));
}

std::vector<std::string> unnamed_contact_ids(const chat::History& history, const std::vector<std::string>& ids) {
  // The first entry of each id, found once (a contact list holds thousands).
  std::unordered_map<std::string_view, const chat::Json*> first;
  for (const chat::Json& entry : chat::records_of(chat::object_get(history, "users"))) {
    const std::string* id = entry.is_object() ? chat::text_at(entry, "id") : nullptr;
    if (id) first.try_emplace(*id, &entry);
  }
  std::vector<std::string> unnamed;
  for (const std::string& id : ids) {
    if (!uuid_text(id)) continue;
    const auto it = first.find(id);
    if (entry_stored_name(it == first.end() ? nullptr : it->second).empty()) unnamed.push_back(id);
  }
  return unnamed;
}

}  // namespace melvok_desktop::people
