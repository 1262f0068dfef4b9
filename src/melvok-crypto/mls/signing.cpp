#include "melvok-crypto/mls/signing.hpp"

#include "melvok-crypto/mls/ratchet_tree.hpp"

namespace melvok_crypto::mls {

Status sign_leaf_node(const Suite& suite, LeafNode& node, ByteView signature_private_key, ByteView group_id,
                      LeafIndex leaf_index) {
  Writer w(512);
  node.encode_tbs(w, group_id, leaf_index);
  MLS_TRY(Bytes tbs, w.take());
  MLS_TRY(node.signature, sign_with_label(suite, signature_private_key, "LeafNodeTBS", tbs));
  return {};
}

Status sign_key_package(const Suite& suite, KeyPackage& key_package, ByteView signature_private_key) {
  Writer w(1024);
  key_package.encode_tbs(w);
  MLS_TRY(Bytes tbs, w.take());
  MLS_TRY(key_package.signature, sign_with_label(suite, signature_private_key, "KeyPackageTBS", tbs));
  return {};
}

Status validate_key_package(const Suite& suite, const KeyPackage& key_package, std::optional<std::uint64_t> now) {
  if (key_package.version != kProtocolMls10) return fail(Errc::InvalidKeyPackage, "version");
  if (key_package.cipher_suite != suite.id()) return fail(Errc::InvalidKeyPackage, "cipher suite");
  if (key_package.init_key.size() != suite.hpke_public_key_size()) {
    return fail(Errc::InvalidKeyPackage, "init key size");
  }
  LeafNodeCheck check;
  check.source = LeafNodeSource::key_package;
  check.now = now;
  MLS_CHECK(validate_leaf_node(suite, key_package.leaf_node, check));
  Writer w(1024);
  key_package.encode_tbs(w);
  MLS_TRY(Bytes tbs, w.take());
  if (!verify_with_label(suite, key_package.leaf_node.signature_key, "KeyPackageTBS", tbs, key_package.signature)) {
    return fail(Errc::InvalidSignature, "key package");
  }
  if (key_package.init_key == key_package.leaf_node.encryption_key) {
    return fail(Errc::InvalidKeyPackage, "init key equals the leaf's encryption key");
  }
  return {};
}

Status sign_group_info(const Suite& suite, GroupInfo& group_info, ByteView signature_private_key) {
  Writer w(1024);
  group_info.encode_tbs(w);
  MLS_TRY(Bytes tbs, w.take());
  MLS_TRY(group_info.signature, sign_with_label(suite, signature_private_key, "GroupInfoTBS", tbs));
  return {};
}

Status verify_group_info(const Suite& suite, const GroupInfo& group_info, ByteView signer_public_key) {
  Writer w(1024);
  group_info.encode_tbs(w);
  MLS_TRY(Bytes tbs, w.take());
  if (!verify_with_label(suite, signer_public_key, "GroupInfoTBS", tbs, group_info.signature)) {
    return fail(Errc::InvalidSignature, "group info");
  }
  return {};
}

}  // namespace melvok_crypto::mls
