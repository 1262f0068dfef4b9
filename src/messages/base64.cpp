/*
 * Wraps the shared base64 encoder and decoder, fixing the decoded container to the crypto
 * library's Bytes type.
 */
#include "messages/base64.hpp"

#include "base/base64.hpp"

namespace melvok_desktop::messages {

std::string base64_text(melvok_crypto::ByteView bytes) { return base64::encode(bytes); }

std::optional<melvok_crypto::Bytes> base64_strict(const std::string& text) {
  return base64::decode<melvok_crypto::Bytes>(text);
}

}  // namespace melvok_desktop::messages
