#include "melvok-crypto/mls/error.hpp"

namespace melvok_crypto::mls {

std::string_view errc_name(Errc code) noexcept {
  switch (code) {
    case Errc::EncodingError: return "EncodingError";
    case Errc::InvalidVectorLength: return "InvalidVectorLength";
    case Errc::InvalidWriteLength: return "InvalidWriteLength";
    case Errc::InvalidInput: return "InvalidInput";
    case Errc::DecodingError: return "DecodingError";
    case Errc::EndOfStream: return "EndOfStream";
    case Errc::TrailingData: return "TrailingData";
    case Errc::UnknownValue: return "UnknownValue";
    case Errc::LibraryError: return "LibraryError";
    case Errc::UnsupportedCipherSuite: return "UnsupportedCipherSuite";
    case Errc::CryptoFailure: return "CryptoFailure";
    case Errc::InvalidSignature: return "InvalidSignature";
    case Errc::InvalidMembershipTag: return "InvalidMembershipTag";
    case Errc::InvalidConfirmationTag: return "InvalidConfirmationTag";
    case Errc::DecryptionFailed: return "DecryptionFailed";
    case Errc::InvalidPadding: return "InvalidPadding";
    case Errc::WrongGroup: return "WrongGroup";
    case Errc::WrongEpoch: return "WrongEpoch";
    case Errc::WrongWireFormat: return "WrongWireFormat";
    case Errc::InvalidSender: return "InvalidSender";
    case Errc::GenerationTooOld: return "GenerationTooOld";
    case Errc::GenerationTooFar: return "GenerationTooFar";
    case Errc::InvalidLeafNode: return "InvalidLeafNode";
    case Errc::InvalidTree: return "InvalidTree";
    case Errc::InvalidTreeHash: return "InvalidTreeHash";
    case Errc::InvalidParentHash: return "InvalidParentHash";
    case Errc::DuplicateKey: return "DuplicateKey";
    case Errc::InvalidUpdatePath: return "InvalidUpdatePath";
    case Errc::InvalidPsk: return "InvalidPsk";
    case Errc::InvalidKeyPackage: return "InvalidKeyPackage";
  }
  return "LibraryError";
}

std::string Error::render() const {
  std::string out(name());
  if (!detail.empty()) {
    out += '(';
    out += detail;
    out += ')';
  }
  return out;
}

}  // namespace melvok_crypto::mls
