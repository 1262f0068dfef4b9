// Hostile commits and Welcomes sent by real members, made with the test hooks that skip the
// sender's own checks. Every other member refuses them, records the event the rules ask for,
// and stays where it was.
#include <gtest/gtest.h>

#include <functional>

#include "melvok-crypto/lib/groups/group_test_hooks.hpp"
#include "melvok-crypto/lib/groups/harness.hpp"
#include "melvok-crypto/mls/signing.hpp"
#include "melvok-crypto/primitives/ed25519.hpp"

namespace groups_test {
namespace {

namespace hooks = melvok_crypto::test_hooks;

// The receivers' groups and the rival groups made by welcome_from share this conversation id, so a
// foreign Welcome collides with the group a receiver already holds.
constexpr std::string_view kChat = "chat-hostile";
using Ids = std::vector<std::string>;

// The result has at least two entries and the rules' JSON sits in entry 1. The test with
// unreadable rules overwrites that entry by position, so a change of order in the list would break
// it.
mls::ExtensionList rules_ext(const GroupState& rules) { return rules_extensions(rules).value(); }

// A device's certificate signed over another leaf key than its own.
mls::Credential forged_credential(Device& d) {
  // The guard lives until the function returns, so the account's keys are read and used for
  // signing under the state lock.
  auto guard = state_lock(d.h());
  const AppState& app = guard.app();
  DeviceCertificate cert;
  cert.user_id = app.user_id;
  cert.device_id = app.device_id;
  cert.identity_key = app.uik.public_key;
  // The signature is a genuine one by the account's identity key, and user, device and identity
  // key are all the real ones. Just the leaf key inside the signed message is wrong, so the
  // forgery shows up only when the signature is checked against the leaf that carries the
  // credential.
  const Bytes other_leaf(32, 7);
  cert.signature =
      primitives::ed25519_sign(app.uik.private_key, device_certificate_message(app.user_id, app.device_id, other_leaf))
          .value();
  return mls::Credential::basic(mls::encode(cert).value());
}

// A receiver refused the commit: its error, its event, and the group as it was.
void expect_refused(Device& receiver, const Bytes& commit, std::uint64_t epoch, const std::string& error,
                    const std::string& committer) {
  SCOPED_TRACE(receiver.id());
  // The commit is processed first and the device reloaded before anything else is looked at, so
  // the epoch and the recorded event have to survive the reload and not merely sit in memory.
  EXPECT_EQ(fails(message_process(receiver.h(), commit)), error);
  receiver.reload();
  EXPECT_EQ(ok(group_epoch(receiver.h(), kChat), "epoch"), epoch);
  // events_of hands out the pending events and empties the list, so the result is kept in a
  // variable. A caller must have drained earlier events, or the count below is off.
  const auto events = events_of(receiver);
  // A fatal check, because events[0] on an empty list would read out of bounds.
  ASSERT_EQ(events.size(), 1u);
  // The refusal is recorded against the committer's user id. The device field stays empty even
  // when that user has several devices.
  EXPECT_EQ(events[0], (SecurityEvent{std::string(kChat), committer, "", EventKind::CommitRefused}));
}

// ---- commits ----

// A group of A (admin, two devices), B and C with rules {admins [user-a]}; plus D outside.
struct Group {
  // Must stay the first member: the references below are initialised from it in declaration order,
  // and they point at devices the world owns. Copying a Group would leave the copy's references on
  // the first world's devices.
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  // Passing &a1 makes this a second device under the same identity key. Without that argument the
  // harness gives a device with the same user id a different identity key, which the rows with
  // dev-a9 and dev-b9 use.
  Device& a2 = world.add("user-a", "dev-a2", &a1);
  Device& b1 = world.add("user-b", "dev-b1");
  Device& c1 = world.add("user-c", "dev-c1");
  // Left out of start_group and of all(), so a test has an outsider whose key package it can add.
  Device& d1 = world.add("user-d", "dev-d1");

  explicit Group(const GroupState& rules = rules_of(false, {"user-a"})) {
    // The joining devices are a2, b1 and c1, but the chosen people are just user-b and user-c: a2
    // belongs to the creator's own account and needs no choosing.
    start_group(a1, kChat, rules, {&a2, &b1, &c1}, {"user-b", "user-c"});
    // Drops what the set-up itself recorded, so that expect_refused can demand exactly one event.
    for (Device* d : all()) events_of(*d);
  }
  Devices all() { return {&a1, &a2, &b1, &c1}; }
};

// One row of the table. The columns are functions of the Group because each row runs in a group of
// its own, whose devices do not exist yet when the table is built.
struct HostileCommit {
  const char* name;
  std::function<Device&(Group&)> committer;
  std::function<hooks::RawCommit(Group&)> commit;
  // The devices expected to refuse with this error. It is not always everyone but the committer:
  // the row about a foreign identity key lists just a1 and a2, as that error concerns the
  // receiver's own account.
  std::function<Devices(Group&)> refusers;
  const char* error;
};

TEST(HostileCommits, EveryRuleRefusalReachedFromAMember) {
  // RawCommit takes the devices to remove, the new extensions and the key packages to add. For the
  // extensions, {} means no change, while an explicit empty mls::ExtensionList replaces the list
  // with nothing and so removes the rules. The two must not be swapped.
  const HostileCommit cases[] = {
      {"a member who is no admin adds a person", [](Group& g) -> Device& { return g.b1; },
       [](Group& g) { return hooks::RawCommit{{}, {}, {g.d1.key_package()}}; },
       [](Group& g) { return Devices{&g.a1, &g.a2, &g.c1}; }, "refused: only an admin may add people"},
      {"a member who is no admin changes the rules", [](Group& g) -> Device& { return g.b1; },
       [](Group&) { return hooks::RawCommit{{}, rules_ext(rules_of(false, {"user-b"})), {}}; },
       [](Group& g) { return Devices{&g.a1, &g.a2, &g.c1}; }, "refused: only an admin may change the group's rules"},
      {"an admin removes the rules", [](Group& g) -> Device& { return g.a1; },
       [](Group&) { return hooks::RawCommit{{}, mls::ExtensionList{}, {}}; },
       [](Group& g) { return Devices{&g.a2, &g.b1, &g.c1}; }, "refused: the group's rules were removed"},
      {"an admin makes the group a direct chat", [](Group& g) -> Device& { return g.a1; },
       [](Group&) { return hooks::RawCommit{{}, rules_ext(rules_of(true, {"user-a"})), {}}; },
       [](Group& g) { return Devices{&g.a2, &g.b1, &g.c1}; }, "refused: a chat cannot change between direct and group"},
      {"an admin leaves the group without admins", [](Group& g) -> Device& { return g.a1; },
       [](Group&) { return hooks::RawCommit{{}, rules_ext(rules_of(false, {})), {}}; },
       [](Group& g) { return Devices{&g.a2, &g.b1, &g.c1}; }, "refused: a group needs an admin"},
      {"an admin names a stranger admin", [](Group& g) -> Device& { return g.a1; },
       [](Group&) { return hooks::RawCommit{{}, rules_ext(rules_of(false, {"user-a", "user-d"})), {}}; },
       [](Group& g) { return Devices{&g.a2, &g.b1, &g.c1}; }, "refused: an admin must be a member"},
      {"a member who is no admin takes a person out", [](Group& g) -> Device& { return g.b1; },
       [](Group&) { return hooks::RawCommit{{"dev-c1"}, {}, {}}; },
       [](Group& g) { return Devices{&g.a1, &g.a2, &g.c1}; }, "refused: only an admin may remove a person"},
      {"a device of the receivers' account with another identity key", [](Group& g) -> Device& { return g.b1; },
       [](Group& g) { return hooks::RawCommit{{}, {}, {g.world.add("user-a", "dev-a9").key_package()}}; },
       [](Group& g) { return Devices{&g.a1, &g.a2}; }, "refused: a device claims this account with another identity key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh group for each row, so that a pending commit or a recorded event cannot leak into
    // the next one.
    Group g;
    Device& committer = c.committer(g);
    const CommitOut out = ok(hooks::commit_raw(committer.h(), kChat, c.commit(g)), "hostile commit");
    g.world.reload_all();
    // The epoch is expected to stay 1: an MLS group starts at 0, and the commit that brought in
    // the members moved it on once. Had the refused commit been applied, it would read 2.
    for (Device* d : c.refusers(g)) expect_refused(*d, out.commit, 1, c.error, committer.user());
    // The hostile member drops its commit; everybody carries on in the old epoch.
    ok(group_discard_pending(committer.h(), kChat), "discard");
    // Proves that the old epoch's keys still work. In the rows where b1 committed, b1 is among the
    // readers, so its own return to the old epoch is tested too; in the others a1 is the committer
    // and the sender.
    const Bytes message = ok(message_encrypt(g.a1.h(), kChat, bytes_of("still here")), "encrypt");
    deliver(message, {&g.a2, &g.b1, &g.c1});
    expect_in_step(kChat, g.all());
  }
}

TEST(HostileCommits, DirectChatHoldsTwoPeople) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  Device& c1 = world.add("user-c", "dev-c1");
  // Both people are admins and everybody may add, so no missing right can explain the refusal.
  // What remains is the limit of two people.
  start_group(a1, kChat, rules_of(true, {"user-a", "user-b"}, AddRule::Everyone), {&b1}, {"user-b"});
  // Empties a1's list, since expect_refused wants the refusal to be the single event.
  events_of(a1);
  const CommitOut out = ok(hooks::commit_raw(b1.h(), kChat, hooks::RawCommit{{}, {}, {c1.key_package()}}), "third");
  expect_refused(a1, out.commit, 1, "refused: a direct chat holds two people", "user-b");
}

TEST(HostileCommits, AnAdminWhoseKeyIsNotTrustedIsNoAdmin) {
  // The commit in this test comes from the ordinary API and is valid. Whether it is accepted
  // depends on the receiver: the rules name user-a as admin, but a receiver grants the admin's
  // rights only if the committer's identity key agrees with the one it holds for that user.
  Group g;
  // c1 holds another key for A than the one A's devices show.
  EXPECT_TRUE(ok(pin_key_report(g.c1.h(), "user-a", Bytes(32, 0x42)), "report"));
  const std::vector<std::string> chosen = {"user-d"};
  // Stays pending at a1 until the merge below, after the other members have processed it.
  const CommitOut out = ok(group_add_members(g.a1.h(), kChat, std::vector<Bytes>{g.d1.key_package()}, chosen), "add d");
  // The list holds exactly one event although nothing drained it after the key report, so the
  // report itself queues none.
  expect_refused(g.c1, out.commit, 1, "refused: only an admin may add people", "user-a");
  // Those who trust A's key take it.
  deliver(out.commit, {&g.a2, &g.b1});
  ok(group_merge_pending(g.a1.h(), kChat), "merge");
  ok(group_join(g.d1.h(), *out.welcome), "join");
  // c1 is missing on purpose: it refused the commit and is still in epoch 1, while these four have
  // moved on.
  expect_in_step(kChat, {&g.a1, &g.a2, &g.b1, &g.d1});
}

TEST(HostileCommits, AddedDeviceWithAForgedCertificate) {
  Group g;
  hooks::RawKeyPackage forged;
  // Replaces the credential of an otherwise normal package, so the leaf is d1's real one and does
  // not match the key named in the certificate.
  forged.credential = forged_credential(g.d1);
  const Bytes kp = ok(hooks::key_package_raw(g.d1.h(), forged), "forged package");
  // The ordinary path stops this package at the sender, which is why the commit below has to go
  // through the hook to reach the other members at all.
  EXPECT_EQ(fails(group_add_members(g.a1.h(), kChat, std::vector<Bytes>{kp}, std::vector<std::string>{"user-d"})),
            "invalid credential: device not signed by its identity key");
  const CommitOut out = ok(hooks::commit_raw(g.a1.h(), kChat, hooks::RawCommit{{}, {}, {kp}}), "hostile commit");
  for (Device* d : {&g.a2, &g.b1, &g.c1}) {
    // This is a credential error and not one of the group's rules, so the test looks at the error
    // and the epoch and does not use expect_refused, which also demands a CommitRefused event.
    EXPECT_EQ(fails(message_process(d->h(), out.commit)), "invalid credential: device not signed by its identity key");
    EXPECT_EQ(ok(group_epoch(d->h(), kChat), "epoch"), 1u);
  }
}

TEST(HostileCommits, InitKeyOfAnotherSizeIsRefusedBeforeAnyRule) {
  Group g;
  // d1's package with an init key of the ML-KEM-768 size instead of X-Wing's, signed again.
  auto kp = key_package_read(g.d1.key_package()).value();
  // An X-Wing public key has 1216 bytes, 1184 of ML-KEM-768 followed by 32 of X25519. The resize
  // therefore cuts off the last 32, and the fill value would matter only for a key that was
  // shorter.
  kp.init_key.resize(1184, 0x11);
  {
    // The inner block releases d1's state lock as soon as the package is signed.
    auto guard = state_lock(g.d1.h());
    auto suite = mls::suite_for(0x004D).value();
    // The signature of a key package covers its init key. Without signing again, the changed
    // package would also carry a bad signature, and the test could no longer tell that the size is
    // the reason for the refusal.
    ASSERT_TRUE(mls::sign_key_package(*suite, kp, guard.app().leaf.private_key).has_value());
  }
  hooks::RawCommit raw;
  // Puts the Add straight into the commit's proposals instead of passing the package in
  // RawCommit's own list. The lambda holds kp by reference, so kp must outlive the commit_raw
  // call.
  raw.tamper = [&](mls::Commit& commit) { commit.proposals.push_back(mls::ProposalOrRef{mls::Proposal{mls::Add{kp}}}); };
  const CommitOut out = ok(hooks::commit_raw(g.a1.h(), kChat, raw), "hostile commit");
  // The engine refuses such a package before the library's own judgement sees it.
  for (Device* d : {&g.a2, &g.b1, &g.c1}) {
    EXPECT_EQ(fails(message_process(d->h(), out.commit)), "mls: InvalidKeyPackage(init key size)");
    d->reload();
    EXPECT_EQ(ok(group_epoch(d->h(), kChat), "epoch"), 1u);
  }
}

TEST(HostileCommits, RulesChangeAcceptedRaisesOneEvent) {
  Group g;
  // user-c is already a member, so naming that user as a further admin keeps the rule that an
  // admin must be a member.
  const CommitOut out = ok(group_rules_set(g.a1.h(), kChat, rules_of(false, {"user-a", "user-c"})), "rules");
  deliver(out.commit, {&g.a2, &g.b1, &g.c1});
  for (Device* d : {&g.a2, &g.b1, &g.c1}) {
    // Comparing the whole list also rules out side events such as NewDevice. The event names the
    // user who changed the rules and leaves the device empty.
    EXPECT_EQ(events_of(*d), (std::vector<SecurityEvent>{{std::string(kChat), "user-a", "", EventKind::RulesChanged}}));
  }
}

// ---- Welcomes ----

// A Welcome made by `maker` for a group of the conversation that holds `joiner`.
CommitOut welcome_from(Device& maker, Device& joiner, const hooks::RawGroup& group, std::vector<Bytes> more = {}) {
  // The group's first field is its extensions and the second a credential to use in place of the
  // maker's own. An empty RawGroup gives a group without rules.
  ok(hooks::group_create_raw(maker.h(), kChat, group), "maker's group");
  // The joiner goes in front of any further packages. All of them are added by one commit, so the
  // joiner meets the extra people as part of the same Welcome. That commit is not merged here; the
  // callers need just the Welcome.
  more.insert(more.begin(), joiner.key_package());
  return ok(hooks::commit_raw(maker.h(), kChat, hooks::RawCommit{{}, {}, more}), "maker's add");
}

// With no earlier group there are no old rules to compare with, so these refusals rest on the
// Welcome's own content: the members' certificates and identity keys, and whether the rules can be
// read.
TEST(HostileWelcomes, RefusedWhereNoGroupExists) {
  struct Case {
    const char* name;
    std::function<CommitOut(World&, Device&)> make;
    const char* error;
  };
  const Case cases[] = {
      {"a device of this account with another identity key",
       [](World& w, Device& b1) { return welcome_from(w.add("user-b", "dev-b9"), b1, {rules_ext(rules_of(false, {"user-b"}))}); },
       "refused: a device claims this account with another identity key"},
      {"rules that do not read",
       [](World& w, Device& b1) {
         mls::ExtensionList bad = rules_ext(rules_of(false, {"user-x"}));
         // Entry 1 holds the rules. The text is cut off after 15 characters, which is where the
         // expected error's column 15 comes from.
         bad.entries[1].extension_data = bytes_of("{\"direct\":false");
         return welcome_from(w.add("user-x", "dev-x1"), b1, {bad});
       },
       "refused: EOF while parsing an object at line 1 column 15"},
      {"a member's certificate signed over another leaf key",
       [](World& w, Device& b1) {
         // Kept in a variable because the same device has to make the group and supply the forged
         // credential.
         Device& x = w.add("user-x", "dev-x1");
         return welcome_from(x, b1, {rules_ext(rules_of(false, {"user-x"})), forged_credential(x)});
       },
       "invalid credential: device not signed by its identity key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    Device& b1 = world.add("user-b", "dev-b1");
    const CommitOut out = c.make(world, b1);
    EXPECT_EQ(fails(group_join(b1.h(), *out.welcome)), c.error);
    // A refused join must not leave the conversation behind. Unlike a refused commit, it also
    // records no event.
    EXPECT_FALSE(conversation_known(b1.h(), kChat));
    EXPECT_TRUE(events_of(b1).empty());
  }
}

TEST(HostileWelcomes, GroupIdMustBeText) {
  World world;
  Device& x = world.add("user-x", "dev-x1");
  Device& b1 = world.add("user-b", "dev-b1");
  // The byte 0xff cannot occur in UTF-8, so this id is not text. The hook lets the maker use it
  // anyway, and the refusal comes from the joiner.
  const std::string id = "chat-\xff";
  ok(hooks::group_create_raw(x.h(), id, {rules_ext(rules_of(false, {"user-x"}))}), "group");
  const CommitOut out = ok(hooks::commit_raw(x.h(), id, hooks::RawCommit{{}, {}, {b1.key_package()}}), "add");
  EXPECT_EQ(fails(group_join(b1.h(), *out.welcome)), "malformed message: group id");
}

// b1 is in the conversation's group {a1, b1, c1} with rules {admins [user-a]}; the Welcome
// of another group of the same conversation must not replace it against those rules.
TEST(HostileWelcomes, ReplacingAGroupAgainstItsRules) {
  struct Case {
    const char* name;
    std::function<CommitOut(World&, Device& b1, Device& c1)> make;
    const char* error;
  };
  // The old group's rules and members are the measure, not what the new group says about itself.
  // Each row differs from an acceptable replacement in the point its name gives, and the error
  // shows which check answered.
  const Case cases[] = {
      {"the new group has no rules",
       [](World& w, Device& b1, Device&) { return welcome_from(w.add("user-a", "dev-a2", nullptr), b1, {}); },
       "refused: a group with rules was replaced by one without"},
      {"the new group is a direct chat",
       [](World& w, Device& b1, Device& c1) {
         // Sharing c1's identity key makes dev-c2 count as user-c, a member of the old group. The
         // row thus gets past the check for strangers and fails on the change to a direct chat.
         return welcome_from(w.add("user-c", "dev-c2", &c1), b1, {rules_ext(rules_of(true, {"user-c"}))});
       },
       "refused: a chat cannot change between direct and group"},
      {"from somebody outside the group",
       [](World& w, Device& b1, Device&) {
         // The rules equal the old ones, so the stranger who made the group is the sole reason to
         // refuse.
         return welcome_from(w.add("user-x", "dev-x1"), b1, {rules_ext(rules_of(false, {"user-a"}))});
       },
       "refused: a Welcome from nobody in the group"},
      {"a member who is no admin adds a person",
       [](World& w, Device& b1, Device& c1) {
         // The maker counts as a member and the rules are unchanged. What user-c lacks is the
         // right to bring in user-d, who was not in the old group.
         return welcome_from(w.add("user-c", "dev-c2", &c1), b1, {rules_ext(rules_of(false, {"user-a"}))},
                             {w.add("user-d", "dev-d1").key_package()});
       },
       "refused: only an admin may add people"},
      {"a member who is no admin changes the rules",
       [](World& w, Device& b1, Device& c1) {
         // The new group names user-c as its admin, but that gives no right to replace rules under
         // which user-c was none.
         return welcome_from(w.add("user-c", "dev-c2", &c1), b1, {rules_ext(rules_of(false, {"user-c"}))});
       },
       "refused: only an admin may change the group's rules"},
      {"the admin's account under another identity key adds a person",
       [](World& w, Device& b1, Device&) {
         // dev-a9 is added without a1, so it has the admin's user id but another identity key. The
         // name alone does not carry the admin's rights.
         return welcome_from(w.add("user-a", "dev-a9"), b1, {rules_ext(rules_of(false, {"user-a"}))},
                             {w.add("user-d", "dev-d1").key_package()});
       },
       "refused: only an admin may add people"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    Device& a1 = world.add("user-a", "dev-a1");
    Device& b1 = world.add("user-b", "dev-b1");
    Device& c1 = world.add("user-c", "dev-c1");
    start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1, &c1}, {"user-b", "user-c"});
    events_of(b1);
    const CommitOut out = c.make(world, b1, c1);
    EXPECT_EQ(fails(group_join(b1.h(), *out.welcome)), c.error);
    b1.reload();
    EXPECT_TRUE(events_of(b1).empty());
    // The rules read back must be those of the old group, not those the Welcome brought.
    EXPECT_EQ(ok(group_rules_get(b1.h(), kChat), "rules"), rules_of(false, {"user-a"}));
    // A message from a1 that b1 can still read shows that the old group's keys survived the
    // refused join, not just its rules.
    const Bytes message = ok(message_encrypt(a1.h(), kChat, bytes_of("the old group lives")), "encrypt");
    deliver(message, {&b1, &c1});
    expect_in_step(kChat, {&a1, &b1, &c1});
  }
}

}  // namespace
}  // namespace groups_test
