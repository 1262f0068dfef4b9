#pragma once
// CryptoError: the one failure type of every public operation of the crypto library, and
// its rendering into the single line of text that callers pass on.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace melvok_crypto {

// The cases in declaration order; the numeric value is the case's tag.
enum class CryptoErrorKind : std::uint8_t {
  Storage = 0,
  UnknownConversation = 1,
  InvalidCredential = 2,
  MalformedMessage = 3,
  Refused = 4,
  UnsupportedByGroup = 5,  // no payload
  Mls = 6,
  IdentityNotVerified = 7,
  CommitPending = 8,  // no payload
  SavesHeld = 9,      // no payload: sealing refused while saves are held (saves_hold)
};

struct CryptoError {
  CryptoErrorKind kind = CryptoErrorKind::Storage;
  std::string text;  // the payload; always empty for the two unit cases

  static CryptoError storage(std::string text) { return {CryptoErrorKind::Storage, std::move(text)}; }
  static CryptoError unknown_conversation(std::string id) {
    return {CryptoErrorKind::UnknownConversation, std::move(id)};
  }
  static CryptoError invalid_credential(std::string text) {
    return {CryptoErrorKind::InvalidCredential, std::move(text)};
  }
  static CryptoError malformed(std::string text) { return {CryptoErrorKind::MalformedMessage, std::move(text)}; }
  static CryptoError refused(std::string text) { return {CryptoErrorKind::Refused, std::move(text)}; }
  static CryptoError unsupported_by_group() { return {CryptoErrorKind::UnsupportedByGroup, {}}; }
  static CryptoError mls(std::string rendering) { return {CryptoErrorKind::Mls, std::move(rendering)}; }
  static CryptoError identity_not_verified(std::string text) {
    return {CryptoErrorKind::IdentityNotVerified, std::move(text)};
  }
  static CryptoError commit_pending() { return {CryptoErrorKind::CommitPending, {}}; }
  static CryptoError saves_held() { return {CryptoErrorKind::SavesHeld, {}}; }

  bool operator==(const CryptoError&) const = default;
};

template <class T>
using CryptoResult = std::expected<T, CryptoError>;
using CryptoStatus = std::expected<void, CryptoError>;

inline std::unexpected<CryptoError> crypto_fail(CryptoError error) { return std::unexpected(std::move(error)); }

// Appends the rendered text of the error to out ("refused: " + text, ...). Always succeeds.
bool crypto_error_text(const CryptoError& error, std::string& out);
// The rendered text on its own.
std::string crypto_error_text(const CryptoError& error);

// The engine's failure text that marks a rules change some member device cannot carry.
inline constexpr std::string_view kNotSupportedByAllMembers = "not supported by all group members";

// A failure of the MLS engine (given as its debug rendering) becomes Mls.
CryptoError crypto_error_from_mls(std::string rendering);
// The same during a change of group rules: a rendering that contains
// "not supported by all group members" becomes UnsupportedByGroup instead.
CryptoError crypto_error_from_mls_rules_change(std::string rendering);

// The library's own fixed texts, each the whole payload of the case named beside it.
namespace texts {
inline constexpr const char* kLinkSecret = "link secret";                                    // MalformedMessage
inline constexpr const char* kLinkPayload = "link payload";                                  // MalformedMessage
inline constexpr const char* kLinkPayloadCannotBeOpened = "link payload cannot be opened";  // MalformedMessage
inline constexpr const char* kLinkPayloadNotFromScanner =
    "the link payload was not made by the device that scanned the code";        // Refused
inline constexpr const char* kAttachmentKey = "attachment key";                 // MalformedMessage
inline constexpr const char* kAttachmentHeader = "attachment header";           // MalformedMessage
inline constexpr const char* kAttachmentDigestMismatch = "attachment digest mismatch";  // MalformedMessage
inline constexpr const char* kAttachmentDoesNotDecrypt = "attachment does not decrypt";  // MalformedMessage
inline constexpr const char* kEncrypt = "encrypt";                                       // Storage
inline constexpr const char* kVaultKey = "vault key";                                    // MalformedMessage
inline constexpr const char* kFrankingKey = "franking key";                              // MalformedMessage
inline constexpr const char* kFrankingKeyLength = "franking key length";                 // MalformedMessage
inline constexpr const char* kStorageKeySize = "storage key must be 32 bytes";           // Storage
inline constexpr const char* kStateWrongKey = "state cannot be opened with this key";    // Storage
inline constexpr const char* kStateOtherAccount = "state belongs to another account or device";  // Storage
inline constexpr const char* kStateFileTruncated = "state file truncated";                      // Storage
inline constexpr const char* kImportOnlyWithoutConversations =
    "import only on a device without conversations";                                // Storage
inline constexpr const char* kIdentityOfAnotherAccount = "identity of another account";  // InvalidCredential
inline constexpr const char* kIdentityExportVersion = "identity export version";         // MalformedMessage
inline constexpr const char* kUik32Bytes = "uik: 32 bytes expected";                     // InvalidCredential
inline constexpr const char* kDeviceNotSigned = "device not signed by its identity key";  // InvalidCredential
inline constexpr const char* kDeviceClaimsAccount =
    "a device claims this account with another identity key";  // Refused
inline constexpr const char* kSenderNotMember = "sender not a member";                 // MalformedMessage
inline constexpr const char* kWelcomeUsed = "this Welcome was used already";           // MalformedMessage
inline constexpr const char* kWelcomeFromNobody = "a Welcome from nobody in the group";  // Refused
inline constexpr const char* kDirectGroupChange = "a chat cannot change between direct and group";  // Refused
inline constexpr const char* kRulesReplaced = "a group with rules was replaced by one without";      // Refused
inline constexpr const char* kOnlyAdminChangesRules = "only an admin may change the group's rules";  // Refused
inline constexpr const char* kAdminMustBeMember = "an admin must be a member";                       // Refused
inline constexpr const char* kGroupNeedsAdmin = "a group needs an admin";                            // Refused
inline constexpr const char* kDirectHoldsTwo = "a direct chat holds two people";                     // Refused
inline constexpr const char* kOnlyAdminAdds = "only an admin may add people";                        // Refused
inline constexpr const char* kOnlyAdminRemoves = "only an admin may remove a person";                // Refused
inline constexpr const char* kOnlyAdminLeaves = "the only admin must hand the group over first";     // Refused
inline constexpr const char* kSealFailed = "seal failed";                                            // Storage
inline constexpr const char* kRowTruncated = "row truncated";                                        // Storage
inline constexpr const char* kWrongCredentialType = "WrongCredentialType";                           // InvalidCredential
inline constexpr const char* kVersion = "version";                                                   // InvalidCredential
inline constexpr const char* kUserId = "user id";                                                    // InvalidCredential
inline constexpr const char* kDeviceId = "device id";                                                // InvalidCredential
inline constexpr const char* kHybridKeyLength = "a hybrid key of the wrong length";                  // MalformedMessage
inline constexpr const char* kNotAWelcome = "not a welcome";                                         // MalformedMessage
inline constexpr const char* kGroupId = "group id";                                                  // MalformedMessage
inline constexpr const char* kWrongWireFormat = "WrongWireFormat";                                   // MalformedMessage
inline constexpr const char* kFrame = "frame";                                                       // MalformedMessage
inline constexpr const char* kFrameLength = "frame length";                                          // MalformedMessage
inline constexpr const char* kNothingToAdd = "nothing to add";                                       // Refused
inline constexpr const char* kNotChosenSuffix = " was not chosen by the user";                       // Refused, after a user id
inline constexpr const char* kNotInGroupSuffix = " is not in the group";  // Refused, after a user or device id
inline constexpr const char* kCommitFromOutside = "a Commit from outside the group";  // refusal text
inline constexpr const char* kRulesRemoved = "the group's rules were removed";        // refusal text
}  // namespace texts

}  // namespace melvok_crypto
