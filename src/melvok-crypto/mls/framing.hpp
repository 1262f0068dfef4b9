#pragma once
// Message protection of RFC 9420 section 6: signing FramedContent, PublicMessage with its
// membership tag, and PrivateMessage with sender data encryption, the reuse guard and
// padding.
#include <cstddef>

#include "melvok-crypto/mls/crypto.hpp"
#include "melvok-crypto/mls/message_structs.hpp"
#include "melvok-crypto/mls/secret_tree.hpp"

namespace melvok_crypto::mls {

class RatchetTree;

// SignWithLabel(key, "FramedContentTBS", FramedContentTBS) for content sent as wire_format.
Result<Bytes> sign_framed_content(const Suite& suite, ByteView signature_private_key, WireFormat wire_format,
                                  const FramedContent& content, const GroupContext& context);
// The signature check of an AuthenticatedContent with the sender's signature key.
Status verify_framed_content(const Suite& suite, ByteView signature_public_key, const AuthenticatedContent& content,
                             const GroupContext& context);

// A signed AuthenticatedContent (the confirmation tag of a commit is the caller's to set).
Result<AuthenticatedContent> sign_content(const Suite& suite, ByteView signature_private_key, WireFormat wire_format,
                                          FramedContent content, const GroupContext& context);

// MAC(membership_key, AuthenticatedContentTBM).
Result<Bytes> membership_tag(const Suite& suite, ByteView membership_key, const AuthenticatedContent& content,
                             const GroupContext& context);

// PublicMessage: application data is refused (WrongWireFormat); member senders get a
// membership tag.
Result<PublicMessage> protect_public(const Suite& suite, const AuthenticatedContent& content,
                                     const GroupContext& context, ByteView membership_key);
// Checks the membership tag of a member's message; the signature is checked separately.
Result<AuthenticatedContent> unprotect_public(const Suite& suite, const PublicMessage& message,
                                              const GroupContext& context, ByteView membership_key);

struct PrivateProtection {
  ByteView sender_data_secret;
  SecretTree* secret_tree = nullptr;
  // PrivateMessageContent is padded with zeros up to a multiple of this many bytes (0: none).
  std::size_t padding_block = 0;
};

// PrivateMessage from a member's signed content (wire format private_message).
Result<PrivateMessage> protect_private(const Suite& suite, const AuthenticatedContent& content,
                                       const PrivateProtection& protection, RandomSource& random);

struct Unprotected {
  AuthenticatedContent content;
  std::uint32_t generation = 0;
};
// Decrypts sender data and content. With a tree, the sender's leaf must be a member. The
// signature is checked separately (verify_framed_content).
Result<Unprotected> unprotect_private(const Suite& suite, const PrivateMessage& message,
                                      const PrivateProtection& protection, const RatchetTree* tree = nullptr);

}  // namespace melvok_crypto::mls
