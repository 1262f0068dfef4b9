// Key schedule, PSK secret and transcript hashes against their vectors.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/key_schedule.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using mls_test::hexstr;

namespace {

// Recomputes each stage of the key schedule from recorded inputs and compares the results with
// recorded outputs, with the PSK secret and the transcript hashes tested on their own. Epochs form
// a chain, since the init secret of one is an input to the next, so the main test has to walk them
// in order. Two further tests use no vectors: one starts a group from a bare epoch secret, and the
// other checks that both ends of an external init reach the same secret.
TEST(MlsKeySchedule, Vectors) {
  const std::size_t run = mls_test::for_each_vector("key-schedule.json", [&](const mls_test::Json& v, const mls::Suite& s) {
    mls::SecretBytes init = melvok_crypto::primitives::to_secret(hex(v["initial_init_secret"]));
    for (std::size_t epoch = 0; epoch < v["epochs"].size(); ++epoch) {
      SCOPED_TRACE("epoch " + std::to_string(epoch));
      const auto& e = v["epochs"][epoch];
      mls::GroupContext ctx;
      ctx.cipher_suite = s.id();
      ctx.group_id = hex(v["group_id"]);
      // The position in the array is the epoch number, so the first entry is epoch 0. Extensions
      // stay empty in this context.
      ctx.epoch = epoch;
      ctx.tree_hash = hex(e["tree_hash"]);
      ctx.confirmed_transcript_hash = hex(e["confirmed_transcript_hash"]);
      // The encoded context is an input to the derivation below, so checking it first tells a
      // wrong encoding from a wrong derivation.
      EXPECT_EQ(hexstr(*mls::encode(ctx)), e["group_context"]);

      auto secrets = mls::advance_key_schedule(s, init, hex(e["commit_secret"]), hex(e["psk_secret"]), ctx);
      ASSERT_TRUE(secrets) << secrets.error().render();
      EXPECT_EQ(hexstr(secrets->joiner_secret), e["joiner_secret"]);
      EXPECT_EQ(hexstr(secrets->welcome_secret), e["welcome_secret"]);
      EXPECT_EQ(hexstr(secrets->init_secret), e["init_secret"]);
      EXPECT_EQ(hexstr(secrets->sender_data_secret), e["sender_data_secret"]);
      EXPECT_EQ(hexstr(secrets->encryption_secret), e["encryption_secret"]);
      EXPECT_EQ(hexstr(secrets->exporter_secret), e["exporter_secret"]);
      EXPECT_EQ(hexstr(secrets->epoch_authenticator), e["epoch_authenticator"]);
      EXPECT_EQ(hexstr(secrets->external_secret), e["external_secret"]);
      EXPECT_EQ(hexstr(secrets->confirmation_key), e["confirmation_key"]);
      EXPECT_EQ(hexstr(secrets->membership_key), e["membership_key"]);
      EXPECT_EQ(hexstr(secrets->resumption_psk), e["resumption_psk"]);

      // A joining member has the joiner secret and the PSKs but not the previous init secret. This
      // path must give the same welcome secret as the full schedule.
      auto welcome = mls::derive_welcome_secret(s, secrets->joiner_secret, hex(e["psk_secret"]));
      ASSERT_TRUE(welcome);
      EXPECT_EQ(hexstr(*welcome), e["welcome_secret"]);

      // The external key pair is derived from the secret and not drawn at random, so its public
      // key can be compared with a fixed value.
      auto external = mls::external_key_pair(s, secrets->external_secret);
      ASSERT_TRUE(external);
      EXPECT_EQ(hexstr(external->public_key), e["external_pub"]);

      const auto& x = e["exporter"];
      // The exporter label of these vectors is the hex text itself, used as the label string.
      auto exported = mls::mls_exporter(s, secrets->exporter_secret, x["label"].get<std::string>(), hex(x["context"]),
                                        x["length"].get<std::size_t>());
      ASSERT_TRUE(exported);
      EXPECT_EQ(hexstr(*exported), x["secret"]);
      // Epoch 0 starts from initial_init_secret and epoch 1 from the init_secret that epoch 0
      // produced. Without this line every epoch after the first would fail.
      init = secrets->init_secret;
    }
  });
  EXPECT_EQ(run, 2u);
}

TEST(MlsKeySchedule, FirstEpochFromARandomEpochSecret) {
  const auto& s = mls_test::suite(mls::cipher_suite::xwing_chacha20poly1305_sha256_ed25519);
  const mls::Bytes epoch_secret(32, 9);
  auto first = mls::derive_from_epoch_secret(s, epoch_secret);
  ASSERT_TRUE(first);
  // The joiner secret comes before the epoch secret in the schedule and cannot be worked back from
  // it, so it stays empty here.
  EXPECT_TRUE(first->joiner_secret.empty());
  // Each secret is the epoch secret expanded under its own label, which also makes any two of them
  // differ.
  EXPECT_EQ(first->confirmation_key, *mls::derive_secret(s, epoch_secret, "confirm"));
  EXPECT_EQ(first->init_secret, *mls::derive_secret(s, epoch_secret, "init"));
  EXPECT_NE(first->encryption_secret, first->sender_data_secret);
  // The suite uses SHA-256, so an epoch secret has to be 32 bytes; 31 is refused, not padded.
  EXPECT_EQ(mls::derive_from_epoch_secret(s, mls::Bytes(31, 9)).error().code, mls::Errc::InvalidInput);
}

TEST(MlsKeySchedule, ExternalInitSecretReachesTheGroup) {
  for (std::uint16_t id : {std::uint16_t{1}, std::uint16_t{3}, std::uint16_t{0x004D}}) {
    SCOPED_TRACE(id);
    const auto& s = mls_test::suite(id);
    const mls::Bytes external_secret(32, 7);
    auto keys = mls::external_key_pair(s, external_secret);
    ASSERT_TRUE(keys);
    // The sender uses the public key and the receiver the private one, with kem_output as the
    // link. System randomness changes the secret on each run, so the test compares the two sides
    // and not a fixed value.
    auto sent = mls::external_init_send(s, keys->public_key, melvok_crypto::primitives::os_random());
    ASSERT_TRUE(sent);
    auto received = mls::external_init_receive(s, keys->private_key, sent->kem_output);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, sent->init_secret);
    // The result has the size of the KDF output, as it takes the place of an init secret in the
    // schedule.
    EXPECT_EQ(received->size(), s.kdf_size());
  }
}

TEST(MlsPskSecret, Vectors) {
  const std::size_t run = mls_test::for_each_vector("psk_secret.json", [&](const mls_test::Json& v, const mls::Suite& s) {
    std::vector<mls::PskWithSecret> psks;
    for (const auto& p : v["psks"]) {
      mls::PskWithSecret psk;
      psk.id.psktype = mls::PskType::external;
      psk.id.psk_id = hex(p["psk_id"]);
      psk.id.psk_nonce = hex(p["psk_nonce"]);
      psk.psk = melvok_crypto::primitives::to_secret(hex(p["psk"]));
      psks.push_back(std::move(psk));
    }
    // The order of the list matters, as each PSK is mixed in with its index and the total count.
    auto secret = mls::derive_psk_secret(s, psks);
    ASSERT_TRUE(secret);
    EXPECT_EQ(hexstr(*secret), v["psk_secret"]);
  });
  EXPECT_EQ(run, 22u);
}

TEST(MlsTranscriptHashes, Vectors) {
  const std::size_t run = mls_test::for_each_vector("transcript-hashes.json", [&](const mls_test::Json& v, const mls::Suite& s) {
    auto content = mls::decode<mls::AuthenticatedContent>(hex(v["authenticated_content"]));
    ASSERT_TRUE(content) << content.error().render();
    // The transcript covers commits, so content of another type would make the hashes below
    // meaningless.
    ASSERT_EQ(content->content.content_type(), mls::ContentType::commit);
    auto confirmed = mls::confirmed_transcript_hash(s, hex(v["interim_transcript_hash_before"]), *content);
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(hexstr(*confirmed), v["confirmed_transcript_hash_after"]);
    // The tag is a MAC over the new confirmed hash under the confirmation key. With the same key
    // and tag but the earlier interim hash, the next check must fail.
    EXPECT_TRUE(mls::verify_confirmation_tag(s, hex(v["confirmation_key"]), *confirmed,
                                             content->auth.confirmation_tag));
    EXPECT_FALSE(mls::verify_confirmation_tag(s, hex(v["confirmation_key"]), hex(v["interim_transcript_hash_before"]),
                                              content->auth.confirmation_tag));
    // The interim hash adds the tag to the confirmed hash. It is what the next commit's confirmed
    // hash starts from, as interim_transcript_hash_before did here.
    auto interim = mls::interim_transcript_hash(s, *confirmed, content->auth.confirmation_tag);
    ASSERT_TRUE(interim);
    EXPECT_EQ(hexstr(*interim), v["interim_transcript_hash_after"]);
  });
  EXPECT_EQ(run, 2u);
}

}  // namespace
