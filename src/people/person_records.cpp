#include "people/person_records.hpp"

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

std::string stored_name_of(const chat::History& history, std::string_view user_id) {
  const chat::Json* entry = chat::user_entry(history, user_id);
  if (entry == nullptr) return "";
  if (const std::string* name = chat::text_at(*entry, "displayName"); name && !name->empty()) return *name;
  if (const std::string* name = chat::text_at(*entry, "username"); name && !name->empty()) return *name;
  return "";
}

std::vector<std::string> unnamed_contact_ids(const chat::History& history, const std::vector<std::string>& ids) {
  std::vector<std::string> unnamed;
  for (const std::string& id : ids) {
    if (uuid_text(id) && stored_name_of(history, id).empty()) unnamed.push_back(id);
  }
  return unnamed;
}

}  // namespace melvok_desktop::people
