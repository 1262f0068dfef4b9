#pragma once
// The `media` URI scheme: how the page's video and image elements get the playing video, the
// videos picked for an album and the latest pictures of a call, without any of them being a
// file the web view could reach. Paths (the host is not looked at):
//   media://localhost/<token>          the video in `Playing`
//   media://localhost/pick/<token>     a video picked into `Several`
//   media://localhost/call/<key>       the latest BMP picture of a call tile in `Calls`
// While the app is locked every request answers 403 and the playing video is forgotten.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "files/picks.hpp"
#include "shell/app.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::lock {
struct Lock;
}
namespace melvok_desktop::calls {
struct Calls;
}

namespace melvok_desktop::files {

// Both positions inclusive; first <= last < the total length.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// An open range ("bytes=N-") gives at most this many bytes.
inline constexpr std::uint64_t kOpenRangeBytes = 4u << 20;
// One answer of the pick path carries at most this many bytes.
inline constexpr std::uint64_t kPickAnswerBytes = 8u << 20;

// The range a Range header asks of `total` bytes: only one "bytes=" range (first-last, first-
// or -suffix) is understood; none when the header cannot be served (the answer is then 416).
// No header means the whole of it.
std::optional<ByteRange> byte_range(std::optional<std::string_view> header, std::uint64_t total);

// An answer of the scheme: the headers in the order they are sent.
struct MediaAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// A status alone: no headers, no body.
MediaAnswer empty_reply(int status);

// The states the scheme reads. Any may be missing; a missing `Lock` counts as unlocked.
struct MediaStates {
  std::shared_ptr<lock::Lock> lock;
  std::shared_ptr<Playing> playing;
  std::shared_ptr<Several> several;
  std::shared_ptr<calls::Calls> calls;
};

MediaStates media_states(const shell::StateRegistry& states);

// The media path of a request URI: its path without query and fragment, exactly as it arrived
// (no percent-decoding), every leading "/" removed.
std::string media_path(std::string_view uri);

// The whole answer to one request. `headers` are keyed by lower-case name. Takes each lock only
// for a lookup; copying and file reading happen outside them. May read up to 8 MiB of a file
// and copy up to the whole playing video: call it off the GTK main thread.
MediaAnswer media_protocol(const MediaStates& states, std::string_view uri,
                           const std::map<std::string, std::string>& headers);

// The scheme handler the application registers: each request is answered once, from a worker
// thread of the scheme's own, so the main thread never waits on a file or a lock.
shell::SchemeHandler media_scheme_handler(shell::StateRegistry& states);

// The shell's form of an answer.
shell::SchemeResponse media_scheme_response(MediaAnswer answer);

}  // namespace melvok_desktop::files
