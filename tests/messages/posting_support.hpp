#pragma once
// Devices of the posting tests: each an account of the development service with one device,
// its session in a key store of its own, a data folder and a crypto store opened for that
// account and device, as a linked program and a second device of another person have them.
#include <sodium.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secrets.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/identity.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "messages/posting.hpp"
#include "service/devservice_process.hpp"
#include "service/fake_key_store.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace posting_test {

namespace mc = melvok_crypto;
using nlohmann::json;

inline std::string b64(const mc::Bytes& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

inline mc::Bytes unb64(const std::string& text) {
  mc::Bytes out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64: " + text.substr(0, 40));
  }
  out.resize(length);
  return out;
}

template <class T>
T ok(mc::CryptoResult<T> result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + mc::crypto_error_text(result.error()));
  return std::move(*result);
}
inline void ok(mc::CryptoStatus status, const std::string& what) {
  if (!status) throw std::runtime_error(what + ": " + mc::crypto_error_text(status.error()));
}

// A development service that the process's client is pointed at from its start on, so that
// members made beside it can already talk to it.
class Service : public melvok_test::DevService {
 public:
  Service() { use(); }
  ~Service() {
    melvok_desktop::service::test_hooks::set_api_base("");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
  }
};

class Device {
 public:
  Device(const melvok_test::DevService& service, const std::string& name) : service_(service) {
    account_ = service.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
    session_ = {account_["userId"], account_["deviceId"], account_["accessToken"], account_["refreshToken"]};
    keys_.put(melvok_desktop::kEntrySession, melvok_desktop::service::session_to_json(session_));
    mc::StoreOpenOptions options;
    options.user_id = session_.user_id;
    options.device_id = session_.device_id;
    const mc::Bytes key(32, 7);
    auto handle = mc::crypto_store_open(store_.path(), key, options);
    if (!handle) throw std::runtime_error("store: " + mc::crypto_error_text(handle.error()));
    crypto_ = *handle;
  }

  const std::string& user() const { return session_.user_id; }
  const std::string& device() const { return session_.device_id; }
  std::string self_chat() const { return account_["selfConversationId"]; }
  const melvok_desktop::service::Session& session() const { return session_; }
  const mc::CryptoHandle& crypto() const { return crypto_; }
  melvok_desktop::messages::ApiCtx ctx() const { return {data_.path(), keys_.keys()}; }

  // One authorised request as this device: {status, body}.
  std::pair<int, json> call(const std::string& method, const std::string& path, const json* body = nullptr) const {
    auto answer = melvok_desktop::service::api_call(data_.path(), keys_.keys(), method, path, body);
    if (!answer) throw std::runtime_error(method + " " + path + ": " + answer.error());
    return {answer->status, answer->body};
  }

  // Makes and uploads `n` key packages (and a last-resort one when asked).
  void upload_key_packages(std::uint32_t n, bool last_resort = false) const {
    auto made = ok(mc::key_packages_make(crypto_, n + (last_resort ? 1 : 0), last_resort), "key packages");
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(b64(made[i]));
    json body{{"keyPackages", list}, {"lastResort", last_resort ? json(b64(made.back())) : json(nullptr)}};
    auto [status, answer] = call("POST", "/mls/key-packages", &body);
    if (status != 200) throw std::runtime_error("key packages: " + answer.dump());
  }

  // The envelopes queued for this device, oldest first.
  std::vector<json> envelopes() const {
    auto got = service_.control("GET", "/_test/envelopes?deviceId=" + device())["envelopes"];
    return std::vector<json>(got.begin(), got.end());
  }

  std::vector<std::string> member_devices(const std::string& chat) const {
    std::vector<std::string> out;
    for (const auto& m : ok(mc::group_members(crypto_, chat), "members")) out.push_back(m.device_id);
    return out;
  }

 private:
  const melvok_test::DevService& service_;
  json account_;
  melvok_desktop::service::Session session_;
  melvok_test::FakeKeyStore keys_;
  melvok_test::TempDir data_;
  melvok_test::TempDir store_;
  mc::CryptoHandle crypto_;
};

// The conversation's epoch and devices as the service lists them to `as`.
inline json mls_state(const Device& as, const std::string& chat) {
  auto [status, body] = as.call("GET", "/conversations/" + chat + "/mls/state");
  if (status != 200) throw std::runtime_error("mls/state: " + std::to_string(status));
  return body;
}

inline std::string make_chat(const melvok_test::DevService& service, const std::string& kind,
                             const std::vector<std::string>& members, const json& roles = json::object(),
                             const json& permissions = nullptr) {
  json body{{"kind", kind}, {"memberIds", members}, {"roles", roles}};
  if (!permissions.is_null()) body["permissions"] = permissions;
  return service.control("POST", "/_test/conversations", body)["id"];
}

inline mc::GroupState admin_rules(const std::string& admin) {
  mc::GroupState rules;
  rules.admins = {admin};
  return rules;
}

}  // namespace posting_test
