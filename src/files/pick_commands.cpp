/*
 * Lets the page work with chosen files through random tokens while the paths stay in shared state.
 * A command shows the dialog, hands the file checks to the runtime's blocking pool, and stores
 * token and path under a mutex; later commands turn the token back into a path and read the
 * picture as "data:" text. A single pick lives in `Picks` and an album in `Several`, where a new
 * choice replaces the old one. File reading happens outside the mutexes.
 */
#include "files/pick_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "chat/ids.hpp"
#include "files/file_names.hpp"
#include "files/image_mime.hpp"
#include "live/ports.hpp"
#include "messages/base64.hpp"
#include "shell/file_dialog.hpp"

namespace melvok_desktop::files {
namespace {

using namespace commands;

// Enough for the checks made on a file's start: the "ftyp" test in `several_list` wants 12 bytes
// to be present.
constexpr std::size_t kHeadBytes = 16;

// The extensions the dialog offers for photos and videos, in the order it lists them.
const std::vector<std::string> kMediaExtensions = {"jpg", "jpeg", "png", "webp", "gif", "heic",
                                                   "heif", "mp4", "mov", "m4v", "webm"};

UniqueFd open_read(const std::filesystem::path& path) {
  // `O_CLOEXEC` keeps the descriptor out of child processes, and `O_NOCTTY` keeps a terminal
  // device from becoming the process's controlling terminal. A failed open shows as a negative
  // `get()`, which callers must test.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

// Reads into `into` until it is full or the file ends; false on a read error.
bool read_full(int fd, std::uint8_t* into, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The file's name as the page may see it: the last component made safe, from the empty text
// when that component is not UTF-8.
std::string shown_name(const std::filesystem::path& path) {
  const std::string last = path.filename().string();
  return file_name_safe(utf8::valid(last) ? std::string_view(last) : std::string_view());
}

// Narrower than `image_mime_sniff`: a GIF, for instance, is not marked as a picture for the page.
// It judges the bytes, never the name.
bool picture_kind(std::span<const std::uint8_t> head) {
  const auto mime = image_mime_sniff(head);
  return mime && (*mime == "image/jpeg" || *mime == "image/png" || *mime == "image/webp");
}

// The video type an album takes by the name's extension, else empty.
std::string_view album_video_by_name(std::string_view name) {
  const std::string_view mime = mime_of_name(name);
  if (mime == "video/mp4" || mime == "video/quicktime") return mime;
  return {};
}

// Falls back to the English text when no translation port is set, so dialog titles are never left
// without a source.
std::string native_text(const Ctx& cx, std::string_view english) {
  if (cx.sv.ports && cx.sv.ports->link.native_text) return cx.sv.ports->link.native_text(english);
  return std::string(english);
}

}  // namespace

// The checks go from cheap to costly, and each has its own error word. `status` follows symbolic
// links, so a link to a regular file is accepted. `picks` is touched only once everything has
// succeeded, so a failed attempt leaves the earlier pick valid.
Result<Picked> pick_add(Picks& picks, const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail("no_such_file");
  if (!std::filesystem::is_regular_file(status)) return fail("not_a_file");
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail("no_such_file");
  if (size == 0) return fail("empty_file");
  std::array<std::uint8_t, kHeadBytes> head{};
  std::size_t got = 0;
  {
    UniqueFd fd = open_read(path);
    if (fd.get() < 0 || !read_full(fd.get(), head.data(), head.size(), got)) return fail("could_not_read_file");
  }
  // Only the `got` bytes really read are examined, as a file may be shorter than the buffer. A
  // file above `kPictureMax` is still picked, merely not marked as a picture, which matches the
  // limit in `picture_data_text`.
  const bool picture = size <= kPictureMax && picture_kind(std::span(head.data(), got));
  auto token = chat::random_uuid();
  if (!token) return fail(token.error());
  Picked picked{*token, shown_name(path), static_cast<std::uint64_t>(size), picture};
  {
    std::lock_guard guard(picks.mutex);
    // Token and path are replaced together under the mutex, so a reader never sees the new token
    // with the old path. From here on the previous token gives "no_such_file".
    picks.current = Pick{picked.token, path};
  }
  return picked;
}

Result<std::filesystem::path> pick_path(Picks& picks, std::string_view token) {
  // The path is returned as a copy, so the caller can read the file after the mutex is released
  // and a newer pick does not disturb it.
  std::lock_guard guard(picks.mutex);
  if (!picks.current || picks.current->token != token) return fail("no_such_file");
  return picks.current->path;
}

Result<std::filesystem::path> several_lookup(Several& several, std::string_view token) {
  std::lock_guard guard(several.mutex);
  for (const auto& entry : several.items) {
    if (entry.token == token) return entry.path;
  }
  return fail("no_such_file");
}

void drops_push(Drops& drops, DropNews news) {
  {
    std::lock_guard guard(drops.mutex);
    drops.queue.push_back(std::move(news));
  }
  // The notifier is called after the mutex is released, so a woken waiter does not at once block
  // on it; the news is already queued by then.
  drops.notifier.notify_one();
}

nlohmann::ordered_json picked_json(const Picked& picked) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["token"] = picked.token;
  out["name"] = picked.name;
  out["size"] = picked.size;
  out["picture"] = picked.picture;
  return out;
}

nlohmann::ordered_json drop_news_json(const DropNews& news) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = news.kind;
  // Missing parts are written as null instead of being left out, so the page finds the same four
  // keys in every piece of news.
  out["picked"] = news.picked ? picked_json(*news.picked) : nlohmann::ordered_json(nullptr);
  out["more"] = news.more;
  out["why"] = news.why ? nlohmann::ordered_json(*news.why) : nlohmann::ordered_json(nullptr);
  return out;
}

// Reads the file afresh, so it repeats the size and type checks instead of relying on what was
// found at pick time. The type comes from the bytes and may be any that `image_mime_sniff` knows,
// not just the three of `picture_kind`.
Result<std::string> picture_data_text(const std::filesystem::path& path) {
  UniqueFd fd = open_read(path);
  if (fd.get() < 0) return fail("could_not_read_file");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("could_not_read_file");
  // The sign is tested before the cast, since a negative size would turn into a huge unsigned
  // number.
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > kPictureMax) return fail("too_large");
  // One byte past the bound tells a file that grew since it was looked at.
  std::vector<std::uint8_t> bytes(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024);
  std::size_t got = 0;
  for (;;) {
    std::size_t n = 0;
    if (!read_full(fd.get(), bytes.data() + got, bytes.size() - got, n)) return fail("could_not_read_file");
    got += n;
    // This test must come before the resize. The buffer never exceeds `kPictureMax + 1` bytes, so
    // filling it at that size always ends here, and the loop cannot go on with a buffer that no
    // longer grows.
    if (got > kPictureMax) return fail("too_large");
    if (got < bytes.size()) break;  // the file ended
    bytes.resize(std::min<std::size_t>(bytes.size() * 2, kPictureMax + 1));
  }
  bytes.resize(got);
  const auto mime = image_mime_sniff(bytes);
  if (!mime) return fail("not_a_picture");
  std::string out = "data:";
  out += *mime;
  out += ";base64,";
  out += messages::base64_text(bytes);
  return out;
}

Result<SeveralListing> several_list(const std::vector<std::filesystem::path>& chosen) {
  SeveralListing out;
  // The limit counts files looked at, not files kept. With 12 chosen and one empty file among the
  // first ten, nine are listed and the last two are never examined.
  const std::size_t count = std::min(chosen.size(), kSeveralMax);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& path = chosen[i];
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) continue;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) continue;
    // One read of at most 16 bytes; none when the file cannot be opened or read.
    std::array<std::uint8_t, kHeadBytes> head{};
    std::size_t got = 0;
    if (UniqueFd fd = open_read(path); fd.get() >= 0) {
      const ssize_t n = ::read(fd.get(), head.data(), head.size());
      got = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const std::span<const std::uint8_t> first(head.data(), got);
    std::string name = shown_name(path);
    const bool picture = size <= kPictureMax && picture_kind(first);
    // A video needs both a fitting name and "ftyp" at bytes 4 to 7, where MP4 and QuickTime files
    // carry it. Testing `got` first keeps the comparison to bytes that were read. Content wins
    // over the name: a JPEG called "a.mp4" is a picture.
    const bool video = !picture && !album_video_by_name(name).empty() && got >= 12 && head[4] == 'f' &&
                       head[5] == 't' && head[6] == 'y' && head[7] == 'p';
    auto token = chat::random_uuid();
    if (!token) return fail(token.error());
    Json item = Json::object();
    item["token"] = *token;
    item["name"] = std::move(name);
    item["size"] = static_cast<std::uint64_t>(size);
    item["picture"] = picture;
    item["video"] = video;
    // The address matches the "pick/" path of `media_protocol`, which checks the file name again
    // in `picked_video_mime`. A type added to `album_video_by_name` must be added there too, or
    // its address would answer 404.
    item["url"] = video ? Json("media://localhost/pick/" + *token) : Json(nullptr);
    // Items and entries grow together, so each token shown to the page has its path at the same
    // position.
    out.items.push_back(std::move(item));
    out.entries.push_back(SeveralEntry{*token, path});
  }
  return out;
}

boost::asio::awaitable<Answer> cmd_file_pick(Ctx& cx, Sp<Picks> picks, std::optional<bool> media) {
  // Both are used below without further checks: the app to show the dialog, the runtime to move
  // the file work off this coroutine's thread.
  if (cx.sv.app == nullptr || cx.sv.runtime == nullptr) co_return fail(std::string(shell::kNotOwnWindow));
  shell::FileDialogAsk ask;
  if (media.value_or(false)) {
    ask.title = native_text(cx, "Send a photo or a video");
    ask.filters.push_back(shell::DialogFilter{native_text(cx, "Photos and videos"), kMediaExtensions});
  } else {
    ask.title = native_text(cx, "Send a file");
  }
  std::string label = cx.request.label;
  shell::DialogChoice chosen = co_await shell::file_dialog_pick(*cx.sv.app, std::move(label), std::move(ask));
  if (!chosen) co_return fail(chosen.error());
  // An empty choice is not an error: the page gets null and the current pick stays as it was.
  if (chosen->empty()) co_return Json(nullptr);
  // The job holds its own reference to `picks` and a copy of the path, so neither depends on this
  // coroutine's locals while a worker runs it.
  auto job = [picks, path = chosen->front()] { return pick_add(*picks, path); };
  Result<Picked> added = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!added) co_return fail(added.error());
  co_return Json(picked_json(*added));
}

boost::asio::awaitable<Answer> cmd_pick_picture(Ctx& cx, Sp<Picks> picks, std::string token) {
  auto path = pick_path(*picks, token);
  if (!path) co_return fail(path.error());
  // The path is copied into the job, so a pick made while the picture is being read does not
  // change which file this call returns.
  auto job = [p = *path] { return picture_data_text(p); };
  Result<std::string> text = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!text) co_return fail(text.error());
  co_return Json(std::move(*text));
}

boost::asio::awaitable<Answer> cmd_files_pick(Ctx& cx, Sp<Several> several) {
  if (cx.sv.app == nullptr || cx.sv.runtime == nullptr) co_return fail(std::string(shell::kNotOwnWindow));
  shell::FileDialogAsk ask;
  ask.title = native_text(cx, "Send photos or videos");
  ask.filters.push_back(shell::DialogFilter{native_text(cx, "Photos and videos"), kMediaExtensions});
  ask.several = true;
  std::string label = cx.request.label;
  shell::DialogChoice chosen = co_await shell::file_dialog_pick(*cx.sv.app, std::move(label), std::move(ask));
  if (!chosen) co_return fail(chosen.error());
  // Returns before `several` is touched, so after an empty choice the tokens of the previous album
  // still work.
  if (chosen->empty()) co_return Json(Json::array());
  auto job = [paths = std::move(*chosen)] { return several_list(paths); };
  Result<SeveralListing> listed = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!listed) co_return fail(listed.error());
  {
    std::lock_guard guard(several->mutex);
    // The list is replaced before the tokens are returned, so the page can use them as soon as it
    // has them. Should every file have been skipped, the list becomes empty and the earlier tokens
    // end as well.
    several->items = std::move(listed->entries);
  }
  co_return std::move(listed->items);
}

boost::asio::awaitable<Answer> cmd_several_picture(Ctx& cx, Sp<Several> several, std::string token) {
  // The same token also opens the "pick/" address of a video, as both go through `several_lookup`;
  // here the file must have picture bytes, else the answer is "not_a_picture".
  auto path = several_lookup(*several, token);
  if (!path) co_return fail(path.error());
  auto job = [p = *path] { return picture_data_text(p); };
  Result<std::string> text = co_await cx.sv.runtime->run_blocking(std::move(job));
  if (!text) co_return fail(text.error());
  co_return Json(std::move(*text));
}

}  // namespace melvok_desktop::files
