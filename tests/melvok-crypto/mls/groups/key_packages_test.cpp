// Key packages and their stored bundles; settings that shrink what a group keeps.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/groups/group_fixture.hpp"

namespace groups_test {
namespace {

// Makes key packages through a device's provider and checks the package, the private bundle stored
// under its reference, and what a group keeps once its settings change. The first test builds an
// ordinary and a last-resort package from one options object, then validates, tampers with,
// reloads and deletes them. The second drives two devices through commits and reads the kept
// epochs back from storage, so the order of commit, merge and apply decides the epoch numbers
// expected at the end.
TEST(MlsKeyPackages, MadeStoredAndChecked) {
  Device d("dev-1", 301);
  auto p = d.provider();
  mls::KeyPackageOptions o;
  o.credential = d.credential();
  o.signature_public_key = d.signature.public_key;
  o.capabilities = mls::default_capabilities(d.extensions);
  o.lifetime = mls::default_lifetime(kNow);
  auto ordinary = must(mls::make_key_package(p, d.signature.private_key, o), "make");
  o.last_resort = true;
  auto last = must(mls::make_key_package(p, d.signature.private_key, o), "make");

  EXPECT_FALSE(ordinary.key_package.extensions.has(mls::extension_type::last_resort));
  EXPECT_TRUE(last.key_package.extensions.has(mls::extension_type::last_resort));
  for (const auto* kp : {&ordinary, &last}) {
    // 1216 bytes is an X-Wing public key: 1184 for ML-KEM-768 plus 32 for X25519.
    EXPECT_EQ(kp->key_package.init_key.size(), 1216u);
    EXPECT_EQ(kp->key_package.leaf_node.encryption_key.size(), 1216u);
    // The encoding opens with protocol version 0x0001 and then cipher suite 0x004D, two bytes
    // each.
    EXPECT_EQ(Bytes(kp->encoded.begin(), kp->encoded.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x4D}));
    EXPECT_EQ(kp->key_package.leaf_node.lifetime.not_before, kNow - 3600);
    EXPECT_EQ(kp->key_package.leaf_node.lifetime.not_after, kNow + 7257600);
    auto bundle = must(mls::load_key_package_bundle(d.storage, kp->ref), "load");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->key_package, kp->key_package);
    // The comparison is by address, so it is true just for the second pass of the loop.
    EXPECT_EQ(bundle->last_resort(), kp == &last);
  }
  EXPECT_NE(ordinary.key_package.init_key, last.key_package.init_key);
  EXPECT_EQ(ordinary.key_package.leaf_node.credential, last.key_package.leaf_node.credential);

  const mls::Suite& suite = *mls::suite_for(kSuite).value();
  EXPECT_TRUE(mls::check_key_package(suite, ordinary.key_package, kNow));
  // The bounds are kNow - 3600 and kNow + 7257600 (84 days), so this call and the next each fall
  // one second outside.
  EXPECT_FALSE(mls::check_key_package(suite, ordinary.key_package, kNow + 7257601));
  EXPECT_FALSE(mls::check_key_package(suite, ordinary.key_package, kNow - 3601));
  auto tampered = ordinary.key_package;
  tampered.leaf_node.credential = mls::Credential::basic(bytes_of("someone else"));
  // The credential is covered by the signature, so swapping it must surface as a signature error
  // even with no time given.
  EXPECT_EQ(mls::check_key_package(suite, tampered, std::nullopt).error().code, mls::Errc::InvalidSignature);

  // A bundle whose private keys are not the package's is refused.
  auto bundle = *must(mls::load_key_package_bundle(d.storage, ordinary.ref), "load");
  auto other = *must(mls::load_key_package_bundle(d.storage, last.ref), "load");
  bundle.init_private_key = other.init_private_key;
  EXPECT_FALSE(mls::store_key_package_bundle(d.storage, bundle));
  // After deletion a load still succeeds but holds no value: absence is not an error.
  mls::delete_key_package_bundle(d.storage, ordinary.ref);
  EXPECT_FALSE(must(mls::load_key_package_bundle(d.storage, ordinary.ref), "load").has_value());

  // The engine is generic: suite 3 packages are made the same way.
  o.cipher_suite = 3;
  auto classic = must(mls::make_key_package(p, d.signature.private_key, o), "make suite 3");
  EXPECT_EQ(classic.key_package.init_key.size(), 32u);
}

TEST(MlsKeyPackages, SettingsShrinkWhatIsKept) {
  Device a("alice-1", 311), b("bob-1", 312);
  a.create("keep");
  mls::CommitOptions add;
  add.add = {b.key_package()};
  auto out = a.commit(add);
  a.merge();
  b.join(roundtrip(*out.welcome));
  for (int i = 0; i < 4; ++i) {
    auto c = a.commit({});
    a.merge();
    b.apply_commit(roundtrip(c.commit));
  }
  // The add makes epoch 1, where b joins, and four more commits lead to 5. By default the current
  // epoch and three past ones stay, so epoch 1 is already gone.
  EXPECT_EQ(b.group().kept_epochs(), (std::vector<std::uint64_t>{2, 3, 4, 5}));
  mls::GroupSettings one;
  one.past_epochs = 1;
  {
    auto g = b.group();
    // New settings prune at once, without waiting for a commit: with past_epochs at 1, epochs 2
    // and 3 go.
    ASSERT_TRUE(g.set_settings(b.storage, one));
  }
  EXPECT_EQ(b.group().kept_epochs(), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(b.group().settings(), one);
  EXPECT_EQ(b.storage.keys_with_prefix(mls::storage_keys::epoch_prefix(b.group_id)).size(), 3u);  // 4, 4m, 5
  // A message's group is found without loading anything.
  const auto m = a.encrypt("where");
  auto id = mls::message_group_id(m);
  ASSERT_TRUE(id);
  EXPECT_EQ(Bytes(id->begin(), id->end()), bytes_of("keep"));
  // A Welcome carries its group id inside encrypted data, so no id can be read from it.
  EXPECT_FALSE(mls::message_group_id(*out.welcome));
}

}  // namespace
}  // namespace groups_test
