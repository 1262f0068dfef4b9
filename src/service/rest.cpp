/*
 * Builds, sends and reads the authorised requests to the service. A call goes from `api_call` to
 * `api_send`, which loads the session and hands its token to a callback that builds and sends the
 * request; after a 401 the session is renewed and the callback runs once more with the new token.
 * The answer's body is then parsed strictly, and its status is passed on beside it. The address
 * override is shared between threads under a mutex, while the built address, the user agent and
 * the client are each made once, on first use.
 */
#include "service/rest.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "service/session.hpp"
#include "service/strict_json.hpp"

#ifndef MELVOK_API_BASE
#error "MELVOK_API_BASE must be defined by the build"
#endif
#ifndef MELVOK_VERSION
#error "MELVOK_VERSION must be defined by the build"
#endif
#ifndef MELVOK_BUILD_NUMBER
#error "MELVOK_BUILD_NUMBER must be defined by the build"
#endif

namespace melvok_desktop::service {

using nlohmann::json;

namespace {

constexpr const char* kConnectionFailure = "no connection to the server: ";

std::mutex base_mutex;
// Never destroyed, like the built address and the user agent below: a sign-out still on its
// way when the process ends reads them after the exit's own clean-up has begun.
std::string& base_override() {
  static auto* value = new std::string;
  return *value;
}

// The REST root of a configured address: an origin alone gets "/api/v1".
std::string normalise_base(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  const auto scheme_end = base.find("://");
  const auto path_start = scheme_end == std::string::npos ? std::string::npos : base.find('/', scheme_end + 3);
  if (path_start == std::string::npos) base += "/api/v1";
  return base;
}

std::optional<std::string> read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file still gives an empty text rather than none, since only a read error on `in` is
  // checked.
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The first line starting with VERSION_ID= decides: `VERSION_ID="24.04"` gives 24.04. A value that
// is empty, longer than 16 characters or holds anything but digits and dots gives "0", which keeps
// the user agent well formed.
std::string system_version(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.size() >= 11 && line.starts_with("VERSION_ID=")) {
      std::string_view value = line.substr(11);
      while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
      while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      if (value.empty() || value.size() > 16) return "0";
      for (char c : value) {
        if (!(c == '.' || (c >= '0' && c <= '9'))) return "0";
      }
      return std::string(value);
    }
    // After the last line this is one past the text's size, which ends the loop.
    start = end + 1;
  }
  return "0";
}

}  // namespace

std::string api_base() {
  {
    // The override is copied into the return value while the lock is still held, so a concurrent
    // `set_api_base` can't change it midway.
    std::lock_guard lock(base_mutex);
    if (!base_override().empty()) return base_override();
  }
  static const auto* built = new std::string(normalise_base(MELVOK_API_BASE));
  return *built;
}

void test_hooks::set_api_base(std::string base) {
  std::lock_guard lock(base_mutex);
  base_override() = base.empty() ? std::string() : normalise_base(std::move(base));
}

std::shared_ptr<const HttpClient> api_agent() {
  static const std::shared_ptr<const HttpClient> client = std::make_shared<HttpClient>();
  return client;
}

std::string_view app_version() { return MELVOK_VERSION; }
std::uint32_t app_build() { return MELVOK_BUILD_NUMBER; }

std::string user_agent_build(const std::optional<std::string>& etc_os_release,
                             const std::optional<std::string>& usr_lib_os_release) {
  // The second text counts only when the first is none; a first text without a usable version
  // gives "0".
  const std::optional<std::string>& text = etc_os_release ? etc_os_release : usr_lib_os_release;
  const std::string version = text ? system_version(*text) : std::string("0");
  return "Melvok-Linux/" + std::string(app_version()) + " (" + std::to_string(app_build()) + "; Linux " + version + ")";
}

const std::string& user_agent() {
  // Never destroyed, for the same reason as the service address.
  static const auto* text = new std::string([] {
    auto etc = read_text_file("/etc/os-release");
    return user_agent_build(etc, etc ? std::nullopt : read_text_file("/usr/lib/os-release"));
  }());
  return *text;
}

// Invalid UTF-8 in a string is replaced with U+FFFD; the default handler would throw here.
std::string api_json_text(const json& body) { return body.dump(2, ' ', false, json::error_handler_t::replace); }

HttpRequest api_request(std::string_view method, std::string_view path, const std::string& access_token, const json* body) {
  HttpRequest request;
  request.url = api_base() + std::string(path);
  request.headers.push_back({"user-agent", user_agent()});
  request.headers.push_back({"authorization", "Bearer " + access_token});
  const bool bodiless = method == "GET" || method == "DELETE";
  // The comparison is exact, so "get" in lower case is sent as a POST with a body.
  request.method = bodiless || method == "PUT" || method == "PATCH" ? std::string(method) : std::string("POST");
  if (!bodiless) {
    if (body != nullptr) {
      request.body = api_json_text(*body);
      request.headers.push_back({"content-type", "application/json; charset=utf-8"});
    } else {
      // An empty text, unlike none, makes the client send an empty body.
      request.body = std::string();
    }
  }
  return request;
}

Result<HttpAnswer> api_send(const std::filesystem::path& data_dir, const KeyStore& keys, const RequestMaker& make) {
  auto session = session_load(keys);
  if (!session) return fail(session.error());
  if (!*session) return fail("not linked");

  auto first = make((*session)->access_token);
  if (!first) return fail(kConnectionFailure + first.error());
  if (first->status == 426) return fail("update_required");
  if (first->status != 401) return first;

  // The renewal's outcome is a word: anything but "ok" becomes the caller's error text. The new
  // token is then read back from the key store.
  auto outcome = session_refresh(data_dir, keys);
  if (!outcome) return fail(outcome.error());
  if (*outcome != "ok") return fail(*outcome);
  auto token = session_access_token(keys);
  if (!token) return fail(token.error());
  auto second = make(*token);
  if (!second) return fail(kConnectionFailure + second.error());
  // A second 401 is returned as an ordinary answer, so there is no renewal loop.
  return second;
}

Result<json> api_answer(const HttpAnswer& answer) {
  // The size is checked as well because a request may set a `body_limit` above 10 MiB, which
  // leaves `body_over_limit` false.
  if (answer.body_over_limit || answer.body.size() > kAnswerLimit) return fail("the answer is longer than 10 MiB");
  // The strict reader bounds the depth, so the value is safe to copy and dump later.
  auto value = json_read_value(answer.body);
  if (!value) {
    switch (value.error().fault) {
      case JsonFault::too_deep: return fail("the answer is " + std::string(kJsonTooDeep));
      case JsonFault::duplicate_key: return fail("the answer gives a key twice");
      case JsonFault::not_json: break;
    }
    return fail("the answer is not JSON");
  }
  return std::move(*value);
}

Result<ApiAnswer> api_call(const std::filesystem::path& data_dir, const KeyStore& keys, std::string_view method,
                           std::string_view path, const json* body) {
  const auto client = api_agent();
  auto answer = api_send(data_dir, keys, [&](const std::string& token) {
    return client->send(api_request(method, path, token, body));
  });
  if (!answer) return fail(answer.error());
  auto value = api_answer(*answer);
  // A body that can't be read doesn't fail the call: the status is kept and the body becomes null.
  return ApiAnswer{answer->status, value ? std::move(*value) : json(nullptr)};
}

}  // namespace melvok_desktop::service
