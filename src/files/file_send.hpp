#pragma once
// The page's `file_send`: one picked or dropped file sent as a file, or one photo the page
// made ready (a JPEG redrawn at most 2048 pixels on its long side, with a small preview) sent
// as a photo, into a chat, with a caption and an optional reply. The upload goes through the
// upload front; the page watches and stops it under the key "send/" + the chat id.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include "base/data_layout.hpp"
#include "commands/context.hpp"
#include "base/result.hpp"
#include "files/file_names.hpp"
#include "files/picks.hpp"
#include "files/transfers.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::files {

// A photo as the page made it.
struct PhotoMade {
  std::string jpeg;                  // Base64 of the JPEG to send
  std::optional<std::string> thumb;  // Base64 of a small JPEG preview
  std::uint64_t w = 0;
  std::uint64_t h = 0;
};

// A video's facts as the page read them (0: unknown).
struct VideoMade {
  std::optional<std::string> thumb;
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  std::uint64_t seconds = 0;
};

// The records as the command bridge reads them: unknown keys are ignored; a missing required
// key or a value of the wrong type gives the bridge's argument error for `key` of `command`.
Result<PhotoMade> photo_made_read(std::string_view command, std::string_view key, const nlohmann::json& record);
Result<VideoMade> video_made_read(std::string_view command, std::string_view key, const nlohmann::json& record);


// The safe name of a picked file from its path: the last component as text (empty when it is
// not UTF-8), through `file_name_safe`.
std::string picked_name(const std::filesystem::path& path);

// `name` up to its last "." (the whole name without one), followed by ".jpg".
std::string photo_name(std::string_view name);

// A page-made JPEG checked and decoded: standard Base64 with its padding, bytes that sniff as
// a JPEG, at most 20 MiB, each side 1 to 4096 pixels; else "not_a_picture".
Result<std::vector<std::uint8_t>> photo_bytes(const PhotoMade& photo);

struct FileSendArgs {
  std::string conversation;
  std::optional<std::string> token;
  std::string caption;
  std::optional<PhotoMade> photo;
  std::optional<std::string> reply;
  std::optional<std::string> quote;
  bool once = false;
};

// The body of `file_send`. Errors: "no_such_file", "not_a_picture", "busy", the send check's
// refusal words, every error of the upload front and the upload, and the message send's.
Status file_send_prepare(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                         const std::shared_ptr<Transfers>& transfers, const std::shared_ptr<Picks>& picks,
                         const FileSendArgs& args);

// The page command `file_send` {conversation, token, caption, photo, reply, quote, once}.
boost::asio::awaitable<commands::Answer> cmd_file_send(commands::Ctx& cx, std::shared_ptr<messages::Messenger> m,
                                                       std::shared_ptr<Transfers> transfers, std::shared_ptr<Picks> picks,
                                                       std::string conversation, std::optional<std::string> token,
                                                       std::string caption, std::optional<nlohmann::json> photo,
                                                       std::optional<std::string> reply, std::optional<std::string> quote,
                                                       std::optional<bool> once);

}  // namespace melvok_desktop::files
