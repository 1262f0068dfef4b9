#pragma once
// The "Info" sheet of an own message: when it was sent, and who read or received it with the
// time, from the receipts filed into the record's `by` map. Only reads the history.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

// The name listed for a member without a shown name here.
inline constexpr std::string_view kUnnamedMember = "Melvok user";

// {delivered, read, sees_reads true, sent, status} of the first own record with this id in
// this chat (keys in byte order; `sent` and `status` as stored, null when missing). Each
// member of `by` goes under `read` (at `r`) or else `delivered` (at `d`) as {at, name, user},
// earliest first, equal times in user-id order; values that are no signed 64-bit integer
// count as absent. Error: "no_such_message".
Result<nlohmann::json> message_info_build(const chat::History& history, std::string_view conversation,
                                          std::string_view message);

// The same from the history on disk, read under the Messenger lock. Errors: "no_such_message",
// the data folder's and the history load's texts.
Result<nlohmann::json> message_info(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                    std::string_view conversation, std::string_view message);

}  // namespace melvok_desktop::messages
