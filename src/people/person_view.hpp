#pragma once
// The person card: a person's record on the service (names, user name, the about text and away
// note opened with their profile key, photo count, marks) with what this computer knows of
// them (the shown name, contact and safety state, the chat of two, groups in common) and
// whether the account blocks them.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "people/profile_cipher.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::people {

inline constexpr std::size_t kAboutCipherMax = 8192;  // characters of Base64
inline constexpr std::size_t kAboutMax = 500;
inline constexpr std::size_t kCommonGroupsMax = 50;
inline constexpr std::size_t kPhotoCountMax = 20;

// The two marks a person chose for their name: {emoji, tone}, each null unless usable.
nlohmann::ordered_json person_looks(const nlohmann::json& record);

// The opened about text of a record: UTF-8, trimmed, at most 500 characters; none when it is
// missing, over 8192 characters, not Base64, does not open, is not UTF-8 or is blank.
std::optional<std::string> about_of(const nlohmann::json& record, const std::optional<SecretBytes>& key,
                                    std::string_view user_id);

// {id, title} of a service conversation record that is an open group holding the person,
// titled as the History knows it; none otherwise.
std::optional<nlohmann::ordered_json> common_group(const nlohmann::json& conversation, std::string_view user_id,
                                                   const chat::History& history);

// The card of the person; "no_such_person" for a malformed id, an unknown person or the
// account itself. Blocks on the service; takes the history lock only for its last part.
Result<nlohmann::ordered_json> person_card(messages::Messenger& messenger, const DataLayout& layout,
                                           const service::KeyStore& keys, std::string_view user_id);

// Sets (or, for a blank name, removes) the name the account gives the person, cleaned to 64
// UTF-16 code units, stamps it and hands it to the own devices; "no_such_person" for a
// malformed id. An unchanged name writes nothing.
Status person_name_set(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                       std::string_view user_id, std::string_view name);

}  // namespace melvok_desktop::people
