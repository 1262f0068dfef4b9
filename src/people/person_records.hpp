#pragma once
// The service's public records of people and what the History knows of them: people's
// records fetched with a limit, the name the History holds for a person, and the people of a
// list the History knows by no name.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "chat/history.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::people {

// A text that goes into a request path: a UUID text (compared as given), then the one-segment
// encoder. False for anything else.
bool uuid_text(std::string_view text);

// GET /users/{id} for the ids in order while fewer than `limit` have been taken; every id
// taken counts, whatever its request gives. A 200 answer that is a JSON object gives
// (id, record); an id that is no UUID text, a failed request or another status gives nothing.
std::vector<std::pair<std::string, nlohmann::json>> user_fetch(const DataLayout& layout, const service::KeyStore& keys,
                                                                 const std::vector<std::string>& ids, std::size_t limit);

// The first `users` entry with the id: its `displayName` when it is a non-empty text, else its
// `username` when it is one, else "" (also without an entry).
std::string stored_name_of(const chat::History& history, std::string_view user_id);

// The ids, in order and repeats kept, that are UUID texts and have no stored name.
std::vector<std::string> unnamed_contact_ids(const chat::History& history, const std::vector<std::string>& ids);

}  // namespace melvok_desktop::people
