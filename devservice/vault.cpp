#include "vault.hpp"

#include "api.hpp"

namespace melvok_devservice {

using nlohmann::json;

void VaultBook::add_routes(Router& router, Store& store) {
  router.add(http::verb::get, std::string(kApiRoot) + "/vault", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    std::lock_guard lock(mutex_);
    auto it = vaults_.find(std::get<Device>(who).user_id);
    if (it == vaults_.end()) return error_answer(404, "not_found");
    return json_answer(200, it->second);
  });

  router.add(http::verb::post, "/_test/vault", [this](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    auto user = body->find("userId");
    if (user == body->end() || !user->is_string()) return error_answer(400, "bad_request");
    std::lock_guard lock(mutex_);
    if (auto none = body->find("none"); none != body->end() && none->is_boolean() && none->get<bool>()) {
      vaults_.erase(user->get<std::string>());
      return json_answer(200, json::object());
    }
    auto id = body->find("id");
    auto key_id = body->find("keyId");
    if (id == body->end() || !id->is_string() || key_id == body->end() || !key_id->is_string()) {
      return error_answer(400, "bad_request");
    }
    json left = nullptr;
    if (auto l = body->find("leftAt"); l != body->end()) left = *l;
    vaults_[user->get<std::string>()] = json{{"id", *id}, {"keyId", *key_id}, {"leftAt", left}};
    return json_answer(200, json::object());
  });
}

}  // namespace melvok_devservice
