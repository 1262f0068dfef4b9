/*
 * Checks how errors of the crypto library become text, which numbers their kinds have, and how
 * failure texts from the mls engine are sorted into kinds. The rendered texts are compared whole,
 * so a change of wording fails here.
 */
#include <gtest/gtest.h>

#include "melvok-crypto/lib/error.hpp"

namespace {

using melvok_crypto::CryptoError;
using melvok_crypto::CryptoErrorKind;
using melvok_crypto::crypto_error_text;

TEST(CryptoLibError, EveryCaseRendersItsPrefixAndPayload) {
  struct Case {
    CryptoError error;
    const char* text;
  };
  // Some kinds carry no payload and render as a fixed sentence. The last two rows show that an
  // empty payload still leaves the prefix with its trailing space.
  const Case cases[] = {
      {CryptoError::storage("disk I/O error"), "storage: disk I/O error"},
      {CryptoError::unknown_conversation("c-1"), "unknown conversation c-1"},
      {CryptoError::invalid_credential("user id"), "invalid credential: user id"},
      {CryptoError::malformed("frame"), "malformed message: frame"},
      {CryptoError::refused("only an admin may add people"), "refused: only an admin may add people"},
      {CryptoError::unsupported_by_group(), "not every device of this group supports it yet"},
      {CryptoError::mls("ProposalNotFound"), "mls: ProposalNotFound"},
      {CryptoError::identity_not_verified("u1,u2"), "identity not verified: u1,u2"},
      {CryptoError::commit_pending(), "a commit is pending for this conversation; merge or clear it first"},
      {CryptoError::saves_held(), "saves are held"},
      {CryptoError::storage(""), "storage: "},
      {CryptoError::unknown_conversation(""), "unknown conversation "},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto_error_text(c.error), c.text);
}

// SavesHeld is pinned at 9, so a kind added or removed anywhere before it fails this test.
TEST(CryptoLibError, TagsFollowDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(CryptoErrorKind::Storage), 0);
  EXPECT_EQ(static_cast<int>(CryptoErrorKind::UnsupportedByGroup), 5);
  EXPECT_EQ(static_cast<int>(CryptoErrorKind::CommitPending), 8);
  EXPECT_EQ(static_cast<int>(CryptoErrorKind::SavesHeld), 9);
}

TEST(CryptoLibError, AppendsToWhatTheStringHolds) {
  std::string out = "could not send: ";
  // The two-argument form adds to the string without clearing it, so a caller can put its own
  // words in front.
  EXPECT_TRUE(crypto_error_text(CryptoError::refused("a group needs an admin"), out));
  EXPECT_EQ(out, "could not send: refused: a group needs an admin");
}

TEST(CryptoLibError, RulesChangeFailureOfUnsupportedCapabilityHasItsOwnCase) {
  // The known phrase stands inside a longer text here and must still be recognised; other texts
  // fall back to the mls kind.
  auto unsupported =
      melvok_crypto::crypto_error_from_mls_rules_change("GroupContextExtensions(not supported by all group members)");
  EXPECT_EQ(unsupported, CryptoError::unsupported_by_group());
  auto other = melvok_crypto::crypto_error_from_mls_rules_change("UseAfterEviction");
  EXPECT_EQ(crypto_error_text(other), "mls: UseAfterEviction");
  // Outside a rules change the same text stays an engine failure.
  EXPECT_EQ(melvok_crypto::crypto_error_from_mls("not supported by all group members").kind, CryptoErrorKind::Mls);
}

}  // namespace
