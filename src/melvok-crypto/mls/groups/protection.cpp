#include "melvok-crypto/mls/groups/protection.hpp"

#include <algorithm>

namespace melvok_crypto::mls {

namespace {

Bytes sender_data_aad(const PrivateMessage& m) {
  Writer w(m.group_id.size() + 16);
  w.opaque(m.group_id);
  w.u64(m.epoch);
  w.u8(static_cast<std::uint8_t>(m.content_type));
  return w.bytes();
}

Bytes content_aad(const PrivateMessage& m) {
  Writer w(m.group_id.size() + m.authenticated_data.size() + 24);
  w.opaque(m.group_id);
  w.u64(m.epoch);
  w.u8(static_cast<std::uint8_t>(m.content_type));
  w.opaque(m.authenticated_data);
  return w.bytes();
}

void apply_reuse_guard(SecretBytes& nonce, const std::array<std::uint8_t, 4>& guard) {
  for (std::size_t i = 0; i < 4 && i < nonce.size(); ++i) nonce[i] ^= guard[i];
}

}  // namespace

Result<PrivateMessage> seal_private(const Suite& suite, const AuthenticatedContent& content, PrivateKeys keys,
                                    RandomSource& random) {
  if (content.wire_format != WireFormat::private_message) {
    return fail(Errc::WrongWireFormat, "signed for another wire format");
  }
  if (content.content.sender.sender_type != SenderType::member) {
    return fail(Errc::InvalidSender, "only members send PrivateMessages");
  }
  if (keys.secret_tree == nullptr) return fail(Errc::InvalidInput, "no secret tree");
  const ContentType type = content.content.content_type();

  Writer plain(512);
  encode_content_body(plain, content.content.body);
  content.auth.encode(plain, type);
  MLS_TRY(Bytes raw, plain.take());
  SecretBytes plaintext(raw.begin(), raw.end());
  primitives::secure_zero(raw);
  if (keys.padding_block > 1) {
    const std::size_t rem = plaintext.size() % keys.padding_block;
    if (rem != 0) plaintext.resize(plaintext.size() + keys.padding_block - rem, 0);
  }

  PrivateMessage out;
  out.group_id = content.content.group_id;
  out.epoch = content.content.epoch;
  out.content_type = type;
  out.authenticated_data = content.content.authenticated_data;

  const LeafIndex leaf = content.content.sender.index;
  MLS_TRY(RatchetKey key, keys.secret_tree->next_key(leaf, ratchet_for(type), keys.settings));
  SenderData sender_data;
  sender_data.leaf_index = leaf;
  sender_data.generation = key.generation;
  if (auto ok = random.fill(sender_data.reuse_guard); !ok) return std::unexpected(crypto_error(ok.error()));
  apply_reuse_guard(key.nonce, sender_data.reuse_guard);

  auto sealed = suite.aead_seal(key.key, key.nonce, content_aad(out), plaintext);
  if (!sealed) return std::unexpected(crypto_error(sealed.error()));
  out.ciphertext = std::move(*sealed);

  MLS_TRY(RatchetKey sd, sender_data_key_nonce(suite, keys.sender_data_secret, out.ciphertext));
  Writer sdw(12);
  sender_data.encode(sdw);
  auto sealed_sd = suite.aead_seal(sd.key, sd.nonce, sender_data_aad(out), sdw.bytes());
  if (!sealed_sd) return std::unexpected(crypto_error(sealed_sd.error()));
  out.encrypted_sender_data = std::move(*sealed_sd);
  return out;
}

Result<SenderData> open_sender_data(const Suite& suite, const PrivateMessage& message, ByteView sender_data_secret) {
  MLS_TRY(RatchetKey sd, sender_data_key_nonce(suite, sender_data_secret, message.ciphertext));
  auto plain = suite.aead_open(sd.key, sd.nonce, sender_data_aad(message), message.encrypted_sender_data);
  if (!plain) return fail(Errc::DecryptionFailed, "sender data");
  return decode<SenderData>(*plain);
}

Result<OpenedPrivate> open_private(const Suite& suite, const PrivateMessage& message, const SenderData& sender,
                                   PrivateKeys keys) {
  if (keys.secret_tree == nullptr) return fail(Errc::InvalidInput, "no secret tree");
  MLS_TRY(SecretTreeState::PreparedKey prepared,
          keys.secret_tree->prepare_key(sender.leaf_index, ratchet_for(message.content_type), sender.generation,
                                        keys.settings));
  SecretBytes nonce = prepared.key.nonce;
  apply_reuse_guard(nonce, sender.reuse_guard);
  auto opened = suite.aead_open(prepared.key.key, nonce, content_aad(message), message.ciphertext);
  if (!opened) return fail(Errc::DecryptionFailed, "content");
  const SecretBytes plaintext(opened->begin(), opened->end());
  primitives::secure_zero(*opened);

  Reader r(plaintext);
  OpenedPrivate out;
  out.key = std::move(prepared);
  AuthenticatedContent& ac = out.content;
  ac.wire_format = WireFormat::private_message;
  ac.content.group_id = message.group_id;
  ac.content.epoch = message.epoch;
  ac.content.sender = Sender::member(sender.leaf_index);
  ac.content.authenticated_data = message.authenticated_data;
  ac.content.body = decode_content_body(r, message.content_type);
  ac.auth = FramedContentAuthData::decode(r, message.content_type);
  if (!r.ok()) return std::unexpected(r.error());
  const ByteView padding = r.rest();
  if (!std::all_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b == 0; })) {
    return fail(Errc::InvalidPadding);
  }
  return out;
}

}  // namespace melvok_crypto::mls
