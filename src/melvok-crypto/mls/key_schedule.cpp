#include "melvok-crypto/mls/key_schedule.hpp"

namespace melvok_crypto::mls {

namespace {

Result<Bytes> encode_context(const GroupContext& context) { return encode(context); }

SecretBytes zeros(const Suite& suite) { return SecretBytes(suite.kdf_size(), 0); }

}  // namespace

Result<SecretBytes> derive_joiner_secret(const Suite& suite, ByteView init_secret, ByteView commit_secret,
                                         const GroupContext& context) {
  MLS_TRY(Bytes ctx, encode_context(context));
  const SecretBytes prk = kdf_extract(suite, init_secret, commit_secret);
  return expand_with_label(suite, prk, "joiner", ctx, suite.kdf_size());
}

Result<SecretBytes> derive_welcome_secret(const Suite& suite, ByteView joiner_secret, ByteView psk_secret) {
  const SecretBytes zero = zeros(suite);
  const SecretBytes member = kdf_extract(suite, joiner_secret, psk_secret.empty() ? ByteView(zero) : psk_secret);
  return derive_secret(suite, member, "welcome");
}

Result<EpochSecrets> derive_epoch_secrets(const Suite& suite, ByteView joiner_secret, ByteView psk_secret,
                                          const GroupContext& context) {
  MLS_TRY(Bytes ctx, encode_context(context));
  const SecretBytes zero = zeros(suite);
  const SecretBytes member = kdf_extract(suite, joiner_secret, psk_secret.empty() ? ByteView(zero) : psk_secret);
  MLS_TRY(SecretBytes epoch, expand_with_label(suite, member, "epoch", ctx, suite.kdf_size()));
  MLS_TRY(EpochSecrets out, derive_from_epoch_secret(suite, epoch));
  out.joiner_secret = primitives::to_secret(joiner_secret);
  MLS_TRY(out.welcome_secret, derive_secret(suite, member, "welcome"));
  return out;
}

Result<EpochSecrets> derive_from_epoch_secret(const Suite& suite, ByteView epoch) {
  if (epoch.size() != suite.kdf_size()) return fail(Errc::InvalidInput, "epoch secret size");
  EpochSecrets out;
  MLS_TRY(out.sender_data_secret, derive_secret(suite, epoch, "sender data"));
  MLS_TRY(out.encryption_secret, derive_secret(suite, epoch, "encryption"));
  MLS_TRY(out.exporter_secret, derive_secret(suite, epoch, "exporter"));
  MLS_TRY(out.external_secret, derive_secret(suite, epoch, "external"));
  MLS_TRY(out.confirmation_key, derive_secret(suite, epoch, "confirm"));
  MLS_TRY(out.membership_key, derive_secret(suite, epoch, "membership"));
  MLS_TRY(out.resumption_psk, derive_secret(suite, epoch, "resumption"));
  MLS_TRY(out.epoch_authenticator, derive_secret(suite, epoch, "authentication"));
  MLS_TRY(out.init_secret, derive_secret(suite, epoch, "init"));
  return out;
}

Result<EpochSecrets> advance_key_schedule(const Suite& suite, ByteView init_secret, ByteView commit_secret,
                                          ByteView psk_secret, const GroupContext& context) {
  MLS_TRY(SecretBytes joiner, derive_joiner_secret(suite, init_secret, commit_secret, context));
  return derive_epoch_secrets(suite, joiner, psk_secret, context);
}

Result<AeadKeyNonce> welcome_key_nonce(const Suite& suite, ByteView welcome_secret) {
  AeadKeyNonce out;
  MLS_TRY(out.key, expand_with_label(suite, welcome_secret, "key", {}, suite.aead_key_size()));
  MLS_TRY(out.nonce, expand_with_label(suite, welcome_secret, "nonce", {}, suite.aead_nonce_size()));
  return out;
}

Result<SecretBytes> mls_exporter(const Suite& suite, ByteView exporter_secret, std::string_view label,
                                 ByteView context, std::size_t length) {
  MLS_TRY(SecretBytes derived, derive_secret(suite, exporter_secret, label));
  const Bytes context_hash = suite.hash(context);
  return expand_with_label(suite, derived, "exported", context_hash, length);
}

Result<HpkeKeyPair> external_key_pair(const Suite& suite, ByteView external_secret) {
  return derive_hpke_keypair(suite, external_secret);
}

namespace {
constexpr std::string_view kExternalInitLabel = "MLS 1.0 external init secret";
}

Result<ExternalInitSecret> external_init_send(const Suite& suite, ByteView external_pub, RandomSource& random) {
  auto exported = suite.hpke_send_export(external_pub, {}, primitives::as_bytes(kExternalInitLabel),
                                         suite.kdf_size(), random);
  if (!exported) return std::unexpected(crypto_error(exported.error()));
  return ExternalInitSecret{std::move(exported->enc), std::move(exported->secret)};
}

Result<SecretBytes> external_init_receive(const Suite& suite, ByteView external_priv, ByteView kem_output) {
  auto secret = suite.hpke_receive_export(external_priv, kem_output, {}, primitives::as_bytes(kExternalInitLabel),
                                          suite.kdf_size());
  if (!secret) return std::unexpected(crypto_error(secret.error()));
  return std::move(*secret);
}

Result<SecretBytes> derive_psk_secret(const Suite& suite, std::span<const PskWithSecret> psks) {
  if (psks.size() > 0xffff) return fail(Errc::InvalidPsk, "too many");
  const SecretBytes zero = zeros(suite);
  SecretBytes secret = zero;
  const auto count = static_cast<std::uint16_t>(psks.size());
  for (std::uint16_t i = 0; i < count; ++i) {
    Writer label;
    psks[i].id.encode(label);
    label.u16(i);
    label.u16(count);
    MLS_TRY(Bytes psk_label, label.take());
    const SecretBytes extracted = kdf_extract(suite, zero, psks[i].psk);
    MLS_TRY(SecretBytes input, expand_with_label(suite, extracted, "derived psk", psk_label, suite.kdf_size()));
    secret = kdf_extract(suite, input, secret);
  }
  return secret;
}

Result<Bytes> confirmed_transcript_hash(const Suite& suite, ByteView interim_before,
                                        const AuthenticatedContent& commit) {
  if (commit.content.content_type() != ContentType::commit) return fail(Errc::InvalidInput, "not a commit");
  Writer w(512);
  w.fixed(interim_before);
  w.u16(static_cast<std::uint16_t>(commit.wire_format));
  commit.content.encode(w);
  w.opaque(commit.auth.signature);
  MLS_TRY(Bytes input, w.take());
  return suite.hash(input);
}

Result<Bytes> interim_transcript_hash(const Suite& suite, ByteView confirmed, ByteView confirmation_tag) {
  Writer w(confirmed.size() + confirmation_tag.size() + 4);
  w.fixed(confirmed);
  w.opaque(confirmation_tag);
  MLS_TRY(Bytes input, w.take());
  return suite.hash(input);
}

Bytes confirmation_tag(const Suite& suite, ByteView confirmation_key, ByteView confirmed) {
  return suite.mac(confirmation_key, confirmed);
}

bool verify_confirmation_tag(const Suite& suite, ByteView confirmation_key, ByteView confirmed, ByteView tag) {
  const Bytes expected = suite.mac(confirmation_key, confirmed);
  return primitives::ct_equal(expected, tag);
}

}  // namespace melvok_crypto::mls
