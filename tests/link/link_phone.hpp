#pragma once
// A phone of the account for the linking tests: its own crypto store, whose identity it hands
// over in a payload sealed, opened, inflated and read as this computer has it after
// `link_poll`.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "link/link_text.hpp"
#include "melvok-crypto/lib/crypto.hpp"
#include "support/temp_dir.hpp"

namespace melvok_desktop::link {

using nlohmann::json;

inline const std::string kUser = "11111111-2222-4333-8444-555555555555";
inline const std::string kPhone = "66666666-7777-4888-9999-000000000000";
inline const std::string kDevice = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

struct Phone {
  melvok_test::TempDir dir;
  melvok_crypto::CryptoHandle crypto;
  std::string fingerprint;

  explicit Phone(const std::string& user = kUser) {
    const Bytes key(32, 3);
    melvok_crypto::StoreOpenOptions options;
    options.user_id = user;
    options.device_id = kPhone;
    crypto = melvok_crypto::crypto_store_open(dir.path() / "core", key, std::move(options)).value();
    fingerprint = melvok_crypto::identity_fingerprint(crypto);
  }

  // The payload as this computer has it after `link_poll`: sealed to its key, opened,
  // inflated and read.
  LinkPayload payload_for(const json& history, std::optional<json> vault = std::nullopt) {
    LinkPayload p;
    p.session = {kUser, kDevice, "access-token-1", "refresh-token-1"};
    p.identity = melvok_crypto::identity_export(crypto).value();
    p.vault = std::move(vault);
    p.history = history;
    p.phone_name = "Phone";
    p.phone_platform = "android";
    auto keys = melvok_crypto::link_keys_make().value();
    const Bytes context = link_context_link(kDevice);
    auto packed = payload_deflate(link_payload_text(p)).value();
    auto sealed = melvok_crypto::link_payload_seal(keys.public_key, context, keys.secret, packed).value();
    auto opened = melvok_crypto::link_payload_open(keys.private_key, context, keys.public_key, keys.secret, sealed).value();
    auto plain = payload_inflate(opened).value();
    return link_payload_read(plain).value();
  }
};

}  // namespace melvok_desktop::link
