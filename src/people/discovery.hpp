#pragma once
// Finding people by a pasted link or a phone number's hash, the account's contact list
// brought from the service, and the conversation of two opened with a person.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "messages/messenger.hpp"
#include "people/contacts.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::people {

inline constexpr std::size_t kContactLinkTextMax = 4096;
inline constexpr std::size_t kContactIdsMost = 5000;
inline constexpr std::size_t kRefreshFetchMost = 20;
inline constexpr std::int64_t kContactsRefreshGapMs = 60'000;

// A typed phone number as it may be asked for: the kept text ("+" and the digits, "00" in
// front made "+"), or the reply word when it is not asked ("invalid", "no_country").
struct PhoneKept {
  std::string kept;  // empty when `word` is set
  std::string word;
};
PhoneKept phone_kept(std::string_view number);

// The SHA-256 of the kept text as 64 lower-case hexadecimal digits: all the service ever
// sees of a number.
std::string phone_hash(std::string_view kept);

// The `userId`s of the contacts answer that are UUID texts, in answer order, at most 5000.
std::vector<std::string> contact_ids_read(const nlohmann::json& answer);

// Files the conversation of two in the History: the person's entry filled, and either the
// existing record with the id given the `peerUserId` it lacks and shown again, or a new
// record {id, kind "direct", peerUserId, lastText "", lastAt now, unread 0, deskSeenAt now}.
// Nothing for ids that are no UUID texts.
void chat_of_two_file(chat::History& history, std::string_view conversation, std::string_view user_id,
                      std::string_view name, const std::optional<std::string>& username, std::int64_t now);

// The conversation of two with a person, made on the service, filed here and its MLS group
// started (both people its admins) when it does not exist yet; the history lock is held
// throughout. "no_chat" when the existing one is hidden by the open duress view. Errors:
// the crypto store's ("not linked", ...), "no_such_person" (no UUID id, or the own id), the
// refusal's `code` text, "chat_not_opened", the History's.
Result<std::string> chat_of_two_open(messages::Messenger& messenger, const DataLayout& layout,
                                     const service::KeyStore& keys, std::string_view user_id, std::string_view name,
                                     const std::optional<std::string>& username);

// The commands.
Result<Ordered> contact_link(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                             std::string_view text);
Result<Ordered> contact_phone(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                              std::string_view number);
// True when the History was changed and saved; false inside the 60 s after the last start
// (on the process clock's monotonic time, one moment per data folder).
Result<bool> contacts_refresh(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys);
Result<std::string> chat_with(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                              std::string_view user);

}  // namespace melvok_desktop::people
