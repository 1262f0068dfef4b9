#pragma once
// Adding people to an existing group: the service's member list first, then the group's MLS
// group through the sending path's repair, which claims key packages for the devices the
// group lacks and adds them by a Commit. The group is told with "members" notices ("perms"
// when the add took it past the big-group line and the service let only admins write, "add"
// for the people added). People who stay outside the MLS group after three attempts are taken
// off the service's member list again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "conversations/group_roles.hpp"

namespace melvok_desktop::conversations {

// Most UUID texts one add takes.
inline constexpr std::size_t kAddPickMost = 768;

// The size past which the service's big-group rule lets only admins write, when its answer
// names none.
inline constexpr std::int64_t kBigGroupOver = 256;

// Whether a successful add answer tells of the switch to "only admins write" that the group
// must hear about: the rules cached before said everybody writes, the answer carries `big`,
// the group had at most `big.over` people (`before`, 256 when `over` is no whole number of 0
// or more) and its `permissions.send` is now "admins".
bool perms_switched(const nlohmann::json& answer, std::size_t before, bool admins_only_before);

// `group_add`: puts the UUID texts of `users` (in order, repeats and the own id kept) into
// the group. Holds the Messenger lock for each attempt, the service request and the MLS
// repair included; runs a sync round between attempts. Words: "pick_people" (no UUID text,
// or more than 768), "not_in_chat_yet", "chat_closed", "direct_only", the data folder's,
// crypto store's and History's texts, the service connection's words, the refusal words of
// `group_refusal_word` (default "not_done"), "try_again", "left_out" (whoever stayed outside
// the MLS group is off the service's member list again), the repair's other words, the save's
// text.
Status group_add(GroupCtx& g, std::string_view conversation, std::span<const std::string> users);

}  // namespace melvok_desktop::conversations
