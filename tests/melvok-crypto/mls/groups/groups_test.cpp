// Round trips of every group operation with several 0x004D members in one process. Every
// device loads its group from its own byte map for each step.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/groups/group_fixture.hpp"

namespace groups_test {
namespace {

std::string rendered(const mls::Error& e) { return e.render(); }

// Copies the bytes, so the result outlives g and may be taken from a temporary group. Equal values
// at two members show that they hold the same epoch secrets.
Bytes authenticator(const mls::Group& g) { return Bytes(g.epoch_authenticator().begin(), g.epoch_authenticator().end()); }

// A creates the group and adds the others with one commit; everyone joins.
void start_group(Device& creator, std::vector<Device*> others, std::string_view id = "chat-1") {
  // The creator sits at leaf 0 and the others take leaves in list order: start_group(a, {&b, &c})
  // puts b at 1 and c at 2. All end in epoch 1, and the tests below rely on these numbers.
  creator.create(id, rules_extensions(R"({"direct":false})"));
  mls::CommitOptions add;
  for (Device* d : others) add.add.push_back(d->key_package());
  auto out = creator.commit(add);
  // Allowed here because the function returns void; a failure leaves this helper only, not the
  // test that called it.
  ASSERT_TRUE(out.welcome);
  creator.merge();
  // One Welcome serves all the joiners; each finds its own entry by the key package bundle it
  // stored.
  const auto welcome = roundtrip(*out.welcome);
  for (Device* d : others) d->join(welcome);
}

// Takes one group through epochs 0 (created), 1 (three members added together) and 2 (C removed).
TEST(MlsGroups, FourMembersAddTalkRemove) {
  Device a("alice-1", 1), b("bob-1", 2), c("carol-1", 3), d("dave-1", 4);
  a.create("chat-1", rules_extensions(R"({"direct":false})"));
  EXPECT_EQ(a.group().epoch(), 0u);

  mls::CommitOptions add;
  add.add = {b.key_package(), c.key_package(), d.key_package()};
  auto out = a.commit(add);
  // This is the epoch the commit was made in, not the one it leads to; merge returns the latter.
  EXPECT_EQ(out.epoch, 0u);
  ASSERT_TRUE(out.welcome);
  {
    // Adds alone need no UpdatePath; the pending commit says what it does.
    auto g = a.group();
    auto pending = g.pending_commit();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->staged.path_leaf(), nullptr);
    ASSERT_EQ(pending->staged.added().size(), 3u);
    // Leaves follow the order of add.add: b gets 1, c gets 2, d gets 3, so index 1 is leaf 2.
    EXPECT_EQ(pending->staged.added()[1].leaf, 2u);
    EXPECT_EQ(g.epoch(), 0u);
  }
  EXPECT_EQ(a.merge(), 1u);
  const auto welcome = roundtrip(*out.welcome);
  // Newcomers do not process the commit that adds them; the Welcome puts them straight into epoch
  // 1.
  for (Device* x : {&b, &c, &d}) x->join(welcome);
  for (Device* x : {&b, &c, &d}) {
    auto g = x->group();
    EXPECT_EQ(g.epoch(), 1u);
    EXPECT_EQ(g.extensions(), a.group().extensions());
    EXPECT_EQ(authenticator(g), authenticator(a.group()));
  }
  EXPECT_EQ(c.group().own_leaf(), 2u);

  // Everyone talks to everyone.
  std::vector<Device*> all = {&a, &b, &c, &d};
  // Each of four senders encrypts once and the other three open that same message, twelve
  // deliveries in all. This exercises every sender's ratchet at every receiver.
  for (Device* sender : all) {
    const auto m = roundtrip(sender->encrypt("hello from " + sender->name));
    for (Device* receiver : all) {
      if (receiver == sender) continue;
      auto processed = receiver->process(m);
      ASSERT_TRUE(processed) << rendered(processed.error());
      const auto& app = std::get<mls::ApplicationMessage>(*processed);
      EXPECT_EQ(std::string(app.data.begin(), app.data.end()), "hello from " + sender->name);
      EXPECT_EQ(app.credential, sender->credential());
      // The sender is reported as a leaf index, the same number the sender sees as its own leaf.
      EXPECT_EQ(app.sender, sender->group().own_leaf());
    }
  }

  // The exporter agrees.
  auto secret_a = a.group().export_secret("melvok call v1", bytes_of("ctx"), 32);
  auto secret_d = d.group().export_secret("melvok call v1", bytes_of("ctx"), 32);
  ASSERT_TRUE(secret_a && secret_d);
  EXPECT_EQ(*secret_a, *secret_d);

  // A removes C: a Remove needs an UpdatePath.
  mls::CommitOptions remove;
  // Members are removed by leaf index; 2 is C, as own_leaf showed above.
  remove.remove = {2};
  auto removal = a.commit(remove);
  // Nobody was added, so there is no Welcome to send.
  EXPECT_FALSE(removal.welcome);
  EXPECT_NE(a.group().pending_commit()->staged.path_leaf(), nullptr);
  // A may merge before the others have seen the commit: the message was already built in epoch 1,
  // where they still are.
  a.merge();
  const auto removal_msg = roundtrip(removal.commit);
  EXPECT_EQ(b.apply_commit(removal_msg), 2u);
  EXPECT_EQ(d.apply_commit(removal_msg), 2u);
  {
    // C can still process the commit that removes it. The steps of apply_commit are written out
    // here because the staged commit is inspected before it is merged.
    auto processed = c.process(removal_msg);
    ASSERT_TRUE(processed) << rendered(processed.error());
    auto& staged = std::get<mls::StagedCommit>(*processed);
    EXPECT_TRUE(staged.removes_me());
    ASSERT_EQ(staged.removed().size(), 1u);
    // The staged commit carries the removed leaf as it was, so the credential can still be shown
    // after the member is gone.
    EXPECT_EQ(staged.removed()[0].leaf_node.credential, c.credential());
    auto p = c.provider();
    auto g = c.group();
    // Merging its own removal does not delete C's group: it still loads, but with status removed,
    // and exporting and encrypting fail from then on.
    ASSERT_TRUE(g.merge_staged_commit(p, std::move(staged)));
  }
  EXPECT_EQ(c.group().status(), mls::GroupStatus::removed);
  EXPECT_FALSE(c.group().export_secret("x", {}, 32));
  {
    auto p = c.provider();
    EXPECT_FALSE(c.group().encrypt(p, c.signature.private_key, bytes_of("still here?")));
  }
  for (Device* x : {&b, &d}) {
    EXPECT_EQ(authenticator(x->group()), authenticator(a.group()));
  }

  // The removed member cannot read the new epoch; the others can.
  const auto after = roundtrip(a.encrypt("after the removal"));
  EXPECT_EQ(b.decrypt(after), "after the removal");
  EXPECT_EQ(d.decrypt(after), "after the removal");
  auto lost = c.process(after);
  ASSERT_FALSE(lost);
  // The message is turned down by its epoch, not by a failed decryption.
  EXPECT_EQ(lost.error().code, mls::Errc::WrongEpoch);
  EXPECT_EQ(d.decrypt(roundtrip(b.encrypt("bob again"))), "bob again");

  // Both members store the same tree bytes.
  const Bytes prefix = mls::storage_keys::group_item(a.group_id, "tree");
  // Storage keys are built from the group id and item name, not from the member, so A's keys can
  // be looked up in B's map.
  for (const Bytes& key : a.storage.keys_with_prefix(prefix)) {
    EXPECT_EQ(a.storage.get(key), b.storage.get(key));
  }
}

TEST(MlsGroups, GrowOneByOneWithPaths) {
  // Each newcomer is added by the previous one with an UpdatePath, so joiners get path
  // secrets and the tree fills up; then every member commits once.
  std::vector<std::unique_ptr<Device>> devices;
  // Seeds run from 100 to 105. Held by pointer, so the vector can grow without moving a Device.
  for (int i = 0; i < 6; ++i) devices.push_back(std::make_unique<Device>("dev-" + std::to_string(i), 100 + i));
  devices[0]->create("grow");
  for (std::size_t i = 1; i < devices.size(); ++i) {
    // For i = 1 the creator adds; for i = 5 device 4 does, which itself joined one round earlier.
    Device& adder = *devices[i - 1];
    mls::CommitOptions add;
    add.add = {devices[i]->key_package()};
    // Without this an add-only commit would carry no path, and joiners would get no path secrets.
    add.force_path = true;
    auto out = adder.commit(add);
    adder.merge();
    // Covers the members other than the adder and the newcomer. With i = 3, device 2 adds, devices
    // 0 and 1 apply the commit and device 3 joins by Welcome; with i = 1 the loop does not run.
    for (std::size_t j = 0; j + 1 < i; ++j) devices[j]->apply_commit(roundtrip(out.commit));
    devices[i]->join(roundtrip(*out.welcome));
  }
  for (std::size_t c = 0; c < devices.size(); ++c) {
    // MLS demands an UpdatePath in a commit without proposals, so each round replaces the keys on
    // one member's path.
    auto out = devices[c]->commit({});
    devices[c]->merge();
    for (std::size_t j = 0; j < devices.size(); ++j) {
      if (j != c) devices[j]->apply_commit(roundtrip(out.commit));
    }
  }
  const auto m = roundtrip(devices[5]->encrypt("all in step"));
  for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(devices[j]->decrypt(m), "all in step");
  // All six end in epoch 11: five adds and six empty commits, counted from 0.
  for (auto& d : devices) EXPECT_EQ(d->group().epoch(), devices[0]->group().epoch());
}

// Follows one proposal from its sender into the queues of the others, then into A's commit and
// back to the member it removes.
TEST(MlsGroups, SelfRemoveIsCommittedByReference) {
  Device a("alice-1", 11), b("bob-1", 12), c("carol-1", 13);
  start_group(a, {&b, &c});
  auto p = b.provider();
  // Besides returning the message, this queues the proposal in B's own storage, as the size check
  // below shows.
  auto proposal = must(b.group().propose_remove_self(p, b.signature.private_key), "propose");
  {
    // Proposals wait: no application data until a commit takes them in.
    auto err = b.group().encrypt(p, b.signature.private_key, bytes_of("x"));
    // The block lasts until the queue is emptied, so a member that proposes cannot send until some
    // commit is merged.
    ASSERT_FALSE(err);
    EXPECT_NE(err.error().render().find("pending proposals"), std::string::npos);
    EXPECT_EQ(b.group().queued_proposals().size(), 1u);
  }
  for (Device* x : {&a, &c}) {
    auto processed = x->process(roundtrip(proposal));
    ASSERT_TRUE(processed) << rendered(processed.error());
    auto& received = std::get<mls::ReceivedProposal>(*processed);
    // B is leaf 1, both as sender of the proposal and as the leaf it removes.
    EXPECT_EQ(received.sender, 1u);
    EXPECT_EQ(std::get<mls::Remove>(received.proposal.body).removed, 1u);
    auto xp = x->provider();
    auto g = x->group();
    // process only hands the proposal over; storing it is the caller's step. A needs it queued to
    // commit it, and C needs it to resolve the reference, since a commit naming an unknown
    // proposal is refused.
    ASSERT_TRUE(g.store_proposal(xp, received));
  }
  auto commit = a.commit({});  // takes the queued proposal in by reference
  a.merge();
  {
    auto processed = c.process(roundtrip(commit.commit));
    ASSERT_TRUE(processed) << rendered(processed.error());
    auto& staged = std::get<mls::StagedCommit>(*processed);
    ASSERT_EQ(staged.proposals().size(), 1u);
    EXPECT_TRUE(staged.proposals()[0].by_reference);
    // The proposal keeps its own sender, B at leaf 1, apart from the committer, A at leaf 0.
    EXPECT_EQ(staged.proposals()[0].sender, 1u);
    EXPECT_EQ(staged.committer(), 0u);
    EXPECT_FALSE(staged.removes_me());
    auto cp = c.provider();
    auto g = c.group();
    ASSERT_TRUE(g.merge_staged_commit(cp, std::move(staged)));
  }
  // B finds the reference in its own queue, where propose_remove_self left the proposal. The
  // staged commit is only looked at, not merged.
  auto processed = b.process(roundtrip(commit.commit));
  ASSERT_TRUE(processed) << rendered(processed.error());
  EXPECT_TRUE(std::get<mls::StagedCommit>(*processed).removes_me());
  EXPECT_EQ(c.decrypt(roundtrip(a.encrypt("without bob"))), "without bob");
  EXPECT_EQ(c.group().tree().member_count(), 2u);
}

// The commit and its Welcome must be readable after a restart, and discarding them must free the
// group for another commit.
TEST(MlsGroups, PendingCommitSurvivesReloadAndDiscard) {
  Device a("alice-1", 21), b("bob-1", 22);
  a.create("pending");
  mls::CommitOptions add;
  add.add = {b.key_package()};
  auto first = a.commit(add);
  {
    auto g = a.group();  // a fresh load
    auto pending = g.pending_commit();
    ASSERT_TRUE(pending);
    // The stored bytes equal the encoding of the message that commit returned, so the same commit
    // can be sent again after a reload.
    EXPECT_EQ(Bytes(pending->commit.begin(), pending->commit.end()), *mls::encode(first.commit));
    ASSERT_TRUE(pending->welcome);
    EXPECT_EQ(Bytes(pending->welcome->begin(), pending->welcome->end()), *mls::encode(*first.welcome));
    auto p = a.provider();
    // Only one commit may be pending; a second is refused until the first is merged or discarded.
    auto again = g.commit(p, a.signature.private_key, add);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().render().find("a commit is pending"), std::string::npos);
    ASSERT_TRUE(g.discard_pending_commit(p));
  }
  EXPECT_FALSE(a.group().pending_commit());
  EXPECT_EQ(a.group().epoch(), 0u);
  // The discarded Welcome's key package was not used: a new commit adds B with a new one.
  add.add = {b.key_package()};
  // add.add was replaced, not appended to, so this commit holds only the new package. B now stores
  // two bundles, and the second Welcome matches the newer one.
  auto second = a.commit(add);
  EXPECT_EQ(a.merge(), 1u);
  EXPECT_EQ(a.merge(), 1u);  // nothing pending: stays
  b.join(roundtrip(*second.welcome));
  EXPECT_EQ(a.decrypt(roundtrip(b.encrypt("joined"))), "joined");
}

// Two members commit in the same epoch, and the one whose commit is applied wins.
TEST(MlsGroups, AnotherMembersCommitDropsOurs) {
  Device a("alice-1", 31), b("bob-1", 32), c("carol-1", 33);
  start_group(a, {&b, &c});
  // A and B both commit from epoch 1, so at most one of the two commits can take effect.
  auto ours = a.commit({});
  auto theirs = b.commit({});
  b.merge();
  // Merging B's commit moves A to epoch 2 and drops A's own pending commit, which was built on
  // epoch 1.
  EXPECT_EQ(a.apply_commit(roundtrip(theirs.commit)), 2u);
  EXPECT_FALSE(a.group().pending_commit());
  c.apply_commit(roundtrip(theirs.commit));
  // The dropped commit is of a past epoch now.
  auto late = c.process(roundtrip(ours.commit));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, mls::Errc::WrongEpoch);
  EXPECT_EQ(a.decrypt(roundtrip(c.encrypt("same epoch"))), "same epoch");
  // Our own commit coming back is refused.
  auto more = a.commit({});
  // The epoch is right here, so the refusal comes from the sender being A itself. A committer
  // moves on through merge, never by processing its own message.
  auto echo = a.process(roundtrip(more.commit));
  ASSERT_FALSE(echo);
  EXPECT_EQ(echo.error().code, mls::Errc::InvalidSender);
}

TEST(MlsGroups, LateAndReorderedApplicationMessages) {
  Device a("alice-1", 41), b("bob-1", 42), c("carol-1", 43);
  start_group(a, {&b, &c});
  const auto m0 = roundtrip(b.encrypt("m0"));
  const auto m1 = roundtrip(b.encrypt("m1"));
  const auto m2 = roundtrip(b.encrypt("m2"));
  // Opening m2 first skips the keys of m0 and m1, which have to be kept for their late arrival.
  EXPECT_EQ(c.decrypt(m2), "m2");
  EXPECT_EQ(c.decrypt(m0), "m0");
  // The key of m0 was used up by the first decryption, so a second copy is refused as too old.
  auto replay = c.process(m0);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().code, mls::Errc::GenerationTooOld);

  // One epoch later m1 still opens (kept epoch), with its epoch and sender.
  auto commit = a.commit({});
  a.merge();
  b.apply_commit(roundtrip(commit.commit));
  c.apply_commit(roundtrip(commit.commit));
  auto late = c.process(m1);
  ASSERT_TRUE(late) << rendered(late.error());
  // The result reports the epoch the message was sent in, 1, although C is already in 2.
  EXPECT_EQ(std::get<mls::ApplicationMessage>(*late).epoch, 1u);
  EXPECT_EQ(std::get<mls::ApplicationMessage>(*late).credential, b.credential());

  // Three past epochs are kept, not four.
  const auto old = roundtrip(b.encrypt("epoch 2"));
  // Three commits lead from epoch 2 to epoch 5, the last point at which epoch 2 is still kept.
  for (int i = 0; i < 3; ++i) {
    auto next = a.commit({});
    a.merge();
    b.apply_commit(roundtrip(next.commit));
    c.apply_commit(roundtrip(next.commit));
  }
  // The list holds the current epoch, 5, as well as the three past ones.
  EXPECT_EQ(c.group().kept_epochs(), (std::vector<std::uint64_t>{2, 3, 4, 5}));
  EXPECT_EQ(c.decrypt(old), "epoch 2");
  auto next = a.commit({});
  a.merge();
  // C goes to epoch 6 and lets go of epoch 2. B is held back for one more line so that its next
  // message still belongs to epoch 5.
  c.apply_commit(roundtrip(next.commit));
  const auto gone = roundtrip(b.encrypt("epoch 5"));
  b.apply_commit(roundtrip(next.commit));
  auto too_old = c.process(old);
  ASSERT_FALSE(too_old);
  // This message was opened once before, yet the error is WrongEpoch and not GenerationTooOld: the
  // epoch is checked first.
  EXPECT_EQ(too_old.error().code, mls::Errc::WrongEpoch);
  EXPECT_EQ(c.decrypt(gone), "epoch 5");

  // Beyond the forward distance.
  mls::GroupSettings tight;
  tight.maximum_forward_distance = 3;
  {
    auto cp = c.provider();
    auto g = c.group();
    ASSERT_TRUE(g.set_settings(cp.storage, tight));
    // New settings do not by themselves drop epochs that are already kept.
    EXPECT_EQ(g.kept_epochs().size(), 4u);
  }
  std::vector<mls::MLSMessage> burst;
  // These are B's first messages in epoch 6, generations 0 to 5. C expects 0, so burst[5] lies
  // five ahead and is refused, while burst[3] lies exactly at the limit of three and opens.
  for (int i = 0; i < 6; ++i) burst.push_back(roundtrip(b.encrypt("burst")));
  auto ahead = c.process(burst[5]);
  ASSERT_FALSE(ahead);
  EXPECT_EQ(ahead.error().code, mls::Errc::GenerationTooFar);
  // It also shows that the refused message did not move C's ratchet.
  EXPECT_EQ(c.decrypt(burst[3]), "burst");
}

TEST(MlsGroups, TamperedMessageDoesNotUseUpTheKey) {
  Device a("alice-1", 51), b("bob-1", 52);
  start_group(a, {&b});
  const auto m = roundtrip(a.encrypt("genuine"));
  auto forged = m;
  auto& pm = std::get<mls::PrivateMessage>(forged.body);
  // A single flipped bit is enough to fail authentication; m itself stays intact because forged is
  // a copy.
  pm.ciphertext.back() ^= 1;
  const auto before = b.storage;
  auto refused = b.process(forged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, mls::Errc::DecryptionFailed);
  // The whole byte map is compared: had the failed attempt stored an advanced ratchet, the key for
  // the genuine message would be gone.
  EXPECT_TRUE(b.storage == before);
  EXPECT_EQ(b.decrypt(m), "genuine");
}

TEST(MlsGroups, ExporterChangesWithTheEpoch) {
  Device a("alice-1", 61), b("bob-1", 62);
  start_group(a, {&b});
  auto s1 = must(a.group().export_secret("melvok call v1", bytes_of("c"), 32), "export");
  // Exporting uses nothing up: the same label, context and length give the same secret throughout
  // an epoch.
  EXPECT_EQ(must(a.group().export_secret("melvok call v1", bytes_of("c"), 32), "export"), s1);
  EXPECT_EQ(must(b.group().export_secret("melvok call v1", bytes_of("c"), 32), "export"), s1);
  auto commit = b.commit({});
  b.merge();
  a.apply_commit(roundtrip(commit.commit));
  auto s2 = must(a.group().export_secret("melvok call v1", bytes_of("c"), 32), "export");
  // Nothing but the epoch differs between the two exports.
  EXPECT_NE(s1, s2);
  EXPECT_EQ(must(b.group().export_secret("melvok call v1", bytes_of("c"), 32), "export"), s2);
  // The length field in MLS key derivation is 16 bits wide, so 65536 is one more than it can
  // express and must fail.
  EXPECT_FALSE(a.group().export_secret("melvok call v1", {}, 65536));
}

TEST(MlsGroups, GroupContextExtensionsAndCapabilities) {
  Device a("alice-1", 71), b("bob-1", 72), old("old-1", 73);
  old.extensions = {mls::extension_type::last_resort};  // does not announce 0xF0A1
  start_group(a, {&b});
  {
    // A member that lacks the rules extension cannot be added.
    auto p = a.provider();
    mls::CommitOptions add;
    add.add = {old.key_package()};
    auto refused = a.group().commit(p, a.signature.private_key, add);
    // The refusal happens while the commit is being built, so nothing is left pending and A can go
    // on.
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().render().find("not supported by all group members"), std::string::npos);
    EXPECT_FALSE(a.group().pending_commit());
  }
  mls::CommitOptions change;
  // The new list replaces the old one as a whole, so required_capabilities has to be in it again
  // for the requirement to stay.
  change.group_context_extensions = rules_extensions(R"({"direct":false,"admins":["b"]})");
  auto out = a.commit(change);
  a.merge();
  {
    auto processed = b.process(roundtrip(out.commit));
    ASSERT_TRUE(processed) << rendered(processed.error());
    auto& staged = std::get<mls::StagedCommit>(*processed);
    ASSERT_TRUE(staged.new_extensions());
    EXPECT_EQ(*staged.new_extensions(), *change.group_context_extensions);
    // Unlike a commit of adds alone, one that changes the group context extensions carries an
    // UpdatePath.
    EXPECT_NE(staged.path_leaf(), nullptr);
    auto p = b.provider();
    auto g = b.group();
    ASSERT_TRUE(g.merge_staged_commit(p, std::move(staged)));
  }
  EXPECT_EQ(b.group().extensions(), *change.group_context_extensions);
  // Requiring an extension nobody announces.
  mls::RequiredCapabilities req;
  // A itself does not announce 0xF0A2 either, so the requirement already fails for the existing
  // members.
  req.extension_types = {0xF0A2};
  mls::ExtensionList unknown;
  unknown.entries.push_back(mls::Extension{mls::extension_type::required_capabilities, *mls::encode(req)});
  change.group_context_extensions = unknown;
  auto p = a.provider();
  auto refused = a.group().commit(p, a.signature.private_key, change);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().render().find("not supported by all group members"), std::string::npos);
}

// Joining has two steps: stage opens and checks the Welcome, finish stores the group and uses up
// the key package.
TEST(MlsGroups, WelcomeIsStagedThenFinished) {
  Device a("alice-1", 81), b("bob-1", 82), c("carol-1", 83);
  a.create("two-phase", rules_extensions("{}"));
  const auto ordinary = b.key_package();
  const auto last_resort = c.key_package(true);
  mls::CommitOptions add;
  add.add = {ordinary, last_resort};
  auto out = a.commit(add);
  a.merge();
  const mls::MLSMessage welcome_message = roundtrip(*out.welcome);
  const auto& welcome = std::get<mls::Welcome>(welcome_message.body);

  // Staging looks, writes nothing; dropping it leaves nothing behind.
  const auto before = b.storage;
  {
    auto p = b.provider();
    auto staged = mls::StagedWelcome::stage(p, welcome, {});
    ASSERT_TRUE(staged) << rendered(staged.error());
    EXPECT_EQ(std::string(staged->group_id().begin(), staged->group_id().end()), "two-phase");
    // A is the signer at leaf 0; B was first in add.add and so gets leaf 1 of three.
    EXPECT_EQ(staged->signer(), 0u);
    EXPECT_EQ(staged->signer_leaf().credential, a.credential());
    EXPECT_EQ(staged->own_leaf(), 1u);
    EXPECT_EQ(staged->tree().member_count(), 3u);
    EXPECT_EQ(staged->context().extensions, rules_extensions("{}"));
    // The tree travels inside the GroupInfo, so a joiner needs no other source for it.
    EXPECT_TRUE(staged->group_info_extensions().has(mls::extension_type::ratchet_tree));
  }
  EXPECT_TRUE(b.storage == before);
  // Until finish has run, the group does not appear in the listing.
  EXPECT_TRUE(mls::list_groups(b.storage).empty());

  b.join(roundtrip(*out.welcome));
  c.join(roundtrip(*out.welcome));
  // The ordinary bundle is used up, the last-resort one stays.
  EXPECT_TRUE(b.storage.keys_with_prefix(bytes_of("mlsk")).empty());
  EXPECT_EQ(c.storage.keys_with_prefix(bytes_of("mlsk")).size(), 1u);
  auto p = b.provider();
  auto again = mls::StagedWelcome::stage(p, welcome, {});
  ASSERT_FALSE(again);
  // B fails at staging because its bundle is gone. C's bundle remained, so C passes staging below
  // and is stopped only in finish.
  EXPECT_EQ(again.error().code, mls::Errc::InvalidKeyPackage);
  // With the group stored, the same Welcome does not finish (delete the old one first).
  auto cp = c.provider();
  auto restaged = must(mls::StagedWelcome::stage(cp, welcome, {}), "stage");
  EXPECT_FALSE(std::move(restaged).finish(cp));
  EXPECT_GT(mls::delete_group(c.storage, c.group_id), 0u);
  // finish consumes its staged Welcome even when it fails, so a new one has to be staged.
  auto restaged2 = must(mls::StagedWelcome::stage(cp, welcome, {}), "stage");
  EXPECT_TRUE(std::move(restaged2).finish(cp));
  // C starts again from the state in the Welcome. This works because A had not yet opened anything
  // from C in this epoch.
  EXPECT_EQ(a.decrypt(roundtrip(c.encrypt("back"))), "back");
}

TEST(MlsGroups, ReaddReplacesTheOldLeafInOneCommit) {
  // A device that lost its state comes back with the same signature key: one commit removes
  // its old leaf and adds the new key package.
  Device a("alice-1", 85), b("bob-1", 86), c("carol-1", 87);
  start_group(a, {&b, &c});
  // The other seed gives new encryption keys; only the name and the signature pair match the old
  // device.
  Device b_again("bob-1", 88);
  // Has to come before key_package, which signs with this key and puts its public half into the
  // leaf.
  b_again.signature = b.signature;
  mls::CommitOptions readd;
  // Read from the old device's storage, which this test still has; the value is 1.
  readd.remove = {b.group().own_leaf()};
  readd.add = {b_again.key_package()};
  auto out = a.commit(readd);
  a.merge();
  c.apply_commit(roundtrip(out.commit));
  b_again.join(roundtrip(*out.welcome));
  // The removal takes effect before the add, so the newcomer fills the leaf that was just freed.
  EXPECT_EQ(b_again.group().own_leaf(), 1u);
  EXPECT_EQ(c.decrypt(roundtrip(b_again.encrypt("back again"))), "back again");
  EXPECT_EQ(b_again.decrypt(roundtrip(a.encrypt("welcome back"))), "welcome back");
  // Adding the same client a second time, without the removal, is refused.
  auto p = a.provider();
  mls::CommitOptions twice;
  // The old device signs with the same key as the member b_again, which is now in the tree, hence
  // the clash.
  twice.add = {b.key_package()};
  auto refused = a.group().commit(p, a.signature.private_key, twice);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().render().find("not unique"), std::string::npos);
}

TEST(MlsGroups, StorageListsAndDeletesPerGroup) {
  Device a("alice-1", 91);
  a.create("g-one");
  a.create("g-two");
  a.create("g-on");  // a prefix of another id
  // The result is not needed; the call leaves a key package bundle in storage that deleting a
  // group must not touch.
  a.key_package();
  // The list comes in byte order, not in order of creation: g-on was made last but stands first.
  EXPECT_EQ(mls::list_groups(a.storage), (std::vector<Bytes>{bytes_of("g-on"), bytes_of("g-one"), bytes_of("g-two")}));
  {
    auto p = a.provider();
    mls::GroupCreateOptions same;
    same.group_id = bytes_of("g-one");
    same.credential = a.credential();
    same.signature_public_key = a.signature.public_key;
    same.capabilities = mls::default_capabilities(a.extensions);
    same.lifetime = mls::default_lifetime(kNow);
    // An id that is already stored is refused rather than overwritten.
    EXPECT_FALSE(mls::Group::create(p, a.signature.private_key, same));
  }
  const std::size_t total = a.storage.size();
  const std::size_t removed = mls::delete_group(a.storage, bytes_of("g-on"));
  EXPECT_GT(removed, 3u);
  // The returned count matches the shrinkage exactly, so the groups whose ids begin with g-on lose
  // nothing.
  EXPECT_EQ(a.storage.size(), total - removed);
  EXPECT_EQ(mls::list_groups(a.storage), (std::vector<Bytes>{bytes_of("g-one"), bytes_of("g-two")}));
  auto gone = mls::Group::load(a.storage, bytes_of("g-on"));
  // An absent group is a successful load with an empty optional, unlike damaged data, which is an
  // error.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_EQ(a.storage.keys_with_prefix(bytes_of("mlsk")).size(), 1u);
  // Loading and rewriting the same settings changes no byte.
  const auto before = a.storage;
  auto g = must(mls::Group::load(a.storage, bytes_of("g-one")), "load");
  ASSERT_TRUE(g->set_settings(a.storage, g->settings()));
  EXPECT_TRUE(a.storage == before);
}

TEST(MlsGroups, CorruptStorageIsAFailureNotACrash) {
  Device a("alice-1", 95);
  a.create("corrupt");
  for (const char* item : {"state", "settings", "tree", "psks"}) {
    // Each item is damaged in a fresh copy, so one failure cannot hide another.
    mls::MemoryStorage copy = a.storage;
    const Bytes key = mls::storage_keys::group_item(a.group_id, item);
    auto value = copy.get(key);
    ASSERT_TRUE(value);
    // The original content stays whole and only a trailing byte is added, so load must also reject
    // leftover bytes after a valid value.
    value->push_back(0);
    copy.put(key, *value);
    auto loaded = mls::Group::load(copy, a.group_id);
    if (std::string(item) == "psks") continue;  // a damaged PSK list only loses the PSKs
    EXPECT_FALSE(loaded) << item;
  }
}

}  // namespace
}  // namespace groups_test
