#pragma once
// Message protection of RFC 9420 section 6: signing FramedContent, PublicMessage with its
// membership tag, and PrivateMessage with sender data encryption, the reuse guard and
// padding.
#include <cstddef>
#include <functional>
#include <optional>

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
  // The receive window of this call (out-of-order tolerance, forward distance); without it,
  // the secret tree's own settings.
  std::optional<SecretTreeSettings> settings;
};

// PrivateMessage from a member's signed content (wire format private_message), with the
// sender's next key.
Result<PrivateMessage> protect_private(const Suite& suite, const AuthenticatedContent& content,
                                       const PrivateProtection& protection, RandomSource& random);

// Decrypts the sender data of a PrivateMessage.
Result<SenderData> open_sender_data(const Suite& suite, const PrivateMessage& message, ByteView sender_data_secret);

// Sees the sender data before any key is derived; a failure ends the opening with it.
using SenderDataCheck = std::function<Status(const SenderData&)>;

struct OpenedPrivate {
  AuthenticatedContent content;
  SenderData sender_data;
  // Not used up yet: hand it to SecretTree::commit_key once the content is authenticated, so
  // a forged or replayed message leaves the secret tree as it was.
  SecretTree::PreparedKey key;
};

// Decrypts sender data and content with a prepared key; the secret tree is left as it was
// (apart from splitting tree secrets down to the sender's leaf, which does not depend on the
// message). The signature is checked separately (verify_framed_content).
Result<OpenedPrivate> open_private(const Suite& suite, const PrivateMessage& message,
                                   const PrivateProtection& protection, const SenderDataCheck& check = {});

struct Unprotected {
  AuthenticatedContent content;
  std::uint32_t generation = 0;
};
// open_private, and the key used up once the content decrypted. With a tree, the sender's
// leaf must be a member. The signature is checked separately (verify_framed_content).
Result<Unprotected> unprotect_private(const Suite& suite, const PrivateMessage& message,
                                      const PrivateProtection& protection, const RatchetTree* tree = nullptr);

}  // namespace melvok_crypto::mls
