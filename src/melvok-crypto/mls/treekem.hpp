#pragma once
// TreeKEM (RFC 9420 sections 7.4 to 7.6): making an UpdatePath for the committer's leaf,
// merging a received UpdatePath into the tree, and recovering the path secret and commit
// secret from it. The private side of a member is TreeKemPrivate: its leaf's private key and
// the private keys of the parents above it that it knows.
#include <map>
#include <span>
#include <vector>

#include "melvok-crypto/mls/crypto.hpp"
#include "melvok-crypto/mls/ratchet_tree.hpp"

namespace melvok_crypto::mls {

class TreeKemPrivate {
 public:
  TreeKemPrivate() = default;
  TreeKemPrivate(LeafIndex leaf, SecretBytes leaf_private_key);

  LeafIndex leaf() const noexcept { return leaf_; }
  // nullptr when this member does not know that node's private key.
  const SecretBytes* private_key(NodeIndex node) const noexcept;
  void set_private_key(NodeIndex node, SecretBytes key);
  void forget(NodeIndex node);
  const std::map<NodeIndex, SecretBytes>& keys() const noexcept { return keys_; }

  // The node's key pair from its path secret (node_secret = DeriveSecret(path_secret, "node")).
  Status set_path_secret(const Suite& suite, NodeIndex node, ByteView path_secret);
  // From `start` up to the root: the key of every non-blank node from the path secret chain
  // (as a joiner does with the path secret of a Welcome). Each public key must match the tree.
  // Returns the path secret that follows the last node used.
  Result<SecretBytes> implant(const Suite& suite, const RatchetTree& tree, NodeIndex start, ByteView path_secret);
  // Every private key held belongs to the public key at its node.
  Status verify(const Suite& suite, const RatchetTree& tree) const;

 private:
  LeafIndex leaf_ = 0;
  std::map<NodeIndex, SecretBytes> keys_;
};

// Path secrets of an UpdatePath this member made, for the Welcome of each joiner.
struct PathSecretAt {
  NodeIndex node;
  SecretBytes path_secret;
};

// The committer's half of an UpdatePath before encryption: the tree already carries the new
// leaf and parent keys.
struct PreparedPath {
  LeafIndex leaf = 0;
  LeafNode leaf_node;                      // signed, source commit
  std::vector<RatchetTree::PathStep> steps;  // the filtered direct path
  std::vector<PathSecretAt> path_secrets;  // one per step
  SecretBytes commit_secret;
  TreeKemPrivate private_state;            // the member's keys after the path
};

// Blanks the leaf's direct path, draws fresh secrets, sets the new parent keys and parent
// hashes, and signs the new leaf (the template gives credential, capabilities, extensions
// and signature key; encryption key, source, parent hash and signature are filled in).
Result<PreparedPath> prepare_update_path(const Suite& suite, RatchetTree& tree, LeafIndex leaf,
                                         LeafNode leaf_template, ByteView signature_private_key,
                                         ByteView group_id, RandomSource& random);

// Encrypts each path secret to the resolution of its copath child, leaving out the leaves
// added by the same commit. `group_context` is the encoded provisional GroupContext.
Result<UpdatePath> encrypt_update_path(const Suite& suite, const RatchetTree& tree, const PreparedPath& prepared,
                                       ByteView group_context, std::span<const LeafIndex> excluded,
                                       RandomSource& random);

// Receiver: checks the path's leaf (source commit, signature, new encryption key), the node
// count, that no key in it is in the tree already, merges it and checks the parent hash of
// the new leaf. `group_extensions` (optional) are checked against the leaf's capabilities.
Status merge_update_path(const Suite& suite, RatchetTree& tree, LeafIndex sender, const UpdatePath& path,
                         ByteView group_id, const ExtensionList* group_extensions = nullptr);

struct DecryptedPath {
  NodeIndex node;             // the first node of the path this member learns
  SecretBytes path_secret;    // its path secret
  SecretBytes commit_secret;
};

// Receiver, after merge_update_path: decrypts the path secret meant for this member (with
// the provisional GroupContext), checks the derived public keys against the path, and
// replaces the member's keys on the sender's direct path.
Result<DecryptedPath> decrypt_update_path(const Suite& suite, const RatchetTree& tree, LeafIndex sender,
                                          const UpdatePath& path, TreeKemPrivate& me, ByteView group_context,
                                          std::span<const LeafIndex> excluded);

}  // namespace melvok_crypto::mls
