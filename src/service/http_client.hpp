#pragma once
// The blocking HTTPS client that every request to the messaging service goes through.
//
// One client serves the whole process: it keeps a small pool of idle transfer handles, each
// with its own open connections, so consecutive requests of any thread reuse connections
// without two threads ever sharing one. Status codes of 400 and above are ordinary answers;
// only transport failures (no connection, name lookup, TLS, the time limit, a broken answer)
// are errors. Proxies are never used.
//
// Redirects (up to 10) are followed here rather than by libcurl so that the rules are ours:
// - a redirect from https to plain http is refused;
// - a request that still carries a body after the hop (307 and 308 keep method and body) is
//   followed only to the origin of the first request; elsewhere it is refused;
// - the `authorization` and `cookie` headers travel only to the origin of the first request
//   and only over https; once dropped on a hop they stay dropped.
// A refused redirect is a transport failure: nothing is sent to the new address. A request
// whose body comes from a `body_source` counts as a request with a body; since such a body
// cannot be read a second time, a hop that would send it again is refused too.
//
// Large transfers stream: a `body_sink` takes a 2xx answer's body piece by piece, a
// `body_source` feeds a request's body. Callers make one client per such transfer, with a
// `time_limit` that fits its size.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::service {

// The most of an answer's body that is kept in memory by default (10 MiB).
inline constexpr std::size_t kAnswerLimit = 10 * 1024 * 1024;

// How long one request may take, from name lookup to the end of the answer (before the
// process clock's test scaling).
inline constexpr std::chrono::milliseconds kRequestTimeLimit{20'000};

inline constexpr int kMaxRedirects = 10;

struct Header {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // No body: none is sent. An empty text: an empty body is sent (POST, PUT, PATCH).
  std::optional<std::string> body;
  // Bodies longer than this are not read to the end; the answer says so.
  std::size_t body_limit = kAnswerLimit;
  // A limit of its own in real time; none: the client's limit, scaled by the process clock.
  std::optional<std::chrono::milliseconds> time_limit;
  // How long making the connection (name lookup, connect, TLS) may take; none: libcurl's own.
  std::optional<std::chrono::milliseconds> connect_limit;
  // Told (bytes of the body sent, bytes to send) while the body goes out; answering false
  // stops the transfer, which then fails with "the transfer was stopped".
  std::function<bool(std::uint64_t sent, std::uint64_t total)> upload_progress;
  // When set, the body of a 2xx answer goes here piece by piece instead of into `body` (other
  // statuses keep their body in `body`, bounded by `body_limit`). Answering false stops the
  // transfer, which then fails with "the transfer was stopped".
  std::function<bool(std::string_view piece)> body_sink;
  // When set (and `body` is none), the request's body is read from here: `length` bytes in all,
  // sent with content-length. `read` fills at most `size` bytes and answers how many (0 only
  // at the end), or none to stop the transfer ("the transfer was stopped").
  struct BodySource {
    std::uint64_t length = 0;
    std::function<std::optional<std::size_t>(char* into, std::size_t size)> read;
  };
  std::optional<BodySource> body_source;
};

struct HttpAnswer {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // of the last answer; names in lower case
  std::string body;
  bool body_over_limit = false;  // the body was longer than the request's limit
  std::string url;               // where the answer came from, after redirects
  // The head of the final answer arrived. With a `body_sink`, a transport failure after that
  // point is not an error of `send`: the answer comes back with `body_error` set (the body
  // stopped midway), so callers can tell a broken download from no connection at all.
  bool body_started = false;
  std::string body_error;  // empty: the body arrived whole

  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request (following redirects); the error is the transport failure's text.
  Result<HttpAnswer> send(const HttpRequest& request) const;

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// Scheme, host and port of an absolute http(s) URL, lower-cased, with the default port
// filled in ("https://host:443"); none for anything else.
std::optional<std::string> url_origin(std::string_view url);

// Resolves a redirect's `location` against the URL it came from; none when it is not a
// usable http(s) URL.
std::optional<std::string> redirect_target(std::string_view from_url, std::string_view location);

// Why a hop from `from_url` to `next_url` of a request first sent to `first_url` is not
// taken (none: it may be), `with_body` telling whether the request carries a body on the hop.
std::optional<std::string> redirect_refusal(std::string_view from_url, std::string_view next_url, std::string_view first_url,
                                            bool with_body);

// Whether credentials of a request first sent to `first_url` may go along to `next_url`:
// only to the same origin, and only over https.
bool redirect_keeps_credentials(std::string_view first_url, std::string_view next_url);

// The extra certificate bundle trusted besides the system's roots: the build's development
// CA unless a test replaced it; empty for none.
std::string extra_ca_file();

namespace test_hooks {
// Replaces the extra certificate bundle (tests point it at their own service's CA).
void set_extra_ca_file(std::string path);
}  // namespace test_hooks

}  // namespace melvok_desktop::service
