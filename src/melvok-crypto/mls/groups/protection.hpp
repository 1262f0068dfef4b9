#pragma once
// PrivateMessage protection (RFC 9420 section 6.3) over a stored secret tree. Opening is split
// in two: the sender data first, so the caller can look at the sender before any key is
// derived, then the content, whose key the caller uses up only after the signature checked.
#include <cstddef>

#include "melvok-crypto/mls/groups/secret_tree_state.hpp"
#include "melvok-crypto/mls/message_structs.hpp"

namespace melvok_crypto::mls {

struct PrivateKeys {
  ByteView sender_data_secret;
  SecretTreeState* secret_tree = nullptr;
  SecretTreeSettings settings;
  std::size_t padding_block = 0;  // pad PrivateMessageContent to a multiple of this (0: none)
};

// Encrypts a member's signed content (wire format private_message) with the sender's next key.
Result<PrivateMessage> seal_private(const Suite& suite, const AuthenticatedContent& content, PrivateKeys keys,
                                    RandomSource& random);

// The sender data of a PrivateMessage.
Result<SenderData> open_sender_data(const Suite& suite, const PrivateMessage& message, ByteView sender_data_secret);

struct OpenedPrivate {
  AuthenticatedContent content;
  SecretTreeState::PreparedKey key;  // hand to SecretTreeState::commit_key once authenticated
};

// Decrypts the content with the key of the sender data's generation (not yet used up).
Result<OpenedPrivate> open_private(const Suite& suite, const PrivateMessage& message, const SenderData& sender,
                                   PrivateKeys keys);

}  // namespace melvok_crypto::mls
