#pragma once
// The key schedule of RFC 9420 section 8: joiner, welcome and epoch secrets and everything
// derived from the epoch secret, pre-shared keys, the exporter, the external key pair, the
// transcript hashes, the confirmation tag and the Welcome's symmetric key.
#include <span>

#include "melvok-crypto/mls/crypto.hpp"
#include "melvok-crypto/mls/message_structs.hpp"

namespace melvok_crypto::mls {

// What one epoch derives (the epoch secret itself is consumed on the way).
struct EpochSecrets {
  SecretBytes joiner_secret;
  SecretBytes welcome_secret;
  SecretBytes sender_data_secret;
  SecretBytes encryption_secret;
  SecretBytes exporter_secret;
  SecretBytes epoch_authenticator;
  SecretBytes external_secret;
  SecretBytes confirmation_key;
  SecretBytes membership_key;
  SecretBytes resumption_psk;
  SecretBytes init_secret;  // the next epoch's init secret
};

// joiner_secret = ExpandWithLabel(Extract(init_secret, commit_secret), "joiner", context, Nh).
Result<SecretBytes> derive_joiner_secret(const Suite& suite, ByteView init_secret, ByteView commit_secret,
                                         const GroupContext& context);
// The rest of the epoch from the joiner secret and the PSK secret (empty: Nh zeros).
Result<EpochSecrets> derive_epoch_secrets(const Suite& suite, ByteView joiner_secret, ByteView psk_secret,
                                          const GroupContext& context);
// The secrets of a group's first epoch, whose epoch secret is a fresh random value (joiner
// and welcome secrets stay empty).
Result<EpochSecrets> derive_from_epoch_secret(const Suite& suite, ByteView epoch_secret);
// Both steps: from the previous epoch's init secret to the new epoch.
Result<EpochSecrets> advance_key_schedule(const Suite& suite, ByteView init_secret, ByteView commit_secret,
                                          ByteView psk_secret, const GroupContext& context);
// welcome_secret = DeriveSecret(Extract(joiner_secret, psk_secret), "welcome").
Result<SecretBytes> derive_welcome_secret(const Suite& suite, ByteView joiner_secret, ByteView psk_secret);

struct AeadKeyNonce {
  SecretBytes key;
  SecretBytes nonce;
};
// welcome_key and welcome_nonce, which seal the GroupInfo of a Welcome.
Result<AeadKeyNonce> welcome_key_nonce(const Suite& suite, ByteView welcome_secret);

// MLS-Exporter(label, context, length).
Result<SecretBytes> mls_exporter(const Suite& suite, ByteView exporter_secret, std::string_view label,
                                 ByteView context, std::size_t length);
// external_priv, external_pub = KEM.DeriveKeyPair(external_secret).
Result<HpkeKeyPair> external_key_pair(const Suite& suite, ByteView external_secret);
// The init secret an external joiner sends (kem_output) and the one members recover from it.
struct ExternalInitSecret {
  Bytes kem_output;
  SecretBytes init_secret;
};
Result<ExternalInitSecret> external_init_send(const Suite& suite, ByteView external_pub, RandomSource& random);
Result<SecretBytes> external_init_receive(const Suite& suite, ByteView external_priv, ByteView kem_output);

// One pre-shared key and its identifier.
struct PskWithSecret {
  PreSharedKeyID id;
  SecretBytes psk;
};
// psk_secret chained over the PSKs in order (Nh zeros for none).
Result<SecretBytes> derive_psk_secret(const Suite& suite, std::span<const PskWithSecret> psks);

// confirmed = Hash(interim_before || ConfirmedTranscriptHashInput(wire_format, content, signature)).
Result<Bytes> confirmed_transcript_hash(const Suite& suite, ByteView interim_before,
                                        const AuthenticatedContent& commit);
// interim = Hash(confirmed || InterimTranscriptHashInput(confirmation_tag)).
Result<Bytes> interim_transcript_hash(const Suite& suite, ByteView confirmed, ByteView confirmation_tag);
// MAC(confirmation_key, confirmed_transcript_hash), and its constant-time check.
Bytes confirmation_tag(const Suite& suite, ByteView confirmation_key, ByteView confirmed);
bool verify_confirmation_tag(const Suite& suite, ByteView confirmation_key, ByteView confirmed, ByteView tag);

}  // namespace melvok_crypto::mls
