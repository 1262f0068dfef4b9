/*
 * Finds the people in a list whom the History cannot name: it indexes the History's people by id
 * once, then looks up each asked id.
 */
#include "people/person_records.hpp"

#include <unordered_map>

#include "chat/names.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "messages/path_segment.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::people {

bool uuid_text(std::string_view text) { return live::uuid_check(text); }

std::vector<std::string> unnamed_contact_ids(const chat::History& history, const std::vector<std::string>& ids) {
  // The first entry of each id, found once (a contact list holds thousands).
  std::unordered_map<std::string_view, const chat::Json*> first;
  for (const chat::Json& entry : chat::records_of(chat::object_get(history, "users"))) {
    const std::string* id = entry.is_object() ? chat::text_at(entry, "id") : nullptr;
    // try_emplace leaves an id already in the map alone, so a name in a later entry with the same
    // id does not count.
    if (id) first.try_emplace(*id, &entry);
  }
  std::vector<std::string> unnamed;
  for (const std::string& id : ids) {
    if (!uuid_text(id)) continue;
    const auto it = first.find(id);
    if (it == first.end() || chat::stored_name_at(*it->second).empty()) unnamed.push_back(id);
  }
  return unnamed;
}

}  // namespace melvok_desktop::people
