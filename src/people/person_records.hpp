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

// The ids, in order and repeats kept, that are UUID texts and have no stored name.
std::vector<std::string> unnamed_contact_ids(const chat::History& history, const std::vector<std::string>& ids);

}  // namespace melvok_desktop::people
