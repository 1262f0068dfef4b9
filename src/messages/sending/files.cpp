#include "messages/sending/files.hpp"

#include <sodium.h>

#include <system_error>
#include <vector>

#include "base/data_layout.hpp"
#include "base/utf8.hpp"
#include "chat/readers_values.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {

namespace {

constexpr std::size_t kNameMostBytes = 255;

// Zero-width and direction marks, word joiners and invisible operators, the byte-order mark.
constexpr bool invisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// A name that stands for one file of the folder it is looked up in and for nothing else.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > kNameMostBytes || name.front() == '.') return false;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = utf8::next(name, i);
    if (!c || *c == '/' || *c == '\\' || utf8::control(*c) || invisible(*c)) return false;
  }
  return true;
}

}  // namespace

Result<std::string> caption_take(std::string_view caption) {
  const std::string_view trimmed = chat::values::trim_white(caption);
  if (trimmed.size() > kCaptionMostBytes) return fail("nothing to send");
  return std::string(trimmed);
}

nlohmann::json file_body_build(std::string_view caption, const nlohmann::json& attachment,
                               const std::optional<nlohmann::json>& reply_to) {
  nlohmann::json body = nlohmann::json::object();
  body["v"] = 1;
  body["type"] = "file";
  body["text"] = std::string(chat::values::trim_white(caption));
  body["file"] = attachment;
  if (reply_to) body["replyTo"] = *reply_to;
  return body;
}

std::optional<std::string> thumb_check(const std::optional<std::string>& thumb, bool wanted) {
  if (!wanted || !thumb) return std::nullopt;
  const std::string& text = *thumb;
  // Measured before anything is allocated or decoded: a longer text is never read.
  if (text.size() > kThumbMostChars) return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (length < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return std::nullopt;
  return text;
}

void file_remove(const std::filesystem::path& data_dir, std::string_view name) {
  if (data_dir.empty() || !plain_file_name(name)) return;
  const std::filesystem::path folder = DataLayout(data_dir).files();
  const std::filesystem::path path = folder / std::filesystem::path(std::string(name));
  if (path.parent_path() != folder) return;
  std::error_code error;
  // A link is removed itself, never what it points to; a folder is left alone.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || std::filesystem::is_directory(status) || !std::filesystem::exists(status)) return;
  std::filesystem::remove(path, error);
}

Result<service::HttpAnswer> attachment_limits_request(const std::string& access_token) {
  const service::HttpRequest request = service::api_request("GET", "/attachments/limits", access_token, nullptr);
  return service::api_agent()->send(request);
}

}  // namespace melvok_desktop::messages
