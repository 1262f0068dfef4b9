#pragma once
// What a group's own page shows: its name, its members with their part in it, and what the
// account may do there. On the way it learns the names of up to 30 members the History knows
// by no name. The service requests are made without the Messenger lock; the lock is taken
// briefly to find the unnamed people and again to store their names and build the reply.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "messages/messenger.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::conversations {

// The most people's records one `group_info` fetches.
inline constexpr std::size_t kGroupInfoFetchMax = 30;

// The `role` text of the member's first `members` element (an empty text stays empty);
// "member" without such an element or a text role.
std::string member_role_of(const nlohmann::json& record, std::string_view user_id);

// The `userId` texts, in order, of the `members` objects without a non-null `leftAt`.
std::vector<std::string> active_member_ids(const nlohmann::json& record);

// One row {id, me, role, tone, name, username} per id, in the order of the ids, sorted by:
// own row first, admins, people the History names, the name in lower case (UTF-8 bytes), the
// id (bytes).
nlohmann::ordered_json member_rows(const std::vector<std::string>& ids, const nlohmann::json& record,
                                   const chat::History& history, std::string_view own_user_id);

// The reply {id, title, members, admin, may_rename, may_add, may_remove, closed, cap} from
// the service's record and the History.
nlohmann::ordered_json group_info_make(std::string_view conversation, const nlohmann::json& record,
                                       const chat::History& history, std::string_view own_user_id);

// The command. Words: "gone" (an id that is no UUID text), "not_a_member" (403 or 404),
// "the server did not answer (" status ")" (another status, or not a group), the request's
// words, the key store's and the History's texts.
Result<nlohmann::ordered_json> group_info(messages::Messenger& messenger, const DataLayout& layout,
                                          const service::KeyStore& keys, std::string_view conversation);

}  // namespace melvok_desktop::conversations
