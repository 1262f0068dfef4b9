#pragma once
// Standard Base64 with padding, as the service's JSON carries bytes.
#include <optional>
#include <string>

#include "melvok-crypto/lib/crypto.hpp"

namespace melvok_desktop::messages {

std::string base64_text(melvok_crypto::ByteView bytes);
// The bytes of a whole text of standard Base64 with padding; none for anything else.
std::optional<melvok_crypto::Bytes> base64_strict(const std::string& text);

}  // namespace melvok_desktop::messages
