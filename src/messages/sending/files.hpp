#pragma once
// The pieces of file messages that the attachment work shares with the send path: the body of
// a file message, the check of a note's still picture, the
// removal of a cached attachment file and the request for the service's upload limit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "service/http_client.hpp"

namespace melvok_desktop::messages {

// The most bytes a file caption may hold once trimmed.
inline constexpr std::size_t kCaptionMostBytes = 16'384;
// The longest still picture that is decoded at all, in characters of its Base64 text.
inline constexpr std::size_t kThumbMostChars = 16'000;

// The caption trimmed of Unicode white space at both ends; "nothing to send" when it holds
// more than 16,384 bytes. An empty caption is allowed.
Result<std::string> caption_take(std::string_view caption);

// The body of a file message: {v: 1, type: "file", text: the caption trimmed, file: the
// attachment object as given, replyTo when one is given}.
nlohmann::json file_body_build(std::string_view caption, const nlohmann::json& attachment,
                               const std::optional<nlohmann::json>& reply_to);

// The still picture of a note, kept only when it is wanted and is a JPEG: none when not
// wanted, absent, longer than 16,000 characters (not decoded then), not standard Base64 with
// its padding, or decoding to fewer than 3 bytes or bytes that do not begin FF D8 FF.
// Otherwise the text unchanged.
std::optional<std::string> thumb_check(const std::optional<std::string>& thumb, bool wanted);

// Removes the cached attachment file `name` from the `files` folder of the data folder.
// Only a plain file name is taken: one that names a path (separators, "." or "..", a leading
// "."), holds control or invisible characters, is not UTF-8 or is longer than 255 bytes
// removes nothing, and so does a name that stands for a folder. Failures are ignored.
void file_remove(const std::filesystem::path& data_dir, std::string_view name);

// The request that asks the service how large a file it takes: GET /attachments/limits under
// the API base with the user agent and the bearer authorisation, no body. A request maker
// for `service::api_send`; its error is the HTTP client's text.
Result<service::HttpAnswer> attachment_limits_request(const std::string& access_token);

}  // namespace melvok_desktop::messages
