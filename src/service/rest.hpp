#pragma once
// The authorised request path to the messaging service's REST interface.
//
// Everything here blocks until the answer has been read (at most 20 s a request), so callers
// run it on blocking worker threads. Each request loads the session from the key store anew;
// a 401 renews the session once (`session_refresh`) and repeats the request once.
//
// Error texts that callers see: "not linked" (no usable session stored), "no connection to
// the server: " and the HTTP client's text, "update_required" (426), the renewal's words
// "offline", "relink" and "unlinked", and the key store's own failure texts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "service/http_client.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::service {

// The service's REST root: the build's MELVOK_API_BASE with the path "/api/v1" (a base given
// with a path of its own is taken as it is); no slash at the end.
std::string api_base();

// The one HTTP client of the process, made on first use.
std::shared_ptr<const HttpClient> api_agent();

// "Melvok-Linux/<version> (<build>; Linux <system version>)", built once.
const std::string& user_agent();

// The version text and build number that the program carries.
std::string_view app_version();
std::uint32_t app_build();

// How the user agent is made from the two os-release files (none: it could not be read).
std::string user_agent_build(const std::optional<std::string>& etc_os_release,
                             const std::optional<std::string>& usr_lib_os_release);

// Builds and sends one request with the given access token; the error is the HTTP client's
// text for a transport failure.
using RequestMaker = std::function<Result<HttpAnswer>(const std::string& access_token)>;

// The authorised send: loads the access token, calls `make`, and after a 401 renews the
// session and calls `make` once more with the new token.
Result<HttpAnswer> api_send(const std::filesystem::path& data_dir, const KeyStore& keys, const RequestMaker& make);

struct ApiAnswer {
  std::uint16_t status = 0;
  nlohmann::json body;  // null when empty, not JSON (as `api_answer` reads it) or longer than 10 MiB
};

// One authorised request of `method` ("GET", "DELETE", "PUT", "PATCH", anything else is a
// POST) to the API base followed by `path`, with an optional JSON body.
Result<ApiAnswer> api_call(const std::filesystem::path& data_dir, const KeyStore& keys, std::string_view method,
                           std::string_view path, const nlohmann::json* body = nullptr);

// Reads an answer's body as one JSON value (at most 10 MiB) with the strict reader: a body
// nested deeper than 128 levels ("the answer is nested deeper than 128 levels") or with a key
// given twice in some object fails as a body that is not JSON does.
Result<nlohmann::json> api_answer(const HttpAnswer& answer);

// The request that `api_call` sends (exposed for callers that shape their own).
HttpRequest api_request(std::string_view method, std::string_view path, const std::string& access_token,
                        const nlohmann::json* body);

// A JSON body as the service is sent it: pretty-printed, two spaces a level.
std::string api_json_text(const nlohmann::json& body);

namespace test_hooks {
// Points the client at another service (tests run their own on a free port). An origin
// without a path gets "/api/v1" as the build's base does; an empty text restores the build's.
void set_api_base(std::string base);
}  // namespace test_hooks

}  // namespace melvok_desktop::service
