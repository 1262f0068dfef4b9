/*
 * Opens a video attachment into memory and answers with a URL and its length. On the blocking pool
 * the attachment is fetched into the cache, decrypted to a plain copy, read whole and checked,
 * then placed in the shared `Playing` under a new random token. `Playing` is changed last and
 * under its lock, when no step that reports an error is left, which is why a failed open leaves
 * the earlier video in place.
 */
#include "files/media_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "chat/ids.hpp"
#include "files/attachment_meta.hpp"
#include "files/file_cache.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::files {
namespace {

constexpr std::string_view kMediaUrlPrefix = "media://localhost/";

// Removes the copy when it goes, whatever path the read took.
struct CopyRemoved {
  // A reference, so the path must outlive this guard; it does below, where the path is the
  // caller's argument and the guard a local.
  const std::filesystem::path& path;
  ~CopyRemoved() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

// Lowers ASCII letters only, independent of the locale. "Clip.MOV" gives QuickTime, while
// "clip.mov.mp4" gives MP4 because only the end counts.
std::string video_mime_of_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.ends_with(".mov") ? "video/quicktime" : "video/mp4";
}

Result<std::shared_ptr<const std::vector<std::uint8_t>>> plain_video_take(const std::filesystem::path& copy,
                                                                          std::uint64_t limit) {
  // Declared before the descriptor, so it is destroyed after it: the file is closed first, then
  // removed. It also covers a failed open.
  CopyRemoved removed{copy};
  // `O_NOFOLLOW` makes the open fail when the last component is a symbolic link, and `O_CLOEXEC`
  // keeps the descriptor out of programs started meanwhile.
  UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return fail(std::strerror(errno));
  struct stat st {};
  // The size is that of the opened file, and it bounds the allocation below. Exactly `limit` bytes
  // pass; one more is "too_large".
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
    return fail("too_large");
  }
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  // One `read` may return less than asked for, so each round continues at `have`; a call
  // interrupted by a signal is simply repeated.
  while (have < bytes->size()) {
    const ssize_t n = ::read(fd.get(), bytes->data() + have, bytes->size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;  // the copy is its own; a shorter one is read as it is
    have += static_cast<std::size_t>(n);
  }
  // Cuts off the zero-filled rest after an early end, so the check below and the reported length
  // count only bytes that were read.
  bytes->resize(have);
  // An ISO base media file (MP4 or QuickTime) names its first box "ftyp" at bytes 4 to 7.
  if (bytes->size() < 12 || std::memcmp(bytes->data() + 4, "ftyp", 4) != 0) return fail("not_playable");
  return std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes));
}

Result<std::shared_ptr<const std::vector<std::uint8_t>>> video_bytes_read(const DataLayout& layout,
                                                                          const AttachmentMeta& meta) {
  auto copy = attachment_open_plain(layout, meta);
  if (!copy) return fail(std::move(copy.error()));
  // The copy's removal passes to `plain_video_take` here, with its default limit.
  return plain_video_take(*copy);
}

Result<VideoOpened> video_open(const FetchContext& cx, const std::shared_ptr<Transfers>& transfers, Playing& playing,
                               std::string_view conversation, std::string_view message, std::uint64_t index) {
  static constexpr std::string_view kVideo[] = {"video"};
  auto fetched = attachment_fetch(*cx.messenger, cx.layout, cx.keys, transfers, conversation, message, index, kVideo,
                                  "not_playable");
  if (!fetched) return fail(std::move(fetched.error()));
  const AttachmentMeta* meta = &fetched->meta;
  auto bytes = video_bytes_read(cx.layout, *meta);
  if (!bytes) return fail(std::move(bytes.error()));
  // Made before the lock is taken, since it can fail and `Playing` must then stay as it was.
  auto token = chat::random_uuid();
  if (!token) return fail(std::move(token.error()));

  // Taken before the bytes are moved into the entry, because the moved-from pointer can no longer
  // be asked.
  const std::uint64_t length = (*bytes)->size();
  {
    std::lock_guard guard(playing.mutex);
    // Replaces token, type and bytes together under the lock, so a reader that takes it never sees
    // the new token with the old video.
    playing.entry = PlayingEntry{*token, video_mime_of_name(meta->name), std::move(*bytes)};
  }
  return VideoOpened{std::string(kMediaUrlPrefix) + *token, length};
}

commands::Json video_opened_json(const VideoOpened& opened) {
  commands::Json out = commands::Json::object();
  out["url"] = opened.url;
  out["bytes"] = opened.bytes;
  return out;
}

boost::asio::awaitable<commands::Answer> media_open_command(commands::Ctx& cx, std::shared_ptr<Transfers> transfers,
                                                            std::shared_ptr<Playing> playing, std::string conversation,
                                                            std::string message, std::uint64_t index) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [m = messages::messenger_state(*cx.sv.states), layout = *layout, keys = cx.sv.keys,
              transfers = std::move(transfers), playing = std::move(playing), conversation = std::move(conversation),
              message = std::move(message), index]() -> commands::Answer {
    // The context holds a bare pointer to the messenger; the job's own `m` keeps it alive for the
    // whole call.
    const FetchContext context{m.get(), layout, keys};
    auto opened = video_open(context, transfers, *playing, conversation, message, index);
    if (!opened) return fail(std::move(opened.error()));
    return video_opened_json(*opened);
  };
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

}  // namespace melvok_desktop::files
