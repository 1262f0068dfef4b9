// A ratchet tree as a joiner receives it: decoding, resolutions, hashes, and full validation.
#include "fuzz_common.hpp"
#include "melvok-crypto/mls/ratchet_tree.hpp"

namespace mls = melvok_crypto::mls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mls::RatchetTree storage;
  const mls::RatchetTree* tree = mls_fuzz::decode_round_trip(data, size, storage);
  if (tree == nullptr) return 0;
  const mls::Suite& suite = **mls::suite_for(mls::cipher_suite::x25519_aes128gcm_sha256_ed25519);
  for (mls::NodeIndex x = 0; x < tree->node_width(); ++x) (void)tree->resolution(x);
  // Blank leaves are included: the index runs over every leaf position, not only those where
  // leaf(l) is non-null.
  for (mls::LeafIndex l = 0; l < tree->leaf_count(); ++l) (void)tree->filtered_direct_path(l);
  (void)tree->tree_hash(suite);
  (void)tree->verify_unmerged_leaves();
  (void)tree->verify_parent_hashes(suite);
  (void)tree->validate(suite, {}, {});
  // The decoded tree is held through a const pointer, so the removal works on a copy.
  mls::RatchetTree copy = *tree;
  // Removes the first occupied leaf only, then hashes the result; with leaves 0 and 1 blank, leaf
  // 2 goes.
  for (mls::LeafIndex l = 0; l < copy.leaf_count(); ++l) {
    if (copy.leaf(l) != nullptr) {
      (void)copy.remove_leaf(l);
      break;
    }
  }
  (void)copy.tree_hash(suite);
  return 0;
}
