#pragma once
// The account as the Settings tab shows it (the account record, its devices, the privacy
// choices, the PIN mark, the bytes kept on disk, the program's version) and the authorised
// GET that the people's reads share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "service/http_client.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::people {

// A GET of the API base followed by `path`, with the user agent and "Bearer " + token, through
// the process's one client: the request maker that `service::api_send` is handed.
Result<service::HttpAnswer> authorised_get(const std::string& access_token, std::string_view path);

// The JSON of an authorised GET of `path`: the failures of `api_send` as they are; a 200 read
// as JSON (the reader's message when it is not); any other status "the server did not answer
// (" status ")".
Result<nlohmann::json> get_json(const std::filesystem::path& data_dir, const service::KeyStore& keys,
                                std::string_view path);

// The account record's `privacy` value under `key` when it is exactly "same", "nobody",
// "everyone" or "contacts"; none otherwise.
std::optional<std::string> privacy_word(const nlohmann::json& me, std::string_view key);

// The bytes of the regular files below `folder`, never following a symbolic link; folders are
// entered while `depth` is at most 5, so a call with depth 0 counts six levels below `folder`.
// Entries that cannot be listed or examined count 0.
std::uint64_t data_size(const std::filesystem::path& folder, int depth);

// One row of the account's devices, from one element of the `/devices` answer.
nlohmann::ordered_json device_row(const nlohmann::json& element);

// The account view from the `/me` and `/devices` answers and the bytes kept on disk.
nlohmann::ordered_json account_view(const nlohmann::json& me, const nlohmann::json& devices, std::uint64_t kept_bytes);

// The `account` command's work: `/me`, then `/devices`, then the view.
Result<nlohmann::ordered_json> account(const Result<DataLayout>& layout, const service::KeyStore& keys);

}  // namespace melvok_desktop::people
