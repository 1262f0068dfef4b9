#pragma once
// Ending one's part in a group: leaving it (the others stay), closing it for everyone as an
// admin, and the line a closed group leaves on its members' devices (a "gone" group), which
// the person removes from the list or reports.
//
// `group_leave`, `group_close` and `group_gone_remove` hold the Messenger lock from opening
// the crypto store until the History is saved and the local state cleaned, including their
// service requests; the wallpaper and the settings are touched after it is let go.
// `group_gone_report` holds it only while it reads the History.
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/messenger.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::conversations {

// The most characters of a report's details that are sent.
inline constexpr std::size_t kGoneReportDetailsMax = 1000;

// Leaves the group on the service and forgets it here (History record and messages, MLS
// group, unreferenced files, own wallpaper and its setting). While the group is open and its
// MLS group is held, the "leave" notice and the self-removal go to the members first. A
// closed group ("Delete chat") goes locally even when the service cannot be reached.
// Words: "not_a_group", "sole_admin", the service's `code` else "not_done", the request's.
Status group_leave(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view conversation);

// Closes the group for everyone with its sealed deletion and forgets it here; the wallpaper
// and its setting stay. Words: "not_a_group", "group_closed", "not_in_chat_yet", "not_done"
// (not sealed, or refused without a `code`), the service's `code`, the request's.
Status group_close(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view conversation);

// Removes a gone group's line here, remembers it in `goneRemoved` and tells the account's
// other devices ("gonedel"). "gone" when there is no such line.
Status group_gone_remove(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                         std::string_view conversation);

// Reports a gone group and the admin who closed it. Words: "not_done" (bad id or reason, or
// refused without a `code`), "gone", "rate_limited" (429), the service's `code`, the
// request's.
Status group_gone_report(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                         std::string_view conversation, std::string_view reason, std::string_view details);

}  // namespace melvok_desktop::conversations
