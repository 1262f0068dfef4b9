#pragma once
// Requests, answers and the router of the development service. Each area of the service
// (accounts and sessions now; conversations, envelopes, files and the live line as they come)
// registers its routes on one router; patterns may hold "{name}" segments.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace melvok_devservice {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The REST interface's root path below the origin.
inline constexpr std::string_view kApiRoot = "/api/v1";

struct Call {
  const Request& request;
  std::string path;                 // without the query
  std::string query;                // after "?", undecoded
  std::vector<std::string> params;  // the "{...}" segments, in order

  std::optional<std::string> query_value(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
  // The request's body as JSON; none when it is not JSON.
  std::optional<nlohmann::json> json_body() const;
};

using Handler = std::function<Response(const Call&)>;

class Router {
 public:
  void add(http::verb method, std::string pattern, Handler handler);
  // The answer of the matching route; 405 when only the method differs; none when no route has the path.
  std::optional<Response> dispatch(const Request& request) const;

 private:
  struct Route {
    http::verb method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

Response json_answer(unsigned status, const nlohmann::json& body);
Response error_answer(unsigned status, std::string_view code);
Response empty_answer(unsigned status);
// 200 with these bytes as a body of the given content type.
Response bytes_answer(std::string bytes, std::string_view content_type);

// Splits a request target into path and query.
std::pair<std::string, std::string> split_target(std::string_view target);

// RFC 3339 text in UTC with milliseconds, ending in "Z".
std::string rfc3339(std::int64_t unix_ms);

}  // namespace melvok_devservice
