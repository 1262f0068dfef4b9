#pragma once
// Small groups built in memory for round-trip tests: members with fresh keys, a tree that
// grows the way real groups do (each new member's adder commits a path), and every member's
// private TreeKEM state kept in step.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "melvok-crypto/mls/ratchet_tree.hpp"
#include "melvok-crypto/mls/tree_math.hpp"
#include "melvok-crypto/mls/treekem.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace mls_test {

namespace mls = melvok_crypto::mls;

struct Member {
  mls::SecretBytes signature_private;
  mls::LeafNode leaf;              // as in its key package
  mls::SecretBytes leaf_private;   // its encryption key
};

inline Member make_member(const mls::Suite& suite, melvok_crypto::primitives::RandomSource& random, int number) {
  Member m;
  auto sig = suite.signature_generate(random);
  auto enc = mls::generate_hpke_keypair(suite, random);
  if (!sig || !enc) throw std::runtime_error("key generation failed");
  m.signature_private = sig->private_key;
  m.leaf_private = enc->private_key;
  m.leaf.encryption_key = enc->public_key;
  m.leaf.signature_key = sig->public_key;
  const std::string name = "member " + std::to_string(number);
  m.leaf.credential = mls::Credential::basic(mls::Bytes(name.begin(), name.end()));
  m.leaf.capabilities.versions = {mls::kProtocolMls10};
  m.leaf.capabilities.cipher_suites = {suite.id()};
  m.leaf.capabilities.credentials = {mls::credential_type::basic};
  m.leaf.source = mls::LeafNodeSource::key_package;
  m.leaf.lifetime = {0, std::numeric_limits<std::uint64_t>::max()};
  mls::Writer tbs;
  m.leaf.encode_tbs(tbs, {}, 0);
  auto signature = mls::sign_with_label(suite, m.signature_private, "LeafNodeTBS", tbs.bytes());
  if (!signature) throw std::runtime_error("signing failed");
  m.leaf.signature = *signature;
  return m;
}

// A group's public tree and its members' private states, changed only through TreeKEM.
struct TestGroup {
  const mls::Suite* suite = nullptr;
  mls::Bytes group_id = {0x67, 0x72, 0x6f, 0x75, 0x70};
  std::vector<Member> members;  // by leaf index
  mls::RatchetTree tree;
  std::vector<mls::TreeKemPrivate> privates;

  mls::Bytes context_bytes(const mls::RatchetTree& t) const {
    mls::GroupContext ctx;
    ctx.cipher_suite = suite->id();
    ctx.group_id = group_id;
    ctx.tree_hash = t.tree_hash(*suite);
    return *mls::encode(ctx);
  }

  // `committer` commits a path; every other member processes it. Returns the commit secret.
  mls::SecretBytes commit_path(mls::LeafIndex committer, const std::vector<mls::LeafIndex>& joined,
                               melvok_crypto::primitives::RandomSource& random) {
    mls::RatchetTree next = tree;
    auto prepared = mls::prepare_update_path(*suite, next, committer, *tree.leaf(committer),
                                             members[committer].signature_private, group_id, random);
    EXPECT_TRUE(prepared) << prepared.error().render();
    const mls::Bytes ctx = context_bytes(next);
    auto path = mls::encrypt_update_path(*suite, next, *prepared, ctx, joined, random);
    EXPECT_TRUE(path) << path.error().render();
    for (mls::LeafIndex j = 0; j < members.size(); ++j) {
      if (j == committer || tree.leaf(j) == nullptr) continue;
      if (std::find(joined.begin(), joined.end(), j) != joined.end()) continue;
      mls::RatchetTree theirs = tree;
      auto merged = mls::merge_update_path(*suite, theirs, committer, *path, group_id);
      EXPECT_TRUE(merged) << merged.error().render();
      EXPECT_EQ(theirs.tree_hash(*suite), next.tree_hash(*suite));
      auto got = mls::decrypt_update_path(*suite, theirs, committer, *path, privates[j], ctx, joined);
      EXPECT_TRUE(got) << got.error().render();
      if (got) {
        EXPECT_EQ(got->commit_secret, prepared->commit_secret);
      }
    }
    // Joiners learn their part of the path as a Welcome would give it.
    for (mls::LeafIndex j : joined) {
      const mls::NodeIndex ancestor = mls::tree_math::common_ancestor(2 * j, 2 * committer);
      for (const auto& ps : prepared->path_secrets) {
        if (ps.node == ancestor) {
          EXPECT_TRUE(privates[j].implant(*suite, next, ancestor, ps.path_secret));
        }
      }
    }
    tree = next;
    privates[committer] = prepared->private_state;
    return prepared->commit_secret;
  }

  // Adds a fresh member at the leftmost free leaf and lets `adder` commit a path.
  mls::LeafIndex add(melvok_crypto::primitives::RandomSource& random, mls::LeafIndex adder) {
    Member m = make_member(*suite, random, static_cast<int>(members.size()));
    const mls::LeafIndex at = tree.add_leaf(m.leaf);
    if (at >= members.size()) {
      members.resize(at + 1);
      privates.resize(at + 1);
    }
    privates[at] = mls::TreeKemPrivate(at, m.leaf_private);
    members[at] = std::move(m);
    commit_path(adder, {at}, random);
    return at;
  }

  static TestGroup create(const mls::Suite& suite, std::size_t size,
                          melvok_crypto::primitives::RandomSource& random) {
    TestGroup g;
    g.suite = &suite;
    g.members.push_back(make_member(suite, random, 0));
    g.tree = mls::RatchetTree(g.members[0].leaf);
    g.privates.emplace_back(0, g.members[0].leaf_private);
    for (std::size_t i = 1; i < size; ++i) g.add(random, static_cast<mls::LeafIndex>(i - 1));
    return g;
  }
};

}  // namespace mls_test
