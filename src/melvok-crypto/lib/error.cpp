/*
 * Renders errors as text and turns MLS error text into library errors. Kinds with a fixed sentence
 * ignore the error's own text; the others put a prefix before it. The rules-change conversion
 * picks its kind by searching the text.
 */
#include "melvok-crypto/lib/error.hpp"

namespace melvok_crypto {

// Appends to `out` without clearing it, so a caller can put words in front. A Storage error with
// the text "disk full" adds "storage: disk full".
bool crypto_error_text(const CryptoError& error, std::string& out) {
  switch (error.kind) {
    case CryptoErrorKind::Storage:
      out += "storage: ";
      break;
    case CryptoErrorKind::UnknownConversation:
      out += "unknown conversation ";
      break;
    case CryptoErrorKind::InvalidCredential:
      out += "invalid credential: ";
      break;
    case CryptoErrorKind::MalformedMessage:
      out += "malformed message: ";
      break;
    case CryptoErrorKind::Refused:
      out += "refused: ";
      break;
    case CryptoErrorKind::UnsupportedByGroup:
      out += "not every device of this group supports it yet";
      return true;
    case CryptoErrorKind::Mls:
      out += "mls: ";
      break;
    case CryptoErrorKind::IdentityNotVerified:
      out += "identity not verified: ";
      break;
    case CryptoErrorKind::CommitPending:
      out += "a commit is pending for this conversation; merge or clear it first";
      return true;
    case CryptoErrorKind::SavesHeld:
      out += "saves are held";
      return true;
  }
  out += error.text;
  return true;
}

std::string crypto_error_text(const CryptoError& error) {
  std::string out;
  crypto_error_text(error, out);
  return out;
}

CryptoError crypto_error_from_mls(std::string rendering) { return CryptoError::mls(std::move(rendering)); }

CryptoError crypto_error_from_mls_rules_change(std::string rendering) {
  // Matches anywhere in the text, so it depends on the exact wording of that constant; on a match
  // the rendering is dropped.
  if (rendering.find(kNotSupportedByAllMembers) != std::string::npos) {
    return CryptoError::unsupported_by_group();
  }
  return CryptoError::mls(std::move(rendering));
}

}  // namespace melvok_crypto
