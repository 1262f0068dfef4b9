// How large a file the service takes, as the upload front asks before it seals anything.
#include "api.hpp"

namespace melvok_devservice {

void add_attachment_limit_routes(Router& router, Store& store) {
  router.add(http::verb::get, std::string(kApiRoot) + "/attachments/limits", [&store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    return json_answer(200, nlohmann::json{{"maxFileBytes", kMaxFileBytes}});
  });
}

}  // namespace melvok_devservice
