/*
 * Hashes the bytes with one OpenSSL call and writes each digest byte as two digits, high half
 * first, so 0x0A gives "0a"; a failed hash throws instead of returning text.
 */
#include "digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace melvok_devservice {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("no SHA-256");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace melvok_devservice
