// The group operations one by one: key packages, creation and first members, messages and
// member queries, own commits, removing and re-adding devices, rule changes, leaving,
// exporting secrets and forgetting.
#include <gtest/gtest.h>

#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/group_test_hooks.hpp"
#include "melvok-crypto/lib/groups/harness.hpp"
#include "melvok-crypto/lib/store/store.hpp"

namespace groups_test {
namespace {

namespace hooks = melvok_crypto::test_hooks;

constexpr std::string_view kChat = "chat-ops";
// Serves two parameters: as the fourth argument of group_commit it means that the user chose no
// people, as the fifth that no added device ids are named.
const std::vector<std::string> kNobody;

// Counts the stored items under the "mlsk" prefix. It takes the state lock itself, so the tests
// call it at points where they hold no guard.
std::size_t key_package_bundles(Device& d) {
  auto guard = state_lock(d.h());
  return guard.storage().keys_with_prefix(bytes_of("mlsk")).size();
}

// Counts the statements the store runs during work by hanging a trace callback on it. The result 0
// therefore means that work wrote nothing to the database.
std::size_t sql_statements(Device& d, const std::function<void()>& work) {
  std::size_t count = 0;
  {
    // This guard ends with its block, before work() runs, because the work passed in takes the
    // state lock itself.
    auto guard = state_lock(d.h());
    store_trace_set(guard, [&](std::string_view) { ++count; });
  }
  work();
  auto guard = state_lock(d.h());
  // The callback holds a reference to the local count, so it has to be taken off before this
  // function returns.
  store_trace_set(guard, nullptr);
  return count;
}

std::string text_of(const CryptoError& e) { return crypto_error_text(e); }

// ---- key packages ----

TEST(KeyPackages, BatchWithLastResort) {
  World world;
  Device& d = world.add("user-a", "dev-a1");
  // The two clock readings enclose the call, so the start of the lifetime can be checked against a
  // range without a fixed clock.
  const std::uint64_t before = now_seconds();
  auto packages = d.key_packages(5, true);
  const std::uint64_t after = now_seconds();
  // Five ordinary packages and the one asked for with true make six.
  ASSERT_EQ(packages.size(), 6u);
  // A repeated key would collapse in a set, so six entries at the end show that no two packages
  // share an init key or a leaf key.
  std::set<Bytes> init_keys, leaf_keys;
  std::optional<mls::Credential> credential;
  std::optional<Bytes> signature_key;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& bytes = packages[i];
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x4D}));
    auto kp = ok(key_package_read(bytes), "read");
    // The last-resort package comes after the ordinary ones: with five of them it sits at index 5,
    // and the others must not carry the extension.
    EXPECT_EQ(kp.extensions.has(mls::extension_type::last_resort), i == 5);
    EXPECT_EQ(kp.init_key.size(), 1216u);
    EXPECT_EQ(kp.leaf_node.encryption_key.size(), 1216u);
    init_keys.insert(kp.init_key);
    leaf_keys.insert(kp.leaf_node.encryption_key);
    // The first package supplies the reference values and the later ones are compared with it: a
    // device shows one credential and one signature key in its whole batch, while the init and
    // leaf keys differ.
    if (!credential) credential = kp.leaf_node.credential;
    if (!signature_key) signature_key = kp.leaf_node.signature_key;
    EXPECT_EQ(kp.leaf_node.credential, *credential);
    EXPECT_EQ(kp.leaf_node.signature_key, *signature_key);
    EXPECT_EQ(kp.leaf_node.capabilities.extensions, (std::vector<std::uint16_t>{0x000A, 0xF0A1}));
    // The lifetime starts an hour before the package is made. One made at second 1,000,000 is
    // valid from 996,400 to 996,400 + 3,600 + 7,257,600 = 8,257,600, which is 7,257,600 seconds
    // after it was made.
    EXPECT_GE(kp.leaf_node.lifetime.not_before, before - 3600);
    EXPECT_LE(kp.leaf_node.lifetime.not_before, after - 3600);
    EXPECT_EQ(kp.leaf_node.lifetime.not_after - kp.leaf_node.lifetime.not_before, 3600u + 7257600u);
  }
  EXPECT_EQ(init_keys.size(), 6u);
  EXPECT_EQ(leaf_keys.size(), 6u);
  EXPECT_EQ(key_package_bundles(d), 6u);
  // Their private keys are saved with the store.
  d.reload();
  EXPECT_EQ(key_package_bundles(d), 6u);
}

TEST(KeyPackages, ReadRefusesDamage) {
  World world;
  Device& d = world.add("user-a", "dev-a1");
  Bytes kp = d.key_package();
  Bytes trailing = kp;
  // The package in front is whole; one byte left over after it is enough to refuse the input.
  trailing.push_back(0);
  EXPECT_EQ(key_package_read(trailing).error().kind, CryptoErrorKind::MalformedMessage);
  Bytes tampered = kp;
  tampered.back() ^= 1;  // the package signature
  // Flipping a bit inside the signature changes no length, so the bytes still parse and the
  // failure comes from the check of the signature, reported as another kind than broken structure.
  EXPECT_EQ(key_package_read(tampered).error().kind, CryptoErrorKind::InvalidCredential);
}

TEST(KeyPackages, LeafKeyOfAnotherSchemeMakesNothing) {
  World world;
  Device& d = world.add("user-a", "dev-a1");
  {
    auto guard = state_lock(d.h());
    // Changes the scheme recorded for the leaf key in memory, with no state_save, so that making a
    // package has to fail.
    guard.app().leaf.signature_scheme = kSchemeEcdsaSecp256r1Sha256;
  }
  auto made = key_packages_make(d.h(), 3, true);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, CryptoErrorKind::Mls);
  // A failed batch leaves no private keys behind in the store, neither for the three ordinary
  // packages nor for the last-resort one.
  EXPECT_EQ(key_package_bundles(d), 0u);
  // Zero packages without a last-resort one: nothing made, still fine.
  {
    auto guard = state_lock(d.h());
    guard.app().leaf.signature_scheme = kSchemeEd25519;
  }
  EXPECT_TRUE(ok(key_packages_make(d.h(), 0, false), "none").empty());
}

TEST(KeyPackages, LastResortBundleOutlivesItsWelcome) {
  World world;
  Device& a = world.add("user-a", "dev-a1");
  Device& b = world.add("user-b", "dev-b1");
  // With zero ordinary packages asked for, the last-resort one is the first and sole entry.
  const Bytes last = b.key_packages(0, true).at(0);
  const Bytes plain = b.key_package();
  const std::vector<std::string> chosen = {"user-b"};
  // The same package bytes go into two groups. The reload at the end of each round makes the
  // second join, and what follows, work from the stored state and not from what is left in memory.
  for (std::string_view chat : {"chat-1", "chat-2"}) {
    SCOPED_TRACE(chat);
    ok(group_create(a.h(), chat, rules_of(false, {"user-a"})), "create");
    CommitOut out = ok(group_add_members(a.h(), chat, std::vector<Bytes>{last}, chosen), "add");
    // The first list of commit_round takes devices already in the group, including those the
    // commit removes; the second takes the devices it adds, which join by the Welcome.
    commit_round(a, out, {}, {&b}, chat);
    b.reload();
  }
  // An ordinary package is used up by its Welcome.
  ok(group_create(a.h(), "chat-3", rules_of(false, {"user-a"})), "create");
  CommitOut third = ok(group_add_members(a.h(), "chat-3", std::vector<Bytes>{plain}, chosen), "add");
  ok(group_join(b.h(), *third.welcome), "join");
  ok(group_create(a.h(), "chat-4", rules_of(false, {"user-a"})), "create");
  CommitOut fourth = ok(group_add_members(a.h(), "chat-4", std::vector<Bytes>{plain}, chosen), "add");
  // The adding side cannot tell that the package was used before, so its commit succeeds. The
  // reuse shows at the joining device, whose private keys for that package went with the first
  // Welcome.
  EXPECT_EQ(group_join(b.h(), *fourth.welcome).error().kind, CryptoErrorKind::Mls);
}

// ---- creation and first members ----

TEST(Create, RulesOfANewGroup) {
  World world;
  Device& a = world.add("user-a", "dev-a1");
  // A new group holds its creator alone, so user-b is not a member yet and cannot be named as
  // admin, even next to user-a.
  EXPECT_EQ(text_of(group_create(a.h(), "g1", rules_of(false, {"user-a", "user-b"})).error()),
            "refused: an admin must be a member");
  EXPECT_EQ(text_of(group_create(a.h(), "g2", rules_of(false, {})).error()), "refused: a group needs an admin");
  // The rules are checked before anything is kept: a refused creation leaves no conversation under
  // that id.
  EXPECT_FALSE(conversation_known(a.h(), "g1"));
  // A direct chat is exempt from the rule that an admin must be a member: user-b is named here
  // although user-a is alone in it.
  ok(group_create(a.h(), "d1", rules_of(true, {"user-b"})), "direct with the other as admin");
  ok(group_create(a.h(), "g3", GroupSeed{{"user-a"}, false}), "seed");
  EXPECT_EQ(ok(group_rules_get(a.h(), "g3"), "rules"), rules_of(false, {"user-a"}));
  EXPECT_EQ(ok(group_epoch(a.h(), "g3"), "epoch"), 0u);
  // An id already in use is refused even with the same rules, so creating twice is not harmless
  // repetition. The refusal leaves the first group as it was, which the member count below
  // confirms.
  EXPECT_EQ(group_create(a.h(), "g3", rules_of(false, {"user-a"})).error().kind, CryptoErrorKind::Mls);
  a.reload();
  EXPECT_TRUE(conversation_known(a.h(), "d1"));
  EXPECT_EQ(ok(group_members(a.h(), "g3"), "members").size(), 1u);
}

TEST(Create, AddingFirstMembers) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  // The third argument names a device whose identity key the new one shares. Without it the device
  // gets a key of its own, even if its account id is already in use, as with dev-a9 below.
  Device& a2 = world.add("user-a", "dev-a2", &a1);
  Device& b1 = world.add("user-b", "dev-b1");
  Device& b2 = world.add("user-b", "dev-b2", &b1);
  Device& fake = world.add("user-a", "dev-a9");  // the own account's id with another identity key

  ok(group_create(a1.h(), kChat, rules_of(false, {"user-a"})), "create");
  // A person not chosen: refused, nothing pending.
  const std::vector<std::string> someone_else = {"user-x"};
  auto refused = group_add_members(a1.h(), kChat, std::vector<Bytes>{b1.key_package()}, someone_else);
  EXPECT_EQ(fails(refused), "refused: user-b was not chosen by the user");
  EXPECT_EQ(fails(group_add_members(a1.h(), kChat, std::vector<Bytes>{b1.key_package()}, kNobody)),
            "refused: user-b was not chosen by the user");
  EXPECT_EQ(fails(group_add_members(a1.h(), kChat, std::vector<Bytes>{fake.key_package()}, kNobody)),
            "refused: a device claims this account with another identity key");
  EXPECT_EQ(fails(group_add_members(a1.h(), kChat, {}, kNobody)), "refused: nothing to add");
  // Encrypting is refused while a commit is pending, so a successful call proves that none of the
  // refusals above left one behind. Other tests here use the same probe.
  ok(message_encrypt(a1.h(), kChat, bytes_of("nothing pending")), "encrypt");

  // Another device of the own account needs no choice; the epoch is the one before.
  CommitOut own = ok(group_add_members(a1.h(), kChat, std::vector<Bytes>{a2.key_package()}, kNobody), "own device");
  EXPECT_EQ(own.epoch, 0u);
  ASSERT_TRUE(own.welcome.has_value());
  // b1 was not chosen either, yet the error speaks of the pending commit: that check comes before
  // the one for chosen people.
  EXPECT_EQ(fails(group_add_members(a1.h(), kChat, std::vector<Bytes>{b1.key_package()}, kNobody)),
            "a commit is pending for this conversation; merge or clear it first");
  commit_round(a1, own, {}, {&a2}, kChat);
  // The adder learns its own new device.
  auto events = events_of(a1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (SecurityEvent{std::string(kChat), "user-a", "dev-a2", EventKind::NewDevice}));

  // In a direct chat two devices of one new person count as one person.
  ok(group_create(a1.h(), "direct", rules_of(true, {"user-a", "user-b"})), "direct");
  const std::vector<std::string> chosen = {"user-b"};
  // The limit of a direct chat counts accounts, not devices: dev-a1, dev-b1 and dev-b2 are three
  // devices but two people.
  CommitOut both = ok(group_add_members(a1.h(), "direct", std::vector<Bytes>{b1.key_package(), b2.key_package()}, chosen),
                      "two devices");
  commit_round(a1, both, {}, {&b1, &b2}, "direct");
  expect_in_step("direct", {&a1, &b1, &b2});

  // A group without rules takes anybody.
  ok(hooks::group_create_raw(a1.h(), "old-kind", {}), "group without rules");
  // A group made without extensions has no rules at all, which reads as an empty optional and not
  // as an error.
  EXPECT_EQ(ok(group_rules_get(a1.h(), "old-kind"), "rules"), std::nullopt);
  ok(group_add_members(a1.h(), "old-kind", std::vector<Bytes>{b1.key_package()}, kNobody), "anybody");
}

// ---- messages and member queries ----

TEST(Messages, StrictModeAndPins) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& a2 = world.add("user-a", "dev-a2", &a1);
  Device& b1 = world.add("user-b", "dev-b1");
  // start_group creates the group and adds all listed devices in a single commit, so the group
  // stands at epoch 1 when the test takes over, however many devices there are.
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&a2, &b1}, {"user-b"});
  ok(message_encrypt(a1.h(), kChat, bytes_of("strict off")), "encrypt");
  EXPECT_TRUE(ok(group_identity_check(a1.h(), kChat), "check").empty());
  {
    auto guard = state_lock(a1.h());
    guard.app().strict = true;
    ok(state_save(guard), "save");
  }
  // The own account is never listed; a person once however many devices.
  EXPECT_EQ(text_of(message_encrypt(a1.h(), kChat, bytes_of("strict on")).error()), "identity not verified: user-b");
  EXPECT_EQ(ok(held_members(a1.h(), kChat), "held"), std::vector<std::string>{"user-b"});
  // Verifying goes by account, so one call clears the hold for user-b and sending works again
  // without any change to the group.
  ok(pin_verify(a1.h(), "user-b"), "verify");
  ok(message_encrypt(a1.h(), kChat, bytes_of("verified")), "encrypt");
  EXPECT_TRUE(ok(group_unconfirmed_members(a1.h(), kChat), "check").empty());
  // Nothing changed: the check saves nothing.
  EXPECT_EQ(sql_statements(a1, [&] { ok(group_identity_check(a1.h(), kChat), "check"); }), 0u);
}

TEST(Messages, VerifiedContactShowingAnotherKeyHoldsSending) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  Device& b9 = world.add("user-b", "dev-b9");  // the same account id under a new identity key
  start_group(a1, kChat, rules_of(false, {"user-a"}, AddRule::Everyone), {&b1}, {"user-b"});
  // Only a1's view matters here (b1 refuses a device of its account with another key).
  ok(group_commit(a1.h(), kChat, std::vector<Bytes>{b9.key_package()}, kNobody, kNobody), "add b9");
  ok(group_merge_pending(a1.h(), kChat), "merge");
  // Takes the events raised so far, so that the list checked after the refused send holds just
  // what that send added.
  events_of(a1);
  // The person verifies the newest key; the old device still shows the other one.
  ok(pin_verify(a1.h(), "user-b"), "verify");
  // Sending itself compares the keys shown by the members' devices with the pins. dev-b1 shows a
  // key other than the one just verified, which turns the verified contact into a changed one.
  auto refused = message_encrypt(a1.h(), kChat, bytes_of("hi"));
  EXPECT_EQ(fails(refused), "identity not verified: user-b");
  // The send failed, but what it found must still be saved: the pin state and the event are read
  // back after a reload.
  a1.reload();
  EXPECT_EQ(pin_state_get(a1.h(), "user-b"), PinState::Changed);
  EXPECT_EQ(ok(events_take(a1.h()), "events"),
            (std::vector<SecurityEvent>{{std::string(kChat), "user-b", "dev-b1", EventKind::KeyChanged}}));
  auto guard = state_lock(a1.h());
  const Pin& pin = guard.app().pins.at("user-b");
  // The key seen last, that of dev-b1, becomes the pinned one, while the verified key of dev-b9 is
  // kept in held. The change thus stays visible and the verified key is not lost.
  EXPECT_EQ(pin.uik_pub, b1.identity_key());
  EXPECT_EQ(pin.held, b9.identity_key());
  // The record of known devices for user-b is gone after the key change; it belonged to the
  // earlier pin.
  EXPECT_EQ(guard.app().devices.count("user-b"), 0u);
}

TEST(Messages, PendingChangesBlockSending) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  Device& c1 = world.add("user-c", "dev-c1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  const std::vector<std::string> chosen = {"user-c"};
  ok(group_add_members(a1.h(), kChat, std::vector<Bytes>{c1.key_package()}, chosen), "pending");
  EXPECT_EQ(message_encrypt(a1.h(), kChat, bytes_of("x")).error(), CryptoError::commit_pending());
  // Discarding returns the group to the state before the commit, still in the same epoch, which is
  // why b1 can read the next message although it never heard of the commit.
  ok(group_discard_pending(a1.h(), kChat), "discard");
  const Bytes after = ok(message_encrypt(a1.h(), kChat, bytes_of("x")), "encrypt");
  process_ok(b1, after);
  // A member's leave proposal waits for a commit; until then nobody sends.
  const Bytes leave = ok(group_self_remove(b1.h(), kChat), "leave");
  process_ok(a1, leave);
  // a1 has no commit of its own pending here, so this is not commit_pending: the stored leave
  // proposal blocks the send, and the error is of kind Mls.
  EXPECT_EQ(message_encrypt(a1.h(), kChat, bytes_of("x")).error().kind, CryptoErrorKind::Mls);
  EXPECT_EQ(group_epoch(a1.h(), "nope").error(), CryptoError::unknown_conversation("nope"));
  EXPECT_EQ(text_of(message_encrypt(a1.h(), "nope", {}).error()), "unknown conversation nope");
}

// ---- incoming messages ----

TEST(Process, ContentFramesAndInputsThatAreNoGroupMessage) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  // Sends the given bytes from a1 as the raw content of a message and returns what b1 makes of
  // them, so each case below tests how the frame is read on receipt. Each call encrypts a new
  // message, so b1 never sees a replay.
  auto content_of = [&](ByteView data) -> CryptoResult<Bytes> {
    const Bytes message = ok(hooks::encrypt_raw(a1.h(), kChat, data), "raw");
    auto result = message_process(b1.h(), message);
    if (!result) return crypto_fail(result.error());
    return std::get<ProcessedApplication>(*result).content;
  };
  // The first byte is 'h' and not 0x01, so the content is taken as unframed and returned whole.
  EXPECT_EQ(content_of(bytes_of("hello")).value(), bytes_of("hello"));
  // A frame is the byte 0x01, a four-byte length with the highest byte first, the content, then
  // padding. Here the length is 2, so "hi" is returned and the three zero bytes are dropped.
  Bytes hi = {0x01, 0, 0, 0, 2, 'h', 'i', 0, 0, 0};
  EXPECT_EQ(content_of(hi).value(), bytes_of("hi"));
  // The length says 9 but two bytes follow.
  EXPECT_EQ(text_of(content_of(Bytes{0x01, 0, 0, 0, 9, 'h', 'i'}).error()), "malformed message: frame length");
  // Three bytes are fewer than the five that the marker and the length take, so there is no length
  // to read.
  EXPECT_EQ(text_of(content_of(Bytes{0x01, 0, 0}).error()), "malformed message: frame");

  // Messages of the wrong kind or for no known group.
  const Bytes message = ok(message_encrypt(a1.h(), kChat, bytes_of("once")), "encrypt");
  process_ok(b1, message);
  EXPECT_EQ(message_process(b1.h(), message).error().kind, CryptoErrorKind::Mls);  // replayed
  EXPECT_EQ(message_process(a1.h(), message).error().kind, CryptoErrorKind::Mls);  // its own
  EXPECT_EQ(message_process(b1.h(), bytes_of("junk")).error().kind, CryptoErrorKind::MalformedMessage);
  const Bytes kp = b1.key_package();
  Bytes wrapped = {0x00, 0x01, 0x00, 0x05};
  wrapped.insert(wrapped.end(), kp.begin(), kp.end());
  EXPECT_EQ(text_of(message_process(b1.h(), wrapped).error()), "malformed message: WrongWireFormat");
  Device& c1 = world.add("user-c", "dev-c1");
  // message_process is given no chat id; it takes the id from the message, which is how the error
  // can name kChat to a device that was never in the group.
  EXPECT_EQ(message_process(c1.h(), message).error(), CryptoError::unknown_conversation(std::string(kChat)));
}

// ---- own commits ----

TEST(Commits, AddingMergingDiscarding) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  Device& b2 = world.add("user-b", "dev-b2", &b1);
  Device& c1 = world.add("user-c", "dev-c1");
  Device& fake = world.add("user-a", "dev-a9");
  start_group(a1, kChat, rules_of(true, {"user-a", "user-b"}), {&b1}, {"user-b"});
  const std::vector<std::string> chosen_c = {"user-c"};

  EXPECT_EQ(fails(group_commit(a1.h(), kChat, {}, kNobody, kNobody)), "refused: nothing to add");
  // user-c is chosen here, so the refusal comes from the limit of two people. The next call
  // differs just in the missing choice and gets the other error, so the choice is checked before
  // the headcount.
  EXPECT_EQ(fails(group_commit(a1.h(), kChat, std::vector<Bytes>{c1.key_package()}, chosen_c, kNobody)),
            "refused: a direct chat holds two people");
  EXPECT_EQ(fails(group_commit(a1.h(), kChat, std::vector<Bytes>{c1.key_package()}, kNobody, kNobody)),
            "refused: user-c was not chosen by the user");
  EXPECT_EQ(fails(group_commit(a1.h(), kChat, std::vector<Bytes>{fake.key_package()}, kNobody, kNobody)),
            "refused: a device claims this account with another identity key");

  // Merging with nothing pending keeps the epoch.
  EXPECT_EQ(ok(group_merge_pending(a1.h(), kChat), "merge nothing"), 1u);
  // A second device of a member needs no choice, even in a direct chat.
  CommitOut second = ok(group_commit(a1.h(), kChat, std::vector<Bytes>{b2.key_package()}, kNobody, kNobody), "b2");
  // A commit reports the epoch it was made in, not the one it leads to: the group is at 1 and
  // reaches 2 when this is merged.
  EXPECT_EQ(second.epoch, 1u);
  EXPECT_EQ(fails(group_commit(a1.h(), kChat, std::vector<Bytes>{b2.key_package()}, kNobody, kNobody)),
            "a commit is pending for this conversation; merge or clear it first");
  // Refused by the service: discarded, and the group goes on in its epoch.
  a1.reload();
  ok(group_discard_pending(a1.h(), kChat), "discard");
  ok(group_discard_pending(a1.h(), kChat), "discard again");
  EXPECT_EQ(ok(group_epoch(a1.h(), kChat), "epoch"), 1u);
  // b1 was not told about the discarded commit and is still in epoch 1; that it can read this
  // message shows a1 kept the keys of that epoch.
  process_ok(b1, ok(message_encrypt(a1.h(), kChat, bytes_of("still epoch 1")), "encrypt"));

  // Taken: the pending commit survives a restart and merges after it.
  CommitOut again = ok(group_commit(a1.h(), kChat, std::vector<Bytes>{b2.key_package()}, kNobody, kNobody), "b2 again");
  a1.reload();
  commit_round(a1, again, {&b1}, {&b2}, kChat);
  expect_in_step(kChat, {&a1, &b1, &b2});
}

TEST(Commits, ADeviceThatJoinsAgainReplacesItsOldLeaf) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  Device& b2 = world.add("user-b", "dev-b2", &b1);
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1, &b2}, {"user-b"});
  // Only b2's own copy is gone. For a1 and b1 the old leaf of dev-b2 is still in the group, so
  // adding the device again without removing that leaf would leave it there twice.
  ok(group_forget(b2.h(), kChat), "b2 loses its group");
  // Its own device id among the added devices never removes the committer.
  const std::vector<std::string> added = {"dev-b2", "dev-a1"};
  // The last argument names the device ids whose old leaves go in the same commit. The removal and
  // the new leaf take effect together, so there is no epoch in which dev-b2 is missing or doubled.
  CommitOut out = ok(group_commit(a1.h(), kChat, std::vector<Bytes>{b2.key_package()}, kNobody, added), "commit");
  auto result = process_ok(b1, out.commit);
  auto& commit = std::get<ProcessedCommit>(result);
  // Two ids were passed but one leaf is removed, since dev-a1 made the commit.
  ASSERT_EQ(commit.removed.size(), 1u);
  EXPECT_EQ(commit.removed[0].device_id, "dev-b2");
  ASSERT_EQ(commit.added.size(), 1u);
  EXPECT_EQ(commit.added[0].device_id, "dev-b2");
  ok(group_merge_pending(a1.h(), kChat), "merge");
  ok(group_join(b2.h(), *out.welcome), "join");
  // Three leaves and not four: the new one replaced the old one.
  EXPECT_EQ(member_devices(a1, kChat).size(), 3u);
  expect_in_step(kChat, {&a1, &b1, &b2});
}

TEST(Commits, RemovedDeviceCannotMerge) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  CommitOut out = ok(group_devices_remove(a1.h(), kChat, std::vector<std::string>{"dev-b1"}), "remove");
  process_ok(b1, out.commit);
  // In a live group, merging with nothing pending returns the current epoch. After processing its
  // own removal the device gets an error instead, so it cannot take itself for a member.
  EXPECT_EQ(group_merge_pending(b1.h(), kChat).error().kind, CryptoErrorKind::Mls);
  ok(group_discard_pending(b1.h(), kChat), "discard does nothing");
  EXPECT_EQ(group_commit(b1.h(), kChat, std::vector<Bytes>{a1.key_package()}, kNobody, kNobody).error().kind,
            CryptoErrorKind::Mls);
}

// ---- removing devices ----

TEST(Devices, RemovalRights) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  Device& b2 = world.add("user-b", "dev-b2", &b1);
  Device& c1 = world.add("user-c", "dev-c1");
  Device& c2 = world.add("user-c", "dev-c2", &c1);
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1, &b2, &c1, &c2}, {"user-b", "user-c"});
  using Ids = std::vector<std::string>;
  // An id that matches no device is an error of kind Mls; the call does not quietly succeed with
  // nothing removed.
  EXPECT_EQ(group_devices_remove(b1.h(), kChat, Ids{"dev-nobody"}).error().kind, CryptoErrorKind::Mls);
  // dev-c1 and dev-c2 are all the devices of user-c, so removing both takes the person out, which
  // needs an admin.
  EXPECT_EQ(fails(group_devices_remove(b1.h(), kChat, Ids{"dev-c1", "dev-c2"})), "refused: only an admin may remove a person");
  // One of two devices of somebody else, or all devices of oneself: allowed for anybody.
  for (const Ids& ids : {Ids{"dev-c1"}, Ids{"dev-b2"}, Ids{"dev-c2", "dev-c2"}}) {
    // Naming dev-c2 twice counts as one device: dev-c1 still stands for user-c, so no person is
    // taken out and b1 needs no admin rights.
    auto out = ok(group_devices_remove(b1.h(), kChat, ids), "remove");
    EXPECT_FALSE(out.welcome.has_value());
    // Without this the next round would be refused because of the pending commit. It also restores
    // the full membership, so each case starts from the same five devices.
    ok(group_discard_pending(b1.h(), kChat), "discard");
  }
  EXPECT_EQ(ok(group_epoch(b1.h(), kChat), "epoch"), 1u);
  // The admin takes a whole person out.
  CommitOut out = ok(group_devices_remove(a1.h(), kChat, Ids{"dev-c1", "dev-c2"}), "admin");
  EXPECT_EQ(out.epoch, 1u);
  // The removed devices c1 and c2 process the commit as well, since it was made in the epoch they
  // still belong to.
  commit_round(a1, out, {&b1, &b2, &c1, &c2}, {}, kChat);
  expect_in_step(kChat, {&a1, &b1, &b2});
  EXPECT_EQ(member_devices(b2, kChat), (Ids{"dev-a1", "dev-b1", "dev-b2"}));
  // A group without rules lets any member remove anybody.
  ok(hooks::group_create_raw(a1.h(), "no-rules", {}), "raw");
  CommitOut add = ok(group_add_members(a1.h(), "no-rules", std::vector<Bytes>{b1.key_package()}, kNobody), "add");
  commit_round(a1, add, {}, {&b1}, "no-rules");
  // The device removed is the group's creator: without rules, having made the group gives no
  // protection.
  ok(group_devices_remove(b1.h(), "no-rules", Ids{"dev-a1"}), "anybody");
}

// ---- re-adding devices ----

TEST(Devices, ReaddingMatchesAccountAndDevice) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& a2 = world.add("user-a", "dev-a2", &a1);
  Device& b1 = world.add("user-b", "dev-b1");
  Device& c1 = world.add("user-c", "dev-c1");
  Device& fake = world.add("user-a", "dev-a2");  // same ids, another identity key
  Device& b_as_a2 = world.add("user-b", "dev-a2", &b1);  // another account using a2's device id
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&a2, &b1}, {"user-b"});
  using Ids = std::vector<std::string>;
  const Ids a2_id = {"dev-a2"};
  EXPECT_EQ(fails(group_devices_readd(b1.h(), kChat, {}, a2_id)), "refused: nothing to add");
  // Re-adding needs no choice by the user, so it must not bring in somebody new: user-c has no
  // device in the group and is refused.
  EXPECT_EQ(fails(group_devices_readd(b1.h(), kChat, std::vector<Bytes>{c1.key_package()}, Ids{"dev-c1"})),
            "refused: user-c is not in the group");
  EXPECT_EQ(fails(group_devices_readd(a1.h(), kChat, std::vector<Bytes>{fake.key_package()}, a2_id)),
            "refused: a device claims this account with another identity key");
  // The old leaf must be the same account's: a device id alone is not enough.
  EXPECT_EQ(fails(group_devices_readd(a1.h(), kChat, std::vector<Bytes>{b_as_a2.key_package()}, a2_id)),
            "refused: dev-a2 is not in the group");
  Device& b3 = world.add("user-b", "dev-b3", &b1);
  // The account is a member and the identity key matches, but dev-b3 has no old leaf to replace. A
  // device that is new to the group does not come in this way.
  EXPECT_EQ(fails(group_devices_readd(a1.h(), kChat, std::vector<Bytes>{b3.key_package()}, Ids{"dev-b3"})),
            "refused: dev-b3 is not in the group");
  EXPECT_EQ(ok(group_epoch(a1.h(), kChat), "epoch"), 1u);

  // A member who is no admin re-adds another member's device; its own id is never removed.
  ok(group_forget(a2.h(), kChat), "a2 loses its group");
  // Account membership is what counts here: b1 is neither an admin nor of the same account as a2.
  // Its own id in the list must be passed over, because b1 makes the commit.
  CommitOut out = ok(group_devices_readd(b1.h(), kChat, std::vector<Bytes>{a2.key_package()}, Ids{"dev-a2", "dev-b1"}),
                     "readd");
  ASSERT_TRUE(out.welcome.has_value());
  auto result = process_ok(a1, out.commit);
  const auto& commit = std::get<ProcessedCommit>(result);
  // Exactly one entry: dev-b1 was skipped, and the removed member is given by account, device and
  // the fingerprint of its identity key.
  EXPECT_EQ(commit.removed,
            (std::vector<MemberIdentity>{{"user-a", "dev-a2", fingerprint(a2.identity_key())}}));
  ok(group_merge_pending(b1.h(), kChat), "merge");
  ok(group_join(a2.h(), *out.welcome), "join");
  expect_in_step(kChat, {&a1, &a2, &b1});
  EXPECT_EQ(member_devices(b1, kChat), (Ids{"dev-a1", "dev-a2", "dev-b1"}));
}

// ---- changing the rules ----

TEST(RulesChange, RefusalsLeaveNothingPending) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  struct Case {
    Device* by;
    GroupState rules;
    const char* error;
  };
  // Each case breaks one rule. The first has rules that would be valid for this group, so it fails
  // just because b1 is no admin; the others come from the admin with rules that do not fit.
  const Case cases[] = {
      {&b1, rules_of(false, {"user-b"}), "refused: only an admin may change the group's rules"},
      {&a1, rules_of(true, {"user-a"}), "refused: a chat cannot change between direct and group"},
      {&a1, rules_of(false, {}), "refused: a group needs an admin"},
      {&a1, rules_of(false, {"user-a", "user-z"}), "refused: an admin must be a member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(fails(group_rules_set(c.by->h(), kChat, c.rules)), c.error);
    // Reloading first makes the checks below cover the store too: neither the old rules in it nor
    // the absence of a pending commit may have changed.
    c.by->reload();
    EXPECT_EQ(ok(group_rules_get(c.by->h(), kChat), "rules"), rules_of(false, {"user-a"}));
    ok(message_encrypt(c.by->h(), kChat, bytes_of("nothing pending")), "encrypt");
  }
  GroupState open = rules_of(false, {"user-a"}, AddRule::Everyone);
  open.entry = EntryRule::Open;
  CommitOut out = ok(group_rules_set(a1.h(), kChat, open), "set");
  EXPECT_FALSE(out.welcome.has_value());
  EXPECT_EQ(ok(group_rules_get(a1.h(), kChat), "old rules until merged"), rules_of(false, {"user-a"}));
  // Even the same rules again are refused while the first change is pending; the call is not
  // treated as already done.
  EXPECT_EQ(group_rules_set(a1.h(), kChat, open).error(), CryptoError::commit_pending());
  commit_round(a1, out, {&b1}, {}, kChat);
  EXPECT_EQ(ok(group_rules_get(b1.h(), kChat), "rules"), open);
}

TEST(RulesChange, DeviceWithoutTheRulesCapability) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  ok(hooks::group_create_raw(a1.h(), kChat, {}), "a group without rules");
  hooks::RawKeyPackage old_client;
  // The device announces support for last_resort and not for the rules extension. A group without
  // rules can take it, but while it is a member the group cannot be given rules.
  old_client.capabilities = mls::default_capabilities({mls::extension_type::last_resort});
  const Bytes kp = ok(hooks::key_package_raw(b1.h(), old_client), "old client");
  CommitOut add = ok(group_add_members(a1.h(), kChat, std::vector<Bytes>{kp}, kNobody), "add");
  commit_round(a1, add, {}, {&b1}, kChat);
  // Any member may give a group without rules its first rules; here not every device can.
  auto refused = group_rules_set(b1.h(), kChat, rules_of(false, {"user-b"}));
  EXPECT_EQ(fails(refused), "not every device of this group supports it yet");
  EXPECT_EQ(refused.error(), CryptoError::unsupported_by_group());
  // The refusal comes before a commit is stored, so the group stays usable without rules.
  ok(message_encrypt(b1.h(), kChat, bytes_of("nothing pending")), "encrypt");
}

// ---- leaving and secrets ----

TEST(Leave, TheOnlyAdminHandsOverFirst) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  start_group(a1, "sole", rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  EXPECT_EQ(fails(group_self_remove(a1.h(), "sole")), "refused: the only admin must hand the group over first");
  ok(group_self_remove(b1.h(), "sole"), "a member who is no admin");
  start_group(a1, "two-admins", rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  CommitOut hand = ok(group_rules_set(a1.h(), "two-admins", rules_of(false, {"user-a", "user-b"})), "second admin");
  // The second admin counts once the commit is merged, so this round has to come before a1 asks to
  // leave.
  commit_round(a1, hand, {&b1}, {}, "two-admins");
  ok(group_self_remove(a1.h(), "two-admins"), "another admin stays");
  // An admin who is no member any more does not count.
  ok(group_create(a1.h(), "alone", rules_of(false, {"user-a"})), "alone");
  // user-a is the only admin here too, but nobody remains to hand over to, so the rule does not
  // apply.
  ok(group_self_remove(a1.h(), "alone"), "the only member left");
  start_group(a1, "direct", rules_of(true, {"user-a"}), {&b1}, {"user-b"});
  // A direct chat is exempt as well: user-a is its only admin and b1 stays behind, yet leaving is
  // allowed.
  ok(group_self_remove(a1.h(), "direct"), "a direct chat");
  ok(hooks::group_create_raw(a1.h(), "no-rules", {}), "raw");
  ok(group_self_remove(a1.h(), "no-rules"), "no rules");
}

TEST(Leave, AdminWhoLeftIsNoHandOver) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  Device& c1 = world.add("user-c", "dev-c1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1, &c1}, {"user-b", "user-c"});
  CommitOut hand = ok(group_rules_set(a1.h(), kChat, rules_of(false, {"user-a", "user-c"})), "second admin");
  commit_round(a1, hand, {&b1, &c1}, {}, kChat);
  // The returned leave message is dropped, so a1 stays a member and can still commit below; the
  // call just shows that leaving is allowed while user-c is there.
  ok(group_self_remove(a1.h(), kChat), "c is still there");
  // c leaves; its removal is committed.
  deliver(ok(group_self_remove(c1.h(), kChat), "c leaves"), {&a1, &b1});
  // A member who is no admin may not take a person out by device id, even one who left.
  EXPECT_EQ(fails(group_devices_remove(b1.h(), kChat, std::vector<std::string>{"dev-c1"})),
            "refused: only an admin may remove a person");
  CommitOut out = ok(group_devices_remove(a1.h(), kChat, std::vector<std::string>{"dev-c1"}), "commit c's leave");
  commit_round(a1, out, {&b1, &c1}, {}, kChat);
  // Removing c1 does not edit the rules: user-c stays listed as admin after leaving. Counting the
  // names alone would give two admins, so the next check has to count admins who are still
  // members, which leaves user-a alone.
  EXPECT_EQ(ok(group_rules_get(a1.h(), kChat), "rules")->admins, (std::vector<std::string>{"user-a", "user-c"}));
  EXPECT_EQ(fails(group_self_remove(a1.h(), kChat)), "refused: the only admin must hand the group over first");
}

TEST(Secrets, ExportedPerEpoch) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  start_group(a1, kChat, rules_of(false, {"user-a"}), {&b1}, {"user-b"});
  const Bytes label = bytes_of("melvok call v1");
  const Bytes context = bytes_of("call-1");
  auto first = ok(group_export_secret(a1.h(), kChat, label, context, 32), "export");
  EXPECT_EQ(first.size(), 32u);
  // Exporting uses nothing up: the same label, context and length give the same secret as long as
  // the epoch lasts, for each member.
  EXPECT_EQ(ok(group_export_secret(a1.h(), kChat, label, context, 32), "again"), first);
  EXPECT_EQ(ok(group_export_secret(b1.h(), kChat, label, context, 32), "other member"), first);
  EXPECT_NE(ok(group_export_secret(a1.h(), kChat, label, bytes_of("call-2"), 32), "other context"), first);
  // 65536 is one more than two bytes can hold; cut down to 16 bits it would be a length of 0, so
  // it must fail and not be shortened.
  EXPECT_EQ(group_export_secret(a1.h(), kChat, label, context, 65536).error().kind, CryptoErrorKind::Mls);
  // HKDF-SHA256 gives at most 255 blocks of 32 bytes.
  EXPECT_EQ(ok(group_export_secret(a1.h(), kChat, label, context, 8160), "longest").size(), 8160u);
  // One byte more than 255 × 32 = 8160.
  EXPECT_EQ(group_export_secret(a1.h(), kChat, label, context, 8161).error().kind, CryptoErrorKind::Mls);
  // The rule change serves just to move the group to the next epoch; label, context and length
  // stay the same for the last comparison.
  CommitOut out = ok(group_rules_set(a1.h(), kChat, rules_of(false, {"user-a", "user-b"})), "next epoch");
  commit_round(a1, out, {&b1}, {}, kChat);
  EXPECT_NE(ok(group_export_secret(a1.h(), kChat, label, context, 32), "next epoch"), first);
}

// ---- forgetting ----

TEST(Forget, EverythingGoesAndTwiceIsFine) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  ok(group_create(a1.h(), kChat, rules_of(false, {"user-a"})), "create");
  {
    auto guard = state_lock(a1.h());
    // The list of conversations is filled by hand, with a second entry to show that forgetting
    // removes kChat and leaves the others alone.
    guard.app().conversations.emplace_back(kChat);
    guard.app().conversations.emplace_back("other");
    ok(state_save(guard), "save");
  }
  ok(group_forget(a1.h(), kChat), "forget");
  ok(group_forget(a1.h(), kChat), "forget again");
  a1.reload();
  auto guard = state_lock(a1.h());
  EXPECT_EQ(guard.app().conversations, std::vector<std::string>{"other"});
  // No item under the group's key prefix may remain, so no old secrets stay in the store.
  EXPECT_TRUE(guard.storage().keys_with_prefix(mls::storage_keys::group_prefix(bytes_of(kChat))).empty());
}

// ---- loading groups ----

TEST(GroupOpen, StoredSettingsAreBroughtInLine) {
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  ok(group_create(a1.h(), kChat, rules_of(false, {"user-a"})), "create");
  // Loads the group straight from storage and not through an engine operation, because opening it
  // that way would bring the settings in line and hide what is stored.
  auto stored_settings = [&] {
    auto guard = state_lock(a1.h());
    EngineStorage storage(guard.storage());
    return mls::Group::load(storage, bytes_of(kChat)).value()->settings();
  };
  {
    auto guard = state_lock(a1.h());
    EngineStorage storage(guard.storage());
    auto group = mls::Group::load(storage, bytes_of(kChat)).value().value();
    mls::GroupSettings other = group_settings();
    // These values have to differ from group_settings(), or there would be nothing to bring in
    // line and the write count further down would be 0.
    other.out_of_order_tolerance = 5;
    other.maximum_forward_distance = 1000;
    // This writes into the engine's storage; state_save is what carries it to the database, so
    // that it is still there after the reload.
    ASSERT_TRUE(group.set_settings(storage, other).has_value());
    ok(state_save(guard), "save");
  }
  a1.reload();
  EXPECT_EQ(stored_settings().out_of_order_tolerance, 5u);
  // Opening the group rewrites its settings item; the next save of any operation stores it.
  ok(group_rules_get(a1.h(), kChat), "open");
  // The work here is a bare save, so the statements counted come from the change that opening the
  // group left waiting.
  EXPECT_GT(sql_statements(a1, [&] {
              auto guard = state_lock(a1.h());
              ok(state_save(guard), "save");
            }),
            0u);
  a1.reload();
  // The whole settings object is compared, after a reload, so the two changed fields are back and
  // no other field was disturbed.
  EXPECT_EQ(stored_settings(), group_settings());
  // A group that has them is not written again.
  ok(group_rules_get(a1.h(), kChat), "open");
  EXPECT_EQ(sql_statements(a1, [&] {
              auto guard = state_lock(a1.h());
              ok(state_save(guard), "save");
            }),
            0u);
}

}  // namespace
}  // namespace groups_test
