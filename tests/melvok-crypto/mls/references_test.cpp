// KeyPackageRef, ProposalRef and the Welcome's secrets, checked against the welcome and
// passive-client vectors with the state-free functions alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "melvok-crypto/mls/key_schedule.hpp"
#include "melvok-crypto/mls/message_structs.hpp"
#include "melvok-crypto/mls/signing.hpp"
#include "mls_fixtures.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using mls_test::hexstr;

namespace {

// Decrypts a Welcome as a joiner would and checks GroupInfo signature and confirmation tag.
TEST(MlsWelcomeSecrets, Vectors) {
  const std::size_t run = mls_test::for_each_vector("welcome.json", [&](const mls_test::Json& v, const mls::Suite& s) {
    auto kp_message = mls::decode<mls::MLSMessage>(hex(v["key_package"]));
    ASSERT_TRUE(kp_message);
    // std::get throws if the message holds another kind of body, which fails the whole test and
    // not just this entry.
    const auto& key_package = std::get<mls::KeyPackage>(kp_message->body);
    auto valid = mls::validate_key_package(s, key_package);
    ASSERT_TRUE(valid) << valid.error().render();
    // A Welcome carries one encrypted entry per joiner, labelled with the hash of that joiner's
    // key package. This reference is how the joiner finds its own.
    auto ref = mls::key_package_ref(s, key_package);
    ASSERT_TRUE(ref);

    auto welcome_message = mls::decode<mls::MLSMessage>(hex(v["welcome"]));
    ASSERT_TRUE(welcome_message);
    const auto& welcome = std::get<mls::Welcome>(welcome_message->body);
    EXPECT_EQ(welcome.cipher_suite, s.id());
    auto mine = std::find_if(welcome.secrets.begin(), welcome.secrets.end(),
                             [&](const mls::EncryptedGroupSecrets& e) { return e.new_member == *ref; });
    ASSERT_NE(mine, welcome.secrets.end());

    // The encrypted GroupInfo is the context of this decryption, which ties the group secrets to
    // exactly those bytes. Passing anything else makes the opening fail.
    auto secrets_bytes = mls::decrypt_with_label(s, hex(v["init_priv"]), "Welcome", welcome.encrypted_group_info,
                                                 mine->encrypted_group_secrets.kem_output,
                                                 mine->encrypted_group_secrets.ciphertext);
    ASSERT_TRUE(secrets_bytes) << secrets_bytes.error().render();
    auto secrets = mls::decode<mls::GroupSecrets>(*secrets_bytes);
    ASSERT_TRUE(secrets);
    // The derivations below pass an empty PSK input, which is right only when the Welcome names
    // none.
    ASSERT_TRUE(secrets->psks.empty());

    // The order is forced: the joiner secret gives the welcome secret, that gives the key and
    // nonce, and those open the GroupInfo. The epoch secrets come last because they need the group
    // context found inside it.
    auto welcome_secret = mls::derive_welcome_secret(s, secrets->joiner_secret, {});
    ASSERT_TRUE(welcome_secret);
    auto key = mls::welcome_key_nonce(s, *welcome_secret);
    ASSERT_TRUE(key);
    auto info_bytes = s.aead_open(key->key, key->nonce, {}, welcome.encrypted_group_info);
    ASSERT_TRUE(info_bytes);
    auto info = mls::decode<mls::GroupInfo>(*info_bytes);
    ASSERT_TRUE(info) << info.error().render();
    EXPECT_TRUE(mls::verify_group_info(s, *info, hex(v["signer_pub"])));
    // The joiner did not sign the GroupInfo, so its own key must fail where the signer's key
    // succeeds.
    EXPECT_FALSE(mls::verify_group_info(s, *info, key_package.leaf_node.signature_key));

    auto epoch = mls::derive_epoch_secrets(s, secrets->joiner_secret, {}, info->group_context);
    ASSERT_TRUE(epoch);
    // The tag is a MAC over the transcript hash under a key from the end of the schedule, so a
    // match confirms every derivation leading to it.
    EXPECT_TRUE(mls::verify_confirmation_tag(s, epoch->confirmation_key,
                                             info->group_context.confirmed_transcript_hash, info->confirmation_tag));
  });
  EXPECT_EQ(run, 2u);
}

// Commits that name proposals by reference name the RefHash of the proposals' AuthenticatedContent.
TEST(MlsProposalRef, MatchesTheReferencesOfCommits) {
  const auto vectors = mls_test::load_vectors("passive-client-handling-commit.json");
  std::size_t checked = 0;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    const auto id = v["cipher_suite"].get<std::uint16_t>();
    // This loop skips unbuilt suites itself. It does not go through for_each_vector, so a failed
    // ASSERT here ends the whole test.
    if (!mls_test::suite_built(id)) continue;
    const auto& s = mls_test::suite(id);
    for (const auto& epoch : v["epochs"]) {
      // Collected anew for each epoch, since a commit refers only to proposals of its own epoch.
      std::vector<mls::Bytes> refs;
      for (const auto& p : epoch["proposals"]) {
        auto m = mls::decode<mls::MLSMessage>(hex(p));
        ASSERT_TRUE(m);
        const auto* pub = std::get_if<mls::PublicMessage>(&m->body);
        // A private message would first have to be decrypted with epoch keys, which this test does
        // not derive.
        if (!pub) continue;
        // The reference covers the wire format, the content and its authentication data, but not
        // the membership tag of a PublicMessage. The content is therefore rebuilt from those three
        // parts before hashing.
        mls::AuthenticatedContent content{mls::WireFormat::public_message, pub->content, pub->auth};
        refs.push_back(mls::make_proposal_ref(s, *mls::encode(content)));
      }
      auto commit_message = mls::decode<mls::MLSMessage>(hex(epoch["commit"]));
      ASSERT_TRUE(commit_message);
      const auto* pub = std::get_if<mls::PublicMessage>(&commit_message->body);
      if (!pub || refs.empty()) continue;
      for (const auto& p : std::get<mls::Commit>(pub->content.body).proposals) {
        // A proposal carried inline in the commit has no reference to compare.
        if (!p.is_reference()) continue;
        EXPECT_NE(std::find(refs.begin(), refs.end(), std::get<mls::Bytes>(p.value)), refs.end()) << "entry " << i;
        ++checked;
      }
    }
  }
  // Much of the input may be skipped above, so this floor keeps the test from passing without
  // having compared anything.
  EXPECT_GT(checked, 20u);
}

TEST(MlsKeyPackages, SignedPackagesValidateAndDamagedOnesDoNot) {
  const auto& s = mls_test::suite(mls::cipher_suite::xwing_chacha20poly1305_sha256_ed25519);
  melvok_crypto::primitives::DeterministicRandom random{std::uint64_t{5}};
  mls_test::Member m = mls_test::make_member(s, random, 1);
  auto init = mls::generate_hpke_keypair(s, random);
  ASSERT_TRUE(init);
  mls::KeyPackage kp;
  kp.cipher_suite = s.id();
  kp.init_key = init->public_key;
  kp.leaf_node = m.leaf;
  // Signing comes last because the signature covers the fields set above, the already signed leaf
  // included.
  ASSERT_TRUE(mls::sign_key_package(s, kp, m.signature_private));
  EXPECT_TRUE(mls::validate_key_package(s, kp, 1000));
  // Same bytes, same reference; any change gives another.
  EXPECT_EQ(*mls::key_package_ref(s, kp), *mls::key_package_ref(s, kp));

  // Most of these changes also break a signature, so the expected codes fix the order of the
  // checks. Suite, key length and leaf source are reported before the package signature, and the
  // signature before the comparison of init key and leaf key. Cutting the init key to 32 bytes
  // leaves it the size of an X25519 key, too short for this suite.
  struct Case {
    const char* name;
    std::function<void(mls::KeyPackage&)> change;
    mls::Errc expected;
  } cases[] = {
      {"suite", [](mls::KeyPackage& k) { k.cipher_suite = 1; }, mls::Errc::InvalidKeyPackage},
      {"short init key", [](mls::KeyPackage& k) { k.init_key.resize(32); }, mls::Errc::InvalidKeyPackage},
      {"signature", [](mls::KeyPackage& k) { k.signature[0] ^= 1; }, mls::Errc::InvalidSignature},
      {"leaf source", [](mls::KeyPackage& k) { k.leaf_node.source = mls::LeafNodeSource::update; },
       mls::Errc::InvalidLeafNode},
      {"init key reused as leaf key", [](mls::KeyPackage& k) { k.init_key = k.leaf_node.encryption_key; },
       mls::Errc::InvalidSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so the changes do not add up.
    mls::KeyPackage bad = kp;
    c.change(bad);
    auto r = mls::validate_key_package(s, bad, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.expected);
  }
  // Re-signed with the init key equal to the leaf key: refused for that reason.
  mls::KeyPackage same = kp;
  same.init_key = same.leaf_node.encryption_key;
  ASSERT_TRUE(mls::sign_key_package(s, same, m.signature_private));
  EXPECT_EQ(mls::validate_key_package(s, same).error().code, mls::Errc::InvalidKeyPackage);
  // Outside its lifetime.
  mls::KeyPackage expired = kp;
  expired.leaf_node.lifetime = {10, 20};
  // The lifetime lies inside the leaf, so the leaf is signed first. The package signature covers
  // the leaf with its new signature, and swapping the two calls would leave it stale.
  ASSERT_TRUE(mls::sign_leaf_node(s, expired.leaf_node, m.signature_private));
  ASSERT_TRUE(mls::sign_key_package(s, expired, m.signature_private));
  EXPECT_TRUE(mls::validate_key_package(s, expired, 15));
  // With a lifetime of 10 to 20, time 15 lies inside and 21 is the first second past the end.
  EXPECT_EQ(mls::validate_key_package(s, expired, 21).error().code, mls::Errc::InvalidLeafNode);
}

}  // namespace
