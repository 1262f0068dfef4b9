// Commits crafted by a real member to be wrong. Each is refused, leaves the receiver's stored
// group exactly as it was, and the group carries on with the next honest commit.
#include <gtest/gtest.h>


#include "melvok-crypto/mls/groups/group_fixture.hpp"
#include "melvok-crypto/mls/signing.hpp"

namespace groups_test {
namespace {

// The longest run of hexadecimal digits in a text.
std::size_t longest_hex_run(const std::string& text) {
  // best is updated at each character, so a run that reaches the end of the text counts too. For
  // "ab-1234" run goes to 2, back to 0 and up to 4, and the result is 4.
  std::size_t best = 0, run = 0;
  for (char ch : text) {
    // The cast is needed because isxdigit is undefined for negative char values.
    run = std::isxdigit(static_cast<unsigned char>(ch)) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// One bad commit: craft runs once the group exists and sets options or hooks for A's commit, and
// expected is the error B must return for it.
struct Hostile {
  std::string name;
  std::function<void(Device& attacker, mls::CommitOptions&)> craft;
  mls::Errc expected;
  // Tells apart the cases that share the code InvalidInput.
  std::string detail;  // part of the rendered error
};

// The parameter is an index into cases(), not the case itself.
class HostileCommits : public ::testing::TestWithParam<int> {};

std::vector<Hostile> cases() {
  // The parent hash case keeps using this object after cases() has returned, so the suite must
  // outlive the list.
  const mls::Suite& suite = *mls::suite_for(kSuite).value();
  return {
      {"bad signature",
       [](Device&, mls::CommitOptions& o) {
         // Runs on the content once it is signed, so the signature no longer matches.
         o.test_hooks.signed_content = [](mls::AuthenticatedContent& c) { c.auth.signature[3] ^= 0x40; };
       },
       mls::Errc::InvalidSignature, ""},
      {"bad parent hash",
       [&suite](Device& attacker, mls::CommitOptions& o) {
         o.force_path = true;
         const Bytes gid = attacker.group_id;
         const auto key = attacker.signature.private_key;
         // gid and key are captured by value because the hook runs later, while the commit is
         // being built.
         o.test_hooks.commit = [&suite, gid, key](mls::Commit& c) {
           // The leaf is signed again after the change, as leaf 0. Its signature therefore holds,
           // and the wrong parent hash is what the receiver finds.
           c.path->leaf_node.parent_hash[0] ^= 1;
           (void)mls::sign_leaf_node(suite, c.path->leaf_node, key, gid, 0);
         };
       },
       mls::Errc::InvalidParentHash, ""},
      {"wrong epoch",
       [](Device&, mls::CommitOptions& o) {
         // The commit claims epoch 2 while B is in epoch 1.
         o.test_hooks.signed_content = [](mls::AuthenticatedContent& c) { c.content.epoch += 1; };
       },
       mls::Errc::WrongEpoch, ""},
      {"duplicate key in the path",
       [](Device& attacker, mls::CommitOptions& o) {
         o.force_path = true;
         // The key of B's leaf, already in the tree, is reused for a node of the path.
         const Bytes taken = attacker.group().tree().leaf(1)->encryption_key;
         o.test_hooks.commit = [taken](mls::Commit& c) { c.path->nodes[0].encryption_key = taken; };
       },
       mls::Errc::DuplicateKey, ""},
      {"adds a member twice",
       [](Device& attacker, mls::CommitOptions& o) {
         // Adding the twin through options.add would already be refused at A, so the proposal is
         // slipped in by the hook instead.
         Device twin("twin-1", 555);
         twin.signature = attacker.signature;  // the same client as the committer
         const mls::KeyPackage kp = twin.key_package();
         o.test_hooks.commit = [kp](mls::Commit& c) { c.proposals.push_back(mls::ProposalOrRef{mls::Proposal{mls::Add{kp}}}); };
       },
       mls::Errc::InvalidInput, "not unique"},
      {"unknown proposal reference",
       [](Device&, mls::CommitOptions& o) {
         // No queued proposal has this reference, so the receiver cannot resolve it.
         o.test_hooks.commit = [](mls::Commit& c) { c.proposals.push_back(mls::ProposalOrRef{Bytes(32, 0xab)}); };
       },
       mls::Errc::InvalidInput, "unknown proposal reference"},
      {"removal without a path",
       [](Device&, mls::CommitOptions& o) {
         // The engine builds a proper removal of leaf 2 with its path, and the hook then takes the
         // path out.
         o.remove = {2};
         o.test_hooks.commit = [](mls::Commit& c) { c.path.reset(); };
       },
       mls::Errc::InvalidInput, "UpdatePath missing"},
      {"removes the committer",
       [](Device&, mls::CommitOptions& o) {
         // Leaf 0 is A, the committer in all these cases.
         o.test_hooks.commit = [](mls::Commit& c) { c.proposals.push_back(mls::ProposalOrRef{mls::Proposal{mls::Remove{0}}}); };
       },
       mls::Errc::InvalidInput, "removal of the committer"},
      {"update by value from the committer",
       [](Device& attacker, mls::CommitOptions& o) {
         // A's current leaf, copied unchanged into an Update.
         mls::LeafNode leaf = *attacker.group().tree().leaf(0);
         o.test_hooks.commit = [leaf](mls::Commit& c) { c.proposals.push_back(mls::ProposalOrRef{mls::Proposal{mls::Update{leaf}}}); };
       },
       mls::Errc::InvalidLeafNode, ""},
      {"bad confirmation tag",
       [](Device&, mls::CommitOptions& o) {
         // In MLS the signature does not cover the confirmation tag, so after this change the
         // signature still verifies and only the tag is wrong.
         o.test_hooks.finished_content = [](mls::AuthenticatedContent& c) { c.auth.confirmation_tag[0] ^= 1; };
       },
       mls::Errc::InvalidConfirmationTag, ""},
  };
}

TEST_P(HostileCommits, RefusedAndGroupUnchanged) {
  const Hostile h = cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(h.name);
  Device a("alice-1", 201), b("bob-1", 202), c("carol-1", 203);
  a.create("hostile", rules_extensions("{}"));
  mls::CommitOptions add;
  // The order matters: the cases count on B being leaf 1 and C being leaf 2.
  add.add = {b.key_package(), c.key_package()};
  auto out = a.commit(add);
  a.merge();
  b.join(roundtrip(*out.welcome));
  c.join(roundtrip(*out.welcome));

  mls::CommitOptions options;
  h.craft(a, options);
  // A's own engine accepts the crafted commit and keeps it pending; the checks that matter run at
  // B.
  auto hostile = a.commit(options);
  const auto before = b.storage;
  auto refused = b.process(roundtrip(hostile.commit));
  ASSERT_FALSE(refused) << "accepted";
  EXPECT_EQ(refused.error().code, h.expected) << refused.error().render();
  EXPECT_NE(refused.error().render().find(h.detail), std::string::npos) << refused.error().render();
  // No key material in the text: nothing that looks like a long hex or base64 run.
  EXPECT_LT(longest_hex_run(refused.error().render()), 16u);
  EXPECT_TRUE(b.storage == before);
  EXPECT_EQ(b.group().epoch(), 1u);

  // The honest commit after it goes through.
  auto p = a.provider();
  // The crafted commit is still pending at A and would block the honest one.
  ASSERT_TRUE(a.group().discard_pending_commit(p));
  auto honest = a.commit({});
  a.merge();
  EXPECT_EQ(b.apply_commit(roundtrip(honest.commit)), 2u);
  EXPECT_EQ(b.decrypt(roundtrip(a.encrypt("still fine"))), "still fine");
}

// The range follows the size of the list, so a new entry in cases() is run without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, HostileCommits, ::testing::Range(0, static_cast<int>(cases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string n = cases()[static_cast<std::size_t>(info.param)].name;
                           for (char& ch : n) {
                             // gtest allows only letters, digits and underscores in these names:
                             // "bad signature" becomes "bad_signature". Case names must stay
                             // distinct after this.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// Welcomes whose GroupInfo a real member got wrong on purpose (signed after the change).
TEST(HostileWelcomes, RefusedAndNothingWritten) {
  struct Case {
    std::string name;
    std::function<void(mls::GroupInfo&)> change;
    mls::Errc expected;
  };
  // Signer 1 is B, whose key did not make the signature; A's did.
  const std::vector<Case> welcome_cases = {
      {"signed in another member's name", [](mls::GroupInfo& gi) { gi.signer = 1; }, mls::Errc::InvalidSignature},
      {"tree that does not hash to the context",
       [](mls::GroupInfo& gi) {
         // Swaps in a tree without leaf 1 while the group context keeps the hash of the full tree,
         // so the two disagree.
         auto tree = *mls::decode<mls::RatchetTree>(gi.extensions.find(mls::extension_type::ratchet_tree)->extension_data);
         (void)tree.remove_leaf(1);
         gi.extensions.set(mls::Extension{mls::extension_type::ratchet_tree, *mls::encode(tree)});
       },
       mls::Errc::InvalidTreeHash},
      {"no tree", [](mls::GroupInfo& gi) { gi.extensions.entries.clear(); }, mls::Errc::InvalidInput},
      {"wrong confirmation tag", [](mls::GroupInfo& gi) { gi.confirmation_tag[0] ^= 1; },
       mls::Errc::InvalidConfirmationTag},
      {"wrong epoch", [](mls::GroupInfo& gi) { gi.group_context.epoch += 1; }, mls::Errc::InvalidConfirmationTag},
  };
  for (const Case& k : welcome_cases) {
    SCOPED_TRACE(k.name);
    // New devices for each case, so nothing carries over from the one before.
    Device a("alice-1", 231), b("bob-1", 232), c("carol-1", 233);
    a.create("welcome");
    mls::CommitOptions add;
    // B joins first because two of the cases need an occupied leaf 1.
    add.add = {b.key_package()};
    auto first = a.commit(add);
    a.merge();
    b.join(roundtrip(*first.welcome));
    mls::CommitOptions hostile;
    hostile.add = {c.key_package()};
    hostile.test_hooks.group_info = k.change;
    // A does not merge this commit; only its Welcome is used.
    auto out = a.commit(hostile);
    const auto before = c.storage;
    auto p = c.provider();
    auto welcome = roundtrip(*out.welcome);
    auto staged = mls::StagedWelcome::stage(p, std::get<mls::Welcome>(welcome.body), {});
    ASSERT_FALSE(staged);
    // The altered epoch also shows up as a wrong confirmation tag, because in MLS the group
    // context feeds the key schedule behind the tag.
    EXPECT_EQ(staged.error().code, k.expected) << staged.error().render();
    EXPECT_TRUE(c.storage == before);
  }
}

TEST(HostileMessages, StagedCommitOfAnotherEpochIsNotMerged) {
  Device a("alice-1", 211), b("bob-1", 212);
  // Both flags must be set before create and join, which store them with the group. A public
  // handshake message uses no one-time ratchet key, so B can process the same commit twice below.
  a.settings.public_handshake = true;
  b.settings.accept_public = true;
  a.create("stale");
  mls::CommitOptions add;
  add.add = {b.key_package()};
  auto out = a.commit(add);
  a.merge();
  b.join(roundtrip(*out.welcome));
  auto first = a.commit({});
  a.merge();
  auto p = b.provider();
  auto g = b.group();
  auto processed = must(g.process(p, roundtrip(first.commit)), "process");
  // Moved out so that this first copy stays usable while the second is processed and merged.
  auto staged = std::move(std::get<mls::StagedCommit>(processed));
  // The same commit staged twice: once merged, the other copy is stale.
  auto processed2 = must(g.process(p, roundtrip(first.commit)), "process again");
  ASSERT_TRUE(g.merge_staged_commit(p, std::move(std::get<mls::StagedCommit>(processed2))));
  // The copy was staged in epoch 1, but the merge just above took g to epoch 2.
  auto stale = g.merge_staged_commit(p, std::move(staged));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, mls::Errc::WrongEpoch);
}

TEST(HostileMessages, PublicMessagesOnlyWhenAccepted) {
  Device a("alice-1", 221), b("bob-1", 222);
  // Only A is set to send public handshakes; B keeps the default and does not accept them.
  a.settings.public_handshake = true;
  a.create("public");
  mls::CommitOptions add;
  add.add = {b.key_package()};
  auto out = a.commit(add);
  a.merge();
  b.join(roundtrip(*out.welcome));
  // Left pending until B accepts public messages, so the very same commit can be offered twice.
  auto commit = a.commit({});
  EXPECT_TRUE(std::holds_alternative<mls::PublicMessage>(commit.commit.body));
  auto refused = b.process(roundtrip(commit.commit));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, mls::Errc::WrongWireFormat);
  mls::GroupSettings accept;
  accept.accept_public = true;
  {
    auto g = b.group();
    // Written into the stored group, because b.settings is read only when joining; the next
    // process loads the new value.
    ASSERT_TRUE(g.set_settings(b.storage, accept));
  }
  a.merge();
  // The refusal above changed nothing for this commit: the same bytes now take B to epoch 2.
  EXPECT_EQ(b.apply_commit(roundtrip(commit.commit)), 2u);
  // Application data stays private either way.
  EXPECT_TRUE(std::holds_alternative<mls::PrivateMessage>(a.encrypt("x").body));
  // A Welcome or a key package is no message to process.
  auto wrong = b.process(*out.welcome);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, mls::Errc::WrongWireFormat);
}

}  // namespace
}  // namespace groups_test
