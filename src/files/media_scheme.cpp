/*
 * Turns a request URI and its headers into a status, headers and bytes on a small worker pool. The
 * handler gathers the shared states, then a job runs `media_protocol`, which checks the lock
 * first, strips the URI to a path and picks one of three sources by prefix. The playing and pick
 * sources pass the Range header through `byte_range`; the call source ignores it. In-memory bytes
 * are held by shared pointer, so a mutex covers only the lookup and the copy runs after it is
 * released.
 */
#include "files/media_scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <exception>
#include <mutex>

#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "calls/calls.hpp"
#include "files/file_names.hpp"
#include "lock/lock.hpp"

namespace melvok_desktop::files {
namespace {

constexpr std::string_view kCallPrefix = "call/";
constexpr std::string_view kPickPrefix = "pick/";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned 64-bit decimal: one optional "+", then digits only.
std::optional<std::uint64_t> range_number(std::string_view s) {
  // `std::from_chars` takes no leading "+", so it is removed here. The digit loop below then
  // refuses a second sign, inner spaces and commas, so "+5" gives 5 while "++5" and "5 " give
  // nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone can still exceed 64 bits; `from_chars` then reports an error and the number
  // counts as unreadable instead of wrapping or being clamped.
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The Range header as it counts: only visible ASCII and tabs, else the request counts as one
// without it.
std::optional<std::string_view> range_header(const std::map<std::string, std::string>& headers) {
  // The lookup is exact, so the map's keys must already be lower case. The returned view points
  // into the map's string and is valid only while `headers` lives.
  auto it = headers.find("range");
  if (it == headers.end()) return std::nullopt;
  for (unsigned char c : it->second) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return std::string_view(it->second);
}

bool is_locked(const std::shared_ptr<lock::Lock>& lock) {
  if (!lock) return false;
  std::lock_guard guard(lock->mutex);
  return lock->fields.locked;
}

// The video types the pick path serves, by the name's extension (compared in ASCII lower
// case); every other name is not served.
std::optional<std::string_view> picked_video_mime(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  {
    // Walks the whole name one code point at a time, `next` moving `i` forward, so a name with a
    // malformed sequence anywhere is refused before its type is looked at.
    std::size_t i = 0;
    while (i < name.size()) {
      if (!utf8::next(name, i)) return std::nullopt;
    }
  }
  const std::string_view mime = mime_of_name(name);
  if (mime == "video/mp4" || mime == "video/quicktime") return mime;
  return std::nullopt;
}

std::string content_range(const ByteRange& range, std::uint64_t total) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(total);
}

// Answers 404 unless an entry with bytes exists and its token matches exactly. The mime text and
// the shared pointer are taken under the mutex; if the entry is reset or replaced afterwards, this
// answer still finishes from the bytes it holds.
MediaAnswer serve_playing(const std::shared_ptr<Playing>& playing, std::string_view token,
                          std::optional<std::string_view> header) {
  std::string mime;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  {
    if (!playing) return empty_reply(404);
    std::lock_guard guard(playing->mutex);
    if (!playing->entry || playing->entry->token != token || !playing->entry->bytes) return empty_reply(404);
    mime = playing->entry->mime;
    bytes = playing->entry->bytes;
  }
  const std::uint64_t total = bytes->size();
  const auto range = byte_range(header, total);
  if (!range) {
    MediaAnswer answer = empty_reply(416);
    answer.headers.emplace_back("content-range", "bytes */" + std::to_string(total));
    return answer;
  }
  MediaAnswer answer;
  // Without a header the range is the whole video and the status 200. With one it is 206, even if
  // the range happens to cover everything.
  answer.status = header ? 206 : 200;
  // `last` is inclusive while the end iterator is not, hence the + 1: the range 0-99 copies 100
  // bytes.
  answer.body.assign(bytes->begin() + static_cast<std::ptrdiff_t>(range->first),
                     bytes->begin() + static_cast<std::ptrdiff_t>(range->last) + 1);
  answer.headers.emplace_back("content-type", mime);
  answer.headers.emplace_back("accept-ranges", "bytes");
  answer.headers.emplace_back("cache-control", "no-store");
  answer.headers.emplace_back("content-length", std::to_string(answer.body.size()));
  if (header) answer.headers.emplace_back("content-range", content_range(*range, total));
  return answer;
}

// Serves a slice of a picked file straight from disk. An unknown token, an unsupported name and a
// file that cannot be opened all give the same 404.
MediaAnswer serve_pick(const std::shared_ptr<Several>& several, std::string_view token,
                       std::optional<std::string_view> header) {
  if (!several) return empty_reply(404);
  auto path = several_lookup(*several, token);
  if (!path) return empty_reply(404);
  const auto mime = picked_video_mime(*path);
  if (!mime) return empty_reply(404);
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return empty_reply(404);
  // The size comes from the open descriptor, so it belongs to the very file read below even if the
  // path is replaced meanwhile. A failed `fstat` counts as size 0, which `byte_range` turns into a
  // 416.
  struct stat st {};
  const std::uint64_t total =
      ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  auto range = byte_range(header, total);
  if (!range) return empty_reply(416);
  // The cut applies to every request, also one without a Range header. For a 20,000,000 byte file
  // and no header, 0-19999999 becomes 0-8388607. It must come before the body is sized and
  // `content_range` is built, because both use the shortened `last`.
  range->last = std::min(range->last, range->first + (kPickAnswerBytes - 1));
  MediaAnswer answer;
  answer.body.assign(range->last - range->first + 1, 0);
  std::size_t have = 0;
  while (have < answer.body.size()) {
    const ssize_t n = ::pread(fd.get(), answer.body.data() + have, answer.body.size() - have,
                              static_cast<off_t>(range->first + have));
    // `pread` may return fewer bytes than asked, so the loop continues at `first + have`. The
    // interrupted case must be tested before the general failure, or a signal would end the
    // request with a 404.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return empty_reply(404);  // a read error, or the file became shorter
    have += static_cast<std::size_t>(n);
  }
  // Always 206, because the body may be only the first 8 MiB even when no range was asked; the
  // content-range header tells the client how much remains.
  answer.status = 206;
  answer.headers.emplace_back("content-type", std::string(*mime));
  answer.headers.emplace_back("accept-ranges", "bytes");
  answer.headers.emplace_back("cache-control", "no-store");
  // Album videos are drawn into a canvas by elements with crossOrigin "anonymous"; the tokens
  // are random and every request is refused while the app is locked.
  answer.headers.emplace_back("access-control-allow-origin", "*");
  answer.headers.emplace_back("content-length", std::to_string(answer.body.size()));
  answer.headers.emplace_back("content-range", content_range(*range, total));
  return answer;
}

MediaAnswer serve_call(const std::shared_ptr<calls::Calls>& calls, std::string_view key) {
  if (!calls || !calls->shared) return empty_reply(404);
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  {
    std::lock_guard guard(calls->shared->mutex);
    // The picture's pointer is copied under the mutex and its bytes only after release, so a large
    // copy does not hold up whoever needs the map.
    auto it = calls->shared->pictures.find(std::string(key));
    if (it == calls->shared->pictures.end() || !it->second.bytes) return empty_reply(404);
    bytes = it->second.bytes;
  }
  MediaAnswer answer;
  answer.headers.emplace_back("content-type", "image/bmp");
  answer.headers.emplace_back("cache-control", "no-store");
  answer.body = *bytes;
  return answer;
}

// The scheme's own workers: requests never wait on the main thread and never queue behind
// the runtime's blocking work. Made once and kept until the process ends.
BlockingPool& media_pool() {
  // The pool is never deleted, so no destructor runs at process exit while a job may still be
  // using it. Initialisation of the function's static is thread-safe.
  static auto* pool = new BlockingPool(4);
  return *pool;
}

// Answers its request exactly once: with the answer given, or, when the job is dropped
// before it ran or failed on the way, with an empty 500.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::function<void(shell::SchemeResponse)> respond) : respond_(std::move(respond)) {}
  // A moved-from `std::function` is not guaranteed to be empty, so the source is explicitly set to
  // null. Otherwise the destructor of the moved-from object could send a 500 for a request its new
  // owner still has to answer.
  AnswerOnce(AnswerOnce&& other) noexcept : respond_(std::exchange(other.respond_, nullptr)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  AnswerOnce& operator=(AnswerOnce&&) = delete;
  ~AnswerOnce() { answer(empty_reply(500)); }

  void answer(MediaAnswer answer) {
    if (!respond_) return;
    // The callback is taken out before it is called, so a later `answer`, including the one from
    // the destructor, finds nothing and returns.
    auto respond = std::exchange(respond_, nullptr);
    respond(media_scheme_response(std::move(answer)));
  }

 private:
  std::function<void(shell::SchemeResponse)> respond_;
};

}  // namespace

// Takes the header apart at the first "-". In "bytes=0-99,200-299" the second part is
// "99,200-299", which is no number, so a list of ranges yields nothing. The total of 0 is refused
// first because `total - 1` would wrap.
std::optional<ByteRange> byte_range(std::optional<std::string_view> header, std::uint64_t total) {
  if (total == 0) return std::nullopt;
  if (!header) return ByteRange{0, total - 1};
  std::string_view value = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = value.substr(0, dash);
  const std::string_view after = value.substr(dash + 1);
  if (before.empty()) {
    const auto suffix = range_number(after);
    if (!suffix || *suffix == 0) return std::nullopt;
    // A suffix longer than the file means the whole file. With a total of 1000, "bytes=-200" gives
    // 800-999 and "bytes=-5000" gives 0-999; without this case the subtraction below would wrap.
    if (*suffix > total) return ByteRange{0, total - 1};
    return ByteRange{total - *suffix, total - 1};
  }
  const auto first = range_number(before);
  if (!first || *first >= total) return std::nullopt;
  if (after.empty()) {
    // Taking the smaller of the room left and the limit before adding keeps the sum below `total`,
    // so it cannot overflow. With a total of 10,000,000, "bytes=1000000-" gives 1000000-5194303.
    const std::uint64_t room = total - 1 - *first;
    return ByteRange{*first, *first + std::min(room, kOpenRangeBytes - 1)};
  }
  const auto last = range_number(after);
  if (!last || *last < *first) return std::nullopt;
  // An end past the file is cut to the last byte, not refused: with a total of 1000,
  // "bytes=900-5000" gives 900-999.
  return ByteRange{*first, std::min(*last, total - 1)};
}

MediaAnswer empty_reply(int status) {
  MediaAnswer answer;
  answer.status = status;
  return answer;
}

MediaStates media_states(const shell::StateRegistry& states) {
  return MediaStates{states.try_state<lock::Lock>(), states.try_state<Playing>(), states.try_state<Several>(),
                     states.try_state<calls::Calls>()};
}

std::string media_path(std::string_view uri) {
  std::string_view rest = uri;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

MediaAnswer media_protocol(const MediaStates& states, std::string_view uri,
                           const std::map<std::string, std::string>& headers) {
  // The lock is checked before the path is even parsed. `is_locked` has released its mutex by the
  // time the playing mutex is taken, so the two are never held together here.
  if (is_locked(states.lock)) {
    if (states.playing) {
      std::lock_guard guard(states.playing->mutex);
      states.playing->entry.reset();
    }
    return empty_reply(403);
  }
  const std::string path = media_path(uri);
  const auto header = range_header(headers);
  // The prefixes are tested before the fallback, so a playing token must not begin with "call/" or
  // "pick/". The views passed on point into `path`, which lives until the answer is returned.
  if (path.starts_with(kCallPrefix)) return serve_call(states.calls, std::string_view(path).substr(kCallPrefix.size()));
  if (path.starts_with(kPickPrefix)) {
    return serve_pick(states.several, std::string_view(path).substr(kPickPrefix.size()), header);
  }
  return serve_playing(states.playing, path, header);
}

shell::SchemeResponse media_scheme_response(MediaAnswer answer) {
  shell::SchemeResponse out;
  out.status = answer.status;
  for (auto& [name, value] : answer.headers) {
    // The content type has a field of its own in the shell's response, so it is kept out of the
    // header map. For a name given twice, the later value replaces the earlier one.
    if (name == "content-type") {
      out.content_type = value;
    } else {
      out.headers[name] = std::move(value);
    }
  }
  out.body = std::move(answer.body);
  return out;
}

shell::SchemeHandler media_scheme_handler(shell::StateRegistry& states) {
  // The registry is captured by reference, so it must outlive the handler and every call to it.
  return [&states](shell::SchemeRequest request, std::function<void(shell::SchemeResponse)> respond) {
    // The states are taken here, on the caller's thread, so the job holds its own references.
    MediaStates found = media_states(states);
    AnswerOnce once(std::move(respond));
    media_pool().submit([found = std::move(found), request = std::move(request), once = std::move(once)]() mutable {
      try {
        // If `media_protocol` throws, `answer` has not been entered and the callback is still in
        // `once`. The lambda is `mutable` because `answer` changes the captured object.
        once.answer(media_protocol(found, request.uri, request.headers));
      } catch (const std::exception&) {
        // A copy that could not be allocated: the destructor answers 500.
      }
    });
  };
}

}  // namespace melvok_desktop::files
