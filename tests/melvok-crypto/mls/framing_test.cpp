// PublicMessage and PrivateMessage protection: the message-protection vectors, and round
// trips with padding and tampering on the X-Wing suite.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/framing.hpp"
#include "melvok-crypto/mls/ratchet_tree.hpp"
#include "mls_fixtures.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using mls_test::hexstr;

namespace {

// Application data is used as raw bytes, while proposals and commits are decoded into structures
// so they can be compared with opened content. Any other kind is treated as a commit.
mls::ContentBody raw_body(const nlohmann::json& v, const std::string& kind) {
  if (kind == "application") return hex(v["application"]);
  if (kind == "proposal") return *mls::decode<mls::Proposal>(hex(v["proposal"]));
  return *mls::decode<mls::Commit>(hex(v["commit"]));
}

TEST(MlsMessageProtection, Vectors) {
  auto& random = melvok_crypto::primitives::os_random();
  const std::size_t run = mls_test::for_each_vector("message-protection.json", [&](const mls_test::Json& v, const mls::Suite& s) {
    const mls::GroupContext ctx = mls_test::message_protection_context(v);
    const mls::Bytes sig_priv = hex(v["signature_priv"]);
    const mls::Bytes sig_pub = hex(v["signature_pub"]);
    const mls::Bytes membership_key = hex(v["membership_key"]);
    const mls::Bytes sender_data_secret = hex(v["sender_data_secret"]);
    const mls::Bytes encryption_secret = hex(v["encryption_secret"]);

    // Each kind first goes through the PublicMessage path and then the PrivateMessage path, and in
    // both the vector's message is opened before one made here.
    for (const std::string kind : {"proposal", "commit", "application"}) {
      SCOPED_TRACE(kind);
      const mls::ContentBody body = raw_body(v, kind);
      mls::FramedContent content;
      content.group_id = ctx.group_id;
      content.epoch = ctx.epoch;
      // The vectors were sent by leaf 1, which is also why the secret trees below have two leaves.
      content.sender = mls::Sender::member(1);
      content.body = body;

      // Application data must not travel in a PublicMessage, so for that kind only the refusal is
      // checked.
      if (kind != "application") {
        auto message = mls::decode<mls::MLSMessage>(hex(v[kind + "_pub"]));
        ASSERT_TRUE(message);
        const auto& pub = std::get<mls::PublicMessage>(message->body);
        auto unprotected = mls::unprotect_public(s, pub, ctx, membership_key);
        ASSERT_TRUE(unprotected) << unprotected.error().render();
        // Unprotecting checks the membership tag; the signature is a separate step that the caller
        // has to make.
        EXPECT_TRUE(mls::verify_framed_content(s, sig_pub, *unprotected, ctx));
        EXPECT_EQ(unprotected->content.body, body);

        auto signed_content = mls::sign_content(s, sig_priv, mls::WireFormat::public_message, content, ctx);
        ASSERT_TRUE(signed_content);
        // sign_content does not fill in the confirmation tag, so it is taken from the vector. It
        // has to be set before protect_public, because the membership tag covers it.
        signed_content->auth.confirmation_tag = pub.auth.confirmation_tag;
        auto mine = mls::protect_public(s, *signed_content, ctx, membership_key);
        ASSERT_TRUE(mine);
        auto back = mls::unprotect_public(s, *mine, ctx, membership_key);
        ASSERT_TRUE(back);
        EXPECT_TRUE(mls::verify_framed_content(s, sig_pub, *back, ctx));
        // A wrong membership key is caught.
        mls::Bytes other_key = membership_key;
        other_key[0] ^= 1;
        auto bad = mls::unprotect_public(s, *mine, ctx, other_key);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().code, mls::Errc::InvalidMembershipTag);
      } else {
        // Signed for the public wire format on purpose, so the refusal can only be due to the
        // content being application data.
        auto signed_content = mls::sign_content(s, sig_priv, mls::WireFormat::public_message, content, ctx);
        ASSERT_TRUE(signed_content);
        auto refused = mls::protect_public(s, *signed_content, ctx, membership_key);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, mls::Errc::WrongWireFormat);
      }

      mls::SecretTree receiver_tree(s, encryption_secret, 2);
      // Holds the sender data secret, a pointer to the tree and the padding block size, where 0
      // means no padding. The tree must outlive it.
      mls::PrivateProtection receiver{sender_data_secret, &receiver_tree, 0};
      auto message = mls::decode<mls::MLSMessage>(hex(v[kind + "_priv"]));
      ASSERT_TRUE(message);
      auto opened = mls::unprotect_private(s, std::get<mls::PrivateMessage>(message->body), receiver);
      ASSERT_TRUE(opened) << opened.error().render();
      EXPECT_EQ(opened->content.content.body, body);
      EXPECT_EQ(opened->content.content.sender, mls::Sender::member(1));
      EXPECT_TRUE(mls::verify_framed_content(s, sig_pub, opened->content, ctx));

      // Secret trees change as keys are used up. Sender and receiver therefore get their own trees
      // from the same secret, and the tree that opened the vector is not used again.
      mls::SecretTree sender_tree(s, encryption_secret, 2);
      mls::SecretTree fresh_receiver_tree(s, encryption_secret, 2);
      mls::PrivateProtection sender{sender_data_secret, &sender_tree, 0};
      mls::PrivateProtection fresh_receiver{sender_data_secret, &fresh_receiver_tree, 0};
      // The wire format is part of the signed data, so content for a PrivateMessage needs its own
      // signature.
      auto signed_content = mls::sign_content(s, sig_priv, mls::WireFormat::private_message, content, ctx);
      ASSERT_TRUE(signed_content);
      // Only a commit carries a confirmation tag; the one from the opened vector is reused because
      // signing does not make it.
      if (kind == "commit") signed_content->auth.confirmation_tag = opened->content.auth.confirmation_tag;
      auto sealed = mls::protect_private(s, *signed_content, sender, random);
      ASSERT_TRUE(sealed) << sealed.error().render();
      auto reopened = mls::unprotect_private(s, *sealed, fresh_receiver);
      ASSERT_TRUE(reopened) << reopened.error().render();
      // Compares content, signature and confirmation tag at once, not just the body.
      EXPECT_EQ(reopened->content, *signed_content);
      EXPECT_TRUE(mls::verify_framed_content(s, sig_pub, reopened->content, ctx));
    }
  });
  EXPECT_EQ(run, 2u);
}

// The members are initialized in the order they are declared, and later ones use earlier ones:
// group needs s and random, ctx needs s and group. Moving one up would read an object that does
// not exist yet. Each test gets a new fixture, so the random sequence starts again from seed 7.
class XWingProtection : public ::testing::Test {
 protected:
  const mls::Suite& s = mls_test::suite(mls::cipher_suite::xwing_chacha20poly1305_sha256_ed25519);
  melvok_crypto::primitives::DeterministicRandom random{std::uint64_t{7}};
  mls_test::TestGroup group = mls_test::TestGroup::create(s, 3, random);
  mls::Bytes encryption_secret = mls::Bytes(32, 0x21);
  mls::Bytes sender_data_secret = mls::Bytes(32, 0x22);
  mls::GroupContext ctx = [this] {
    mls::GroupContext c;
    c.cipher_suite = s.id();
    c.group_id = group.group_id;
    c.epoch = 3;
    // Taken from the real tree, since signatures are made and checked against this context.
    c.tree_hash = group.tree.tree_hash(s);
    return c;
  }();

  // Signs with the private key of the given sender, so the claimed leaf and the signature agree.
  // The authenticated data is not empty, which lets the tests see whether it is carried and
  // checked.
  mls::AuthenticatedContent app_content(mls::LeafIndex sender, mls::Bytes data) {
    mls::FramedContent content;
    content.group_id = group.group_id;
    content.epoch = ctx.epoch;
    content.sender = mls::Sender::member(sender);
    content.authenticated_data = {0xaa};
    content.body = std::move(data);
    return *mls::sign_content(s, group.members[sender].signature_private, mls::WireFormat::private_message,
                              std::move(content), ctx);
  }
};

TEST_F(XWingProtection, PaddedApplicationMessagesRoundTripInOrderAndOutOfOrder) {
  mls::SecretTree sender_tree(s, encryption_secret, group.tree.leaf_count());
  mls::SecretTree receiver_tree(s, encryption_secret, group.tree.leaf_count());
  // Only the sender pads. The receiver has 0 here and still opens the messages, so both sides need
  // not agree on a block size.
  mls::PrivateProtection sender{sender_data_secret, &sender_tree, 256};
  mls::PrivateProtection receiver{sender_data_secret, &receiver_tree, 0};
  std::vector<mls::PrivateMessage> sent;
  for (int i = 0; i < 4; ++i) {
    // Lengths 100 to 103 and the fill byte tell the messages apart. For i = 0 the plaintext is 100
    // + 2 bytes of data and 64 + 2 of signature, 168 in all; it is padded to 256 and becomes 272
    // with the tag.
    auto m = mls::protect_private(s, app_content(2, mls::Bytes(100 + i, static_cast<std::uint8_t>(i))), sender, random);
    ASSERT_TRUE(m) << m.error().render();
    // 256-byte blocks plus the AEAD tag.
    EXPECT_EQ(m->ciphertext.size() % 256, 16u);
    sent.push_back(*m);
  }
  // Opening message 2 first takes the receiver past generations 0 and 1, whose keys must be kept
  // until those messages arrive.
  for (int i : {2, 0, 3, 1}) {
    auto got = mls::unprotect_private(s, sent[i], receiver, &group.tree);
    ASSERT_TRUE(got) << got.error().render();
    EXPECT_EQ(got->generation, static_cast<std::uint32_t>(i));
    EXPECT_EQ(std::get<mls::Bytes>(got->content.content.body), mls::Bytes(100 + i, static_cast<std::uint8_t>(i)));
    EXPECT_EQ(got->content.content.authenticated_data, mls::Bytes{0xaa});
    EXPECT_TRUE(mls::verify_framed_content(s, group.tree.leaf(2)->signature_key, got->content, ctx));
  }
  // Message 1 has already been opened and its key used up, so the same bytes cannot be opened a
  // second time.
  auto replay = mls::unprotect_private(s, sent[1], receiver, &group.tree);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().code, mls::Errc::GenerationTooOld);
}

TEST_F(XWingProtection, TamperingAndForeignSendersAreCaught) {
  mls::SecretTree sender_tree(s, encryption_secret, group.tree.leaf_count());
  mls::PrivateProtection sender{sender_data_secret, &sender_tree, 0};
  auto m = mls::protect_private(s, app_content(1, {1, 2, 3}), sender, random);
  ASSERT_TRUE(m);

  // The first two changes hit encrypted bytes. Authenticated data and epoch travel in the clear
  // but are bound in as additional data, so changing them breaks the opening even with an intact
  // ciphertext.
  struct Case {
    const char* name;
    std::function<void(mls::PrivateMessage&)> change;
    mls::Errc expected;
  } cases[] = {
      {"ciphertext byte", [](mls::PrivateMessage& p) { p.ciphertext[3] ^= 1; }, mls::Errc::DecryptionFailed},
      {"sender data byte", [](mls::PrivateMessage& p) { p.encrypted_sender_data[0] ^= 1; },
       mls::Errc::DecryptionFailed},
      {"authenticated data", [](mls::PrivateMessage& p) { p.authenticated_data = {0xab}; },
       mls::Errc::DecryptionFailed},
      {"epoch", [](mls::PrivateMessage& p) { p.epoch += 1; }, mls::Errc::DecryptionFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for every case, so no case can depend on what an earlier one did to the key
    // state.
    mls::SecretTree receiver_tree(s, encryption_secret, group.tree.leaf_count());
    mls::PrivateProtection receiver{sender_data_secret, &receiver_tree, 0};
    mls::PrivateMessage bad = *m;
    c.change(bad);
    auto got = mls::unprotect_private(s, bad, receiver, &group.tree);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.expected);
  }
  // The sender's leaf has been removed from the receiver's tree.
  mls::RatchetTree without = group.tree;
  // Only the copy loses the leaf. The secret tree still has keys for leaf 1, so the refusal comes
  // from the ratchet tree lookup and not from a failed decryption.
  ASSERT_TRUE(without.remove_leaf(1));
  mls::SecretTree receiver_tree(s, encryption_secret, group.tree.leaf_count());
  mls::PrivateProtection receiver{sender_data_secret, &receiver_tree, 0};
  auto got = mls::unprotect_private(s, *m, receiver, &without);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, mls::Errc::InvalidSender);
  // A signature by another member does not verify.
  mls::SecretTree tree2(s, encryption_secret, group.tree.leaf_count());
  mls::PrivateProtection receiver2{sender_data_secret, &tree2, 0};
  auto ok = mls::unprotect_private(s, *m, receiver2, &group.tree);
  // The opening succeeds because unprotect_private does not check the signature. The caller must
  // verify it with the key of the sender's leaf; here leaf 0's key is tried on a message from leaf
  // 1.
  ASSERT_TRUE(ok);
  EXPECT_FALSE(mls::verify_framed_content(s, group.tree.leaf(0)->signature_key, ok->content, ctx));
}

TEST_F(XWingProtection, FailedOpeningsLeaveTheSecretTreeAsItWas) {
  mls::SecretTree sender_tree(s, encryption_secret, group.tree.leaf_count());
  mls::PrivateProtection sender{sender_data_secret, &sender_tree, 0};
  // Two messages from the same leaf take generations 0 and 1; the test is about the second.
  auto first = mls::protect_private(s, app_content(1, {1}), sender, random);
  auto second = mls::protect_private(s, app_content(1, {2}), sender, random);
  ASSERT_TRUE(first && second);
  mls::SecretTree receiver_tree(s, encryption_secret, group.tree.leaf_count());
  mls::PrivateProtection receiver{sender_data_secret, &receiver_tree, 0};
  // Opens generation 0 first, so that the state compared below is that of a tree already in use.
  ASSERT_TRUE(mls::unprotect_private(s, *first, receiver, &group.tree));
  // Encodes the whole tree, so any change to its keys or counters shows up as a byte difference.
  auto state = [&] {
    mls::Writer w;
    receiver_tree.encode(w);
    return w.bytes();
  };
  const mls::Bytes before = state();

  // The hook sees the sender data first; its refusal ends the opening.
  std::optional<mls::SenderData> seen;
  auto refused = mls::open_private(s, *second, receiver, [&](const mls::SenderData& sd) -> mls::Status {
    seen = sd;
    return mls::fail(mls::Errc::InvalidSender, "not this one");
  });
  ASSERT_FALSE(refused);
  // The hook's own error comes back unchanged.
  EXPECT_EQ(refused.error().code, mls::Errc::InvalidSender);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->leaf_index, 1u);
  EXPECT_EQ(seen->generation, 1u);
  // A forged ciphertext fails and burns nothing.
  mls::PrivateMessage forged = *second;
  forged.ciphertext[0] ^= 1;
  EXPECT_EQ(mls::unprotect_private(s, forged, receiver, &group.tree).error().code, mls::Errc::DecryptionFailed);
  // Opened but not committed (the caller's signature check failed): still unused.
  auto opened = mls::open_private(s, *second, receiver);
  ASSERT_TRUE(opened) << opened.error().render();
  EXPECT_EQ(opened->sender_data.generation, 1u);
  // One comparison covers the refused hook, the forged ciphertext and the opening that was not
  // committed: none of them may move the tree.
  EXPECT_EQ(state(), before);
  // The real message opens once; then it is a replay.
  auto got = mls::unprotect_private(s, *second, receiver, &group.tree);
  ASSERT_TRUE(got) << got.error().render();
  EXPECT_EQ(std::get<mls::Bytes>(got->content.content.body), mls::Bytes{2});
  // unprotect_private, unlike open_private, uses up the key on success, so the second attempt
  // finds generation 1 gone.
  EXPECT_EQ(mls::unprotect_private(s, *second, receiver, &group.tree).error().code, mls::Errc::GenerationTooOld);
}

TEST_F(XWingProtection, NonZeroPaddingIsRejected) {
  // Build the ciphertext by hand with a padding byte that is not zero.
  mls::SecretTree sender_tree(s, encryption_secret, group.tree.leaf_count());
  const mls::AuthenticatedContent content = app_content(0, {5});
  mls::Writer plain;
  // The plaintext is the body, then the signature data, then the padding, in that order.
  mls::encode_content_body(plain, content.content.body);
  content.auth.encode(plain, mls::ContentType::application);
  // The bad byte comes last, after two zeros, so a check that looks only at the start of the
  // padding would miss it.
  plain.fixed(mls::Bytes{0, 0, 1});
  mls::PrivateMessage m;
  m.group_id = group.group_id;
  m.epoch = ctx.epoch;
  m.content_type = mls::ContentType::application;
  // The first key of leaf 0, generation 0. The sender data written below has to name the same leaf
  // and generation, or the receiver would derive another key.
  auto key = sender_tree.next_key(0, mls::RatchetKind::application);
  ASSERT_TRUE(key);
  // Must match byte for byte what the receiver rebuilds: group id, epoch, content type 1 for
  // application, then authenticated data. A difference would end in DecryptionFailed before the
  // padding is looked at.
  mls::Writer aad;
  aad.opaque(m.group_id);
  aad.u64(m.epoch);
  aad.u8(1);
  aad.opaque(m.authenticated_data);
  m.ciphertext = *s.aead_seal(key->key, key->nonce, aad.bytes(), plain.bytes());
  // The sender data key depends on the ciphertext, so the content has to be sealed first.
  auto sd = mls::sender_data_key_nonce(s, sender_data_secret, m.ciphertext);
  mls::Writer sdw;
  // Leaf 0, generation 0 and a reuse guard of four zero bytes. The guard is XORed into the nonce,
  // so zeros leave it unchanged, and key->nonce could be used as it was above.
  mls::SenderData{0, 0, {0, 0, 0, 0}}.encode(sdw);
  mls::Writer sd_aad;
  // The additional data of the sender data has the group id, epoch and content type but not the
  // authenticated data.
  sd_aad.opaque(m.group_id);
  sd_aad.u64(m.epoch);
  sd_aad.u8(1);
  m.encrypted_sender_data = *s.aead_seal(sd->key, sd->nonce, sd_aad.bytes(), sdw.bytes());

  mls::SecretTree receiver_tree(s, encryption_secret, group.tree.leaf_count());
  mls::PrivateProtection receiver{sender_data_secret, &receiver_tree, 0};
  auto got = mls::unprotect_private(s, m, receiver, &group.tree);
  ASSERT_FALSE(got);
  // This code and not DecryptionFailed shows that both layers decrypted properly and that the
  // padding alone was refused.
  EXPECT_EQ(got.error().code, mls::Errc::InvalidPadding);
}

}  // namespace
