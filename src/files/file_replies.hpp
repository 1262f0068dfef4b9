#pragma once
// Voice messages, video notes and photos handed to the page as data: URLs: the record read and
// checked, the transfer claimed, the sealed file brought into the cache, the record read again,
// a plain copy decrypted, read whole and removed. No plain copy outlives the command.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "commands/context.hpp"
#include "commands/common_items.hpp"
#include "files/attachment_meta.hpp"
#include "files/transfers.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::files {

inline constexpr std::uint64_t kMediaMostBytes = 26'214'400;  // voice and video notes
inline constexpr std::uint64_t kPhotoMostBytes = 20'971'520;

// What the fetch needs besides its arguments.
struct FetchContext {
  messages::Messenger* messenger = nullptr;
  DataLayout layout;
  service::KeyStore keys;
};

// The data: URL of a voice message ("audio/mp4") or video note ("video/mp4"): a plain file
// with an ftyp box at bytes 4 to 7, at most 25 MiB; "not_playable" for other kinds and
// contents, "too_large" above the limit.
Result<std::string> file_media(const FetchContext& cx, const std::shared_ptr<Transfers>& transfers,
                               std::string_view conversation, std::string_view message, std::uint64_t index);

// The data: URL of a photo with the type its bytes show (HEIC refused): "not_a_picture" for
// other kinds and contents, "too_large" above 20 MiB.
Result<std::string> file_photo(const FetchContext& cx, const std::shared_ptr<Transfers>& transfers,
                               std::string_view conversation, std::string_view message, std::uint64_t index);

// The last steps of each: the plain copy of a cached attachment read whole (and removed) and
// judged.
Result<std::string> note_reply(const DataLayout& layout, const AttachmentMeta& meta);
Result<std::string> photo_reply(const DataLayout& layout, const AttachmentMeta& meta);

// The page commands, run on the blocking pool.
boost::asio::awaitable<commands::Answer> cmd_file_media(commands::Ctx& cx,
                                                        commands::Sp<Transfers> transfers, std::string conversation,
                                                        std::string message, std::uint64_t index);
boost::asio::awaitable<commands::Answer> cmd_file_photo(commands::Ctx& cx,
                                                        commands::Sp<Transfers> transfers, std::string conversation,
                                                        std::string message, std::uint64_t index);

}  // namespace melvok_desktop::files
