/*
 * Matches a request's path and method against registered patterns and runs the first handler that
 * fits; the other functions read requests and build answers. Patterns and incoming paths go
 * through the same splitter, so both sides agree on slashes. The handler gets a Call with its path
 * parameters already decoded, while the query stays raw until query_value looks a name up in it.
 */
#include "http.hpp"

#include <ctime>

namespace melvok_devservice {

using nlohmann::json;

namespace {

// Empty segments are kept, so a trailing slash counts: "/a/" gives "a" and "", which does not
// match the pattern "/a". A path without a leading slash gives no segments.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  if (path.empty() || path[0] != '/') return out;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// With `plus_is_space` (query texts) a "+" reads as a space; in a path segment it is itself.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as text: "%41" becomes "A", while "%4" and
    // "%zz" pass through unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

}  // namespace

std::pair<std::string, std::string> split_target(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {std::string(target), {}};
  return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

// The first of several equal names wins. A name without "=" yields an empty string, which callers
// can tell from a missing name.
std::optional<std::string> Call::query_value(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> Call::header(std::string_view name) const {
  auto it = request.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request.end()) return std::nullopt;
  return std::string(it->value());
}

std::optional<json> Call::json_body() const {
  // Parses without exceptions: malformed text comes back as a discarded value instead of a throw.
  json v = json::parse(request.body(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

void Router::add(http::verb method, std::string pattern, Handler handler) {
  routes_.push_back({method, split_path(pattern), std::move(handler)});
}

std::optional<Response> Router::dispatch(const Request& request) const {
  auto [path, query] = split_target(std::string_view(request.target().data(), request.target().size()));
  const auto segments = split_path(path);
  bool path_known = false;
  for (const Route& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::vector<std::string> params;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      const std::string& want = route.segments[i];
      // A placeholder takes exactly one non-empty segment. It is decoded after the split, so "%2F"
      // inside a parameter does not create a new segment; literal segments are compared undecoded.
      if (want.size() >= 2 && want.front() == '{' && want.back() == '}') {
        if (segments[i].empty()) match = false;
        params.push_back(percent_decode(segments[i], false));
      } else {
        match = want == segments[i];
      }
    }
    if (!match) continue;
    path_known = true;
    // Another route may have the same path with the right method, so the search goes on and 405
    // waits until the end.
    if (route.method != request.method()) continue;
    Call call{request, path, query, std::move(params)};
    return route.handler(call);
  }
  if (path_known) return error_answer(405, "method_not_allowed");
  return std::nullopt;
}

Response json_answer(unsigned status, const json& body) {
  Response res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  // Invalid UTF-8 in a string is replaced; with the default handler dump would throw on it.
  res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return res;
}

Response error_answer(unsigned status, std::string_view code) { return json_answer(status, json{{"code", code}}); }

Response empty_answer(unsigned status) { return Response{static_cast<http::status>(status), 11}; }

Response bytes_answer(std::string bytes, std::string_view content_type) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(bytes);
  return res;
}

// The remainder of the division supplies the milliseconds: 1500 gives "1970-01-01T00:00:01.500Z".
std::string rfc3339(std::int64_t unix_ms) {
  std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<int>(unix_ms % 1000));
  return text;
}

}  // namespace melvok_devservice
