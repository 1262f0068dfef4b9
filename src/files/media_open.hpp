#pragma once
// Opening a video attachment for the viewer: the sealed file is fetched into the cache (with
// progress under the attachment's transfer key), opened whole into memory and handed to
// `Playing` under a fresh token, so the media scheme serves it in ranges. No plain copy stays
// on disk.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "commands/command.hpp"
#include "files/attachment_meta.hpp"
#include "files/file_replies.hpp"
#include "files/picks.hpp"
#include "files/transfers.hpp"

namespace melvok_desktop::files {

// The largest plain video that is played from memory (256 MiB).
inline constexpr std::uint64_t kPlayableBytes = 268435456;

// "video/quicktime" for a (safe) name ending in ".mov" in any case, else "video/mp4".
std::string video_mime_of_name(std::string_view name);

// Reads the plain copy at `copy` into memory and removes it on every path: "too_large" when
// its size cannot be read or is over `limit`, the system's text when it cannot be read,
// "not_playable" unless it is an ISO base media file (bytes 4 to 7 "ftyp").
Result<std::shared_ptr<const std::vector<std::uint8_t>>> plain_video_take(const std::filesystem::path& copy,
                                                                          std::uint64_t limit = kPlayableBytes);

// The cached attachment opened whole into memory, the plain copy removed.
Result<std::shared_ptr<const std::vector<std::uint8_t>>> video_bytes_read(const DataLayout& layout,
                                                                          const AttachmentMeta& meta);

struct VideoOpened {
  std::string url;  // "media://localhost/" and the token
  std::uint64_t bytes = 0;
};

// The body of `media_open`: the attachment (conversation, message, index) opened into
// `playing`, replacing what was there. On every failure `playing` keeps what it held.
Result<VideoOpened> video_open(const FetchContext& cx, const std::shared_ptr<Transfers>& transfers, Playing& playing,
                               std::string_view conversation, std::string_view message, std::uint64_t index);

// {url, bytes}, in that order.
commands::Json video_opened_json(const VideoOpened& opened);

// The page command: runs `video_open` on the blocking pool.
boost::asio::awaitable<commands::Answer> media_open_command(commands::Ctx& cx, std::shared_ptr<Transfers> transfers,
                                                            std::shared_ptr<Playing> playing, std::string conversation,
                                                            std::string message, std::uint64_t index);

}  // namespace melvok_desktop::files
