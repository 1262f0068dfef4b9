#pragma once
// Signing and checking the self-signed structs: LeafNode, KeyPackage (RFC 9420 section 10.1)
// and GroupInfo (section 12.4.3).
#include <optional>

#include "melvok-crypto/mls/crypto.hpp"
#include "melvok-crypto/mls/group_structs.hpp"

namespace melvok_crypto::mls {

// Signs LeafNodeTBS (group id and leaf index count for the update and commit sources).
Status sign_leaf_node(const Suite& suite, LeafNode& node, ByteView signature_private_key, ByteView group_id = {},
                      LeafIndex leaf_index = 0);

// Signs KeyPackageTBS with the leaf's signature key.
Status sign_key_package(const Suite& suite, KeyPackage& key_package, ByteView signature_private_key);

// Version and suite, init key size, the leaf node as a key package leaf (signature,
// capabilities, source, and the lifetime when `now` is given), the KeyPackage signature, and
// an init key that differs from the leaf's encryption key.
Status validate_key_package(const Suite& suite, const KeyPackage& key_package,
                            std::optional<std::uint64_t> now = std::nullopt);

Status sign_group_info(const Suite& suite, GroupInfo& group_info, ByteView signature_private_key);
Status verify_group_info(const Suite& suite, const GroupInfo& group_info, ByteView signer_public_key);

}  // namespace melvok_crypto::mls
