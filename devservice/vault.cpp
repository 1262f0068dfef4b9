#include "vault.hpp"

#include "api.hpp"
#include "base64.hpp"

namespace melvok_devservice {

using nlohmann::json;

namespace {

bool step_ok(const json& step, bool zero_too) {
  if (!step.is_number_integer()) return false;
  const auto v = step.get<std::int64_t>();
  return v == 1 || v == 7 || v == 30 || (zero_too && v == 0);
}

}  // namespace

std::optional<json> VaultBook::vault_key_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  auto it = vaults_.find(user_id);
  if (it == vaults_.end() || it->second.key.empty()) return std::nullopt;
  return json{{"id", it->second.shown["id"]}, {"key", it->second.key}};
}

void VaultBook::add_routes(Router& router, Store& store, LiveHub& hub) {
  router.add(http::verb::get, std::string(kApiRoot) + "/vault", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    std::lock_guard lock(mutex_);
    auto it = vaults_.find(std::get<Device>(who).user_id);
    if (it == vaults_.end()) return error_answer(404, "not_found");
    json out = it->second.shown;
    out["keep"] = json{{"step", it->second.step}, {"eraseAt", it->second.erase_at ? json(*it->second.erase_at) : json(nullptr)}};
    return json_answer(200, out);
  });

  router.add(http::verb::post, std::string(kApiRoot) + "/vault/keep", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    std::lock_guard lock(mutex_);
    auto it = vaults_.find(std::get<Device>(who).user_id);
    if (it == vaults_.end()) return error_answer(404, "no_vault");
    it->second.step = 0;
    it->second.erase_at.reset();
    return empty_answer(204);
  });

  router.add(http::verb::post, std::string(kApiRoot) + "/vault/keep/seen", [this, &store](const Call& call) {
    auto who = authorise(call, store);
    if (auto* refused = std::get_if<Response>(&who)) return std::move(*refused);
    auto body = call.json_body();
    if (!body || !body->is_object() || !body->contains("step") || !step_ok((*body)["step"], false)) {
      return error_answer(400, "bad_request");
    }
    std::lock_guard lock(mutex_);
    auto it = vaults_.find(std::get<Device>(who).user_id);
    if (it == vaults_.end()) return error_answer(404, "no_vault");
    it->second.seen = (*body)["step"].get<int>();
    return empty_answer(204);
  });

  router.add(http::verb::post, "/_test/vault", [this, &hub](const Call& call) {
    auto body = call.json_body();
    if (!body || !body->is_object()) return error_answer(400, "bad_request");
    auto user = body->find("userId");
    if (user == body->end() || !user->is_string()) return error_answer(400, "bad_request");
    const std::string user_id = user->get<std::string>();
    std::optional<int> step;
    std::optional<std::string> erase_at;
    if (auto keep = body->find("keep"); keep != body->end()) {
      if (!keep->is_object() || !keep->contains("step") || !step_ok((*keep)["step"], true)) return error_answer(400, "bad_request");
      step = (*keep)["step"].get<int>();
      if (auto e = keep->find("eraseAt"); e != keep->end() && !e->is_null()) {
        if (!e->is_string()) return error_answer(400, "bad_request");
        erase_at = e->get<std::string>();
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (auto none = body->find("none"); none != body->end() && none->is_boolean() && none->get<bool>()) {
        vaults_.erase(user_id);
        return json_answer(200, json::object());
      }
      auto id = body->find("id");
      auto key_id = body->find("keyId");
      const bool vault_given = id != body->end() || key_id != body->end();
      if (vault_given) {
        if (id == body->end() || !id->is_string() || key_id == body->end() || !key_id->is_string()) {
          return error_answer(400, "bad_request");
        }
        json left = nullptr;
        if (auto l = body->find("leftAt"); l != body->end()) left = *l;
        Vault fresh;
        fresh.shown = json{{"id", *id}, {"keyId", *key_id}, {"leftAt", left}};
        if (auto k = body->find("key"); k != body->end() && !k->is_null()) {
          if (!k->is_string() || base64_size(k->get_ref<const std::string&>()) != 32) return error_answer(400, "bad_request");
          fresh.key = k->get<std::string>();
        }
        vaults_[user_id] = std::move(fresh);
      } else if (!step) {
        return error_answer(400, "bad_request");
      }
      auto it = vaults_.find(user_id);
      if (it == vaults_.end()) return error_answer(404, "no_vault");
      if (step) {
        it->second.step = *step;
        it->second.erase_at = erase_at;
      }
    }
    if (step) hub.push_to_user(user_id, json{{"type", "vault"}, {"keep", {{"step", *step}}}});
    return json_answer(200, json::object());
  });

  router.add(http::verb::get, "/_test/vault", [this](const Call& call) {
    auto user = call.query_value("userId");
    if (!user || user->empty()) return error_answer(400, "bad_request");
    std::lock_guard lock(mutex_);
    auto it = vaults_.find(*user);
    if (it == vaults_.end()) return json_answer(200, json{{"vault", nullptr}, {"keep", nullptr}});
    const Vault& v = it->second;
    return json_answer(200, json{{"vault", v.shown},
                                 {"keep", {{"step", v.step}, {"eraseAt", v.erase_at ? json(*v.erase_at) : json(nullptr)}, {"seen", v.seen}}}});
  });
}

}  // namespace melvok_devservice
