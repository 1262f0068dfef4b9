// The interop vectors that follow a member through Welcomes and commits: welcome,
// passive-client-welcome, passive-client-handling-commit and passive-client-random. The
// passive client reloads its group from the byte map after every step.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/groups/groups.hpp"
#include "melvok-crypto/mls/mls_vectors.hpp"
#include "melvok-crypto/mls/signing.hpp"

namespace {

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using melvok_crypto::mls::Bytes;

// Replays recorded group histories as a member who receives but does not send, and compares the
// secrets reached with the recorded ones. The Welcome test stops at decrypting the group info and
// checking its signature. The passive client files go further: key material is put in storage, the
// Welcome is staged and finished, and each epoch's proposals are stored before its commit is
// processed and merged. Storage is the link between steps, as the group is loaded from it anew
// before the proposals, before the commit and at the end.
template <class T>
T body_of(const Bytes& bytes) {
  auto m = mls::decode<mls::MLSMessage>(bytes);
  // A throw is used because the ASSERT macros need a function returning void. The std::get below
  // throws as well when the message is of another kind than T.
  if (!m) throw std::runtime_error("vector message does not decode: " + m.error().render());
  return std::get<T>(m->body);
}

// Joins with these settings accept handshake messages sent as PublicMessage, and keep enough
// resumption PSKs for a commit to name one from a much earlier epoch.
mls::GroupSettings vector_settings() {
  mls::GroupSettings s;
  s.accept_public = true;
  s.resumption_psks = 1000;
  return s;
}

TEST(MlsGroupVectors, Welcome) {
  const auto vectors = mls_test::load_vectors("welcome.json");
  mls_test::VectorTally tally("welcome.json");
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    const std::uint16_t cs = v["cipher_suite"].get<std::uint16_t>();
    // take decides whether this entry's cipher suite is run and also counts it, so there is no
    // separate call to count.
    if (!tally.take(i, cs)) continue;
    SCOPED_TRACE("entry " + std::to_string(i));
    const mls::Suite& suite = mls_test::suite(cs);
    const auto kp = body_of<mls::KeyPackage>(hex(v["key_package"]));
    const auto welcome = body_of<mls::Welcome>(hex(v["welcome"]));
    auto ref = mls::key_package_ref(suite, kp);
    ASSERT_TRUE(ref);
    const mls::EncryptedGroupSecrets* entry = nullptr;
    // A Welcome holds one entry per new member, marked with the reference of the key package used.
    // The pointer refers into welcome.secrets, so welcome must stay alive.
    for (const auto& s : welcome.secrets) {
      if (s.new_member == *ref) entry = &s;
    }
    ASSERT_NE(entry, nullptr);
    mls::MemoryStorage storage;
    const Bytes init_priv = hex(v["init_priv"]);
    auto opened = mls::open_welcome(suite, storage, welcome, *entry, init_priv);
    ASSERT_TRUE(opened) << opened.error().render();
    EXPECT_TRUE(mls::verify_group_info(suite, opened->group_info, hex(v["signer_pub"])));
  }
}

// One passive-client vector: join, then follow every epoch, checking the epoch
// authenticator after each step and reloading the group from storage in between.
void run_passive_client(const nlohmann::json& v) {
  mls::MemoryStorage storage;
  melvok_crypto::primitives::DeterministicRandom random(std::uint64_t{9});
  mls::Provider provider{storage, random, std::nullopt};

  mls::KeyPackageBundle bundle;
  bundle.key_package = body_of<mls::KeyPackage>(hex(v["key_package"]));
  bundle.init_private_key = melvok_crypto::primitives::to_secret(hex(v["init_priv"]));
  bundle.encryption_private_key = melvok_crypto::primitives::to_secret(hex(v["encryption_priv"]));
  // stage below is not given the bundle, so the private keys have to be in storage first. The same
  // goes for the external PSKs.
  auto ref = mls::store_key_package_bundle(storage, bundle);
  ASSERT_TRUE(ref) << ref.error().render();
  for (const auto& psk : v["external_psks"]) mls::store_external_psk(storage, hex(psk["psk_id"]), hex(psk["psk"]));

  mls::JoinOptions options;
  options.settings = vector_settings();
  // A null tree leaves options.tree unset, and the tree then has to come from the Welcome itself.
  if (!v["ratchet_tree"].is_null()) {
    auto tree = mls::decode<mls::RatchetTree>(hex(v["ratchet_tree"]));
    ASSERT_TRUE(tree) << tree.error().render();
    options.tree = std::move(*tree);
  }
  auto staged = mls::StagedWelcome::stage(provider, body_of<mls::Welcome>(hex(v["welcome"])), options);
  ASSERT_TRUE(staged) << staged.error().render();
  EXPECT_EQ(mls_test::hexstr(staged->epoch_authenticator()), v["initial_epoch_authenticator"].get<std::string>());
  // finish consumes the staged welcome, so its authenticator is read before this line.
  auto joined = std::move(*staged).finish(provider);
  ASSERT_TRUE(joined) << joined.error().render();
  const Bytes group_id = mls::Bytes(joined->group_id().begin(), joined->group_id().end());

  std::size_t step = 0;
  for (const auto& epoch : v["epochs"]) {
    SCOPED_TRACE("epoch step " + std::to_string(step++));
    auto loaded = mls::Group::load(storage, group_id);
    // Two checks in one: the load itself may fail, or it may succeed and find no group. The double
    // dereference below relies on both.
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "missing" : loaded.error().render());
    mls::Group group = std::move(**loaded);
    for (const auto& p : epoch["proposals"]) {
      auto message = mls::decode<mls::MLSMessage>(hex(p));
      ASSERT_TRUE(message);
      auto processed = group.process(provider, *message);
      ASSERT_TRUE(processed) << processed.error().render();
      auto* proposal = std::get_if<mls::ReceivedProposal>(&*processed);
      ASSERT_NE(proposal, nullptr);
      // process hands the proposal back without keeping it. A commit can name proposals by
      // reference, so each one must be stored before the commit arrives.
      ASSERT_TRUE(group.store_proposal(provider, *proposal));
    }
    // Loading again here means the commit can find its proposals just through what store_proposal
    // wrote to storage.
    auto reloaded = mls::Group::load(storage, group_id);
    ASSERT_TRUE(reloaded && *reloaded);
    group = std::move(**reloaded);
    auto message = mls::decode<mls::MLSMessage>(hex(epoch["commit"]));
    ASSERT_TRUE(message);
    auto processed = group.process(provider, *message);
    ASSERT_TRUE(processed) << processed.error().render();
    auto* commit = std::get_if<mls::StagedCommit>(&*processed);
    ASSERT_NE(commit, nullptr);
    // process leaves the group in its old epoch. Merging consumes the staged commit and moves the
    // group on, so the authenticator is compared after it.
    auto merged = group.merge_staged_commit(provider, std::move(*commit));
    ASSERT_TRUE(merged) << merged.error().render();
    EXPECT_EQ(mls_test::hexstr(group.epoch_authenticator()), epoch["epoch_authenticator"].get<std::string>());
  }
  auto last = mls::Group::load(storage, group_id);
  ASSERT_TRUE(last && *last);
  // Vectors that end at the join have no epochs, and back() on an empty array is undefined.
  if (!v["epochs"].empty()) {
    EXPECT_EQ(mls_test::hexstr((*last)->epoch_authenticator()),
              v["epochs"].back()["epoch_authenticator"].get<std::string>());
  }
}

void run_passive_file(const std::string& name) {
  const auto vectors = mls_test::load_vectors(name);
  mls_test::VectorTally tally(name);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (!tally.take(i, vectors[i]["cipher_suite"].get<std::uint16_t>())) continue;
    SCOPED_TRACE(name + " entry " + std::to_string(i));
    // An ASSERT inside returns from run_passive_client alone, so later entries still run after one
    // fails.
    run_passive_client(vectors[i]);
  }
  // Without this check a file whose entries were all skipped would pass.
  EXPECT_GT(tally.run_count(), 0u);
}

TEST(MlsGroupVectors, PassiveClientWelcome) { run_passive_file("passive-client-welcome.json"); }
TEST(MlsGroupVectors, PassiveClientHandlingCommit) { run_passive_file("passive-client-handling-commit.json"); }
TEST(MlsGroupVectors, PassiveClientRandom) { run_passive_file("passive-client-random.json"); }

}  // namespace
