#pragma once
// A crypto store of one account and device for the own-device sync tests, and people's keys.
#include <sodium.h>

#include <stdexcept>
#include <string>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "support/temp_dir.hpp"

namespace own_sync_test {

inline const std::string kOwnUser = "00000000-0000-4000-8000-000000000001";
inline const std::string kOwnDevice = "00000000-0000-4000-8000-0000000000d1";

// The user id of person n (n below 10^12).
inline std::string person(int n) {
  std::string digits = std::to_string(n);
  return "11111111-2222-4333-8444-" + std::string(12 - digits.size(), '0') + digits;
}

// A padded standard Base64 text of 32 bytes (44 characters) made from `seed`.
inline std::string profile_key(unsigned char seed) {
  unsigned char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
  std::string out(sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, 32, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

class Crypto {
 public:
  Crypto() {
    melvok_crypto::StoreOpenOptions options;
    options.user_id = kOwnUser;
    options.device_id = kOwnDevice;
    auto handle = melvok_crypto::crypto_store_open(dir_.path(), melvok_crypto::Bytes(32, 7), options);
    if (!handle) throw std::runtime_error("store: " + melvok_crypto::crypto_error_text(handle.error()));
    handle_ = *handle;
  }
  const melvok_crypto::CryptoHandle& handle() const { return handle_; }

 private:
  melvok_test::TempDir dir_;
  melvok_crypto::CryptoHandle handle_;
};

}  // namespace own_sync_test
