#include "melvok-crypto/mls/framing.hpp"

#include <algorithm>

#include "melvok-crypto/mls/ratchet_tree.hpp"

namespace melvok_crypto::mls {

namespace {

Result<Bytes> framed_content_tbs(WireFormat wire_format, const FramedContent& content, const GroupContext& context) {
  Writer w(512);
  encode_framed_content_tbs(w, wire_format, content, context);
  return w.take();
}

}  // namespace

Result<Bytes> sign_framed_content(const Suite& suite, ByteView signature_private_key, WireFormat wire_format,
                                  const FramedContent& content, const GroupContext& context) {
  MLS_TRY(Bytes tbs, framed_content_tbs(wire_format, content, context));
  return sign_with_label(suite, signature_private_key, "FramedContentTBS", tbs);
}

Status verify_framed_content(const Suite& suite, ByteView signature_public_key, const AuthenticatedContent& content,
                             const GroupContext& context) {
  MLS_TRY(Bytes tbs, framed_content_tbs(content.wire_format, content.content, context));
  if (!verify_with_label(suite, signature_public_key, "FramedContentTBS", tbs, content.auth.signature)) {
    return fail(Errc::InvalidSignature, "framed content");
  }
  return {};
}

Result<AuthenticatedContent> sign_content(const Suite& suite, ByteView signature_private_key, WireFormat wire_format,
                                          FramedContent content, const GroupContext& context) {
  AuthenticatedContent out;
  out.wire_format = wire_format;
  MLS_TRY(out.auth.signature, sign_framed_content(suite, signature_private_key, wire_format, content, context));
  out.content = std::move(content);
  return out;
}

Result<Bytes> membership_tag(const Suite& suite, ByteView membership_key, const AuthenticatedContent& content,
                             const GroupContext& context) {
  Writer w(512);
  encode_framed_content_tbs(w, content.wire_format, content.content, context);
  content.auth.encode(w, content.content.content_type());
  MLS_TRY(Bytes tbm, w.take());
  return suite.mac(membership_key, tbm);
}

Result<PublicMessage> protect_public(const Suite& suite, const AuthenticatedContent& content,
                                     const GroupContext& context, ByteView membership_key) {
  if (content.wire_format != WireFormat::public_message) return fail(Errc::WrongWireFormat, "signed for another wire format");
  if (content.content.content_type() == ContentType::application) {
    return fail(Errc::WrongWireFormat, "application data must be a PrivateMessage");
  }
  PublicMessage out;
  out.content = content.content;
  out.auth = content.auth;
  if (content.content.sender.sender_type == SenderType::member) {
    MLS_TRY(out.membership_tag, membership_tag(suite, membership_key, content, context));
  }
  return out;
}

Result<AuthenticatedContent> unprotect_public(const Suite& suite, const PublicMessage& message,
                                              const GroupContext& context, ByteView membership_key) {
  if (message.content.content_type() == ContentType::application) {
    return fail(Errc::WrongWireFormat, "application data in a PublicMessage");
  }
  AuthenticatedContent out;
  out.wire_format = WireFormat::public_message;
  out.content = message.content;
  out.auth = message.auth;
  if (message.content.sender.sender_type == SenderType::member) {
    MLS_TRY(Bytes expected, membership_tag(suite, membership_key, out, context));
    if (!primitives::ct_equal(expected, message.membership_tag)) return fail(Errc::InvalidMembershipTag);
  }
  return out;
}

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

Result<PrivateMessage> protect_private(const Suite& suite, const AuthenticatedContent& content,
                                       const PrivateProtection& protection, RandomSource& random) {
  if (content.wire_format != WireFormat::private_message) {
    return fail(Errc::WrongWireFormat, "signed for another wire format");
  }
  if (content.content.sender.sender_type != SenderType::member) {
    return fail(Errc::InvalidSender, "only members send PrivateMessages");
  }
  if (protection.secret_tree == nullptr) return fail(Errc::InvalidInput, "no secret tree");
  const ContentType type = content.content.content_type();

  // PrivateMessageContent: body, auth, zero padding (in a buffer that wipes itself).
  Writer plain(512);
  encode_content_body(plain, content.content.body);
  content.auth.encode(plain, type);
  MLS_TRY(Bytes raw, plain.take());
  SecretBytes plaintext(raw.begin(), raw.end());
  primitives::secure_zero(raw);
  if (protection.padding_block > 1) {
    const std::size_t rem = plaintext.size() % protection.padding_block;
    if (rem != 0) plaintext.resize(plaintext.size() + protection.padding_block - rem, 0);
  }

  PrivateMessage out;
  out.group_id = content.content.group_id;
  out.epoch = content.content.epoch;
  out.content_type = type;
  out.authenticated_data = content.content.authenticated_data;

  const LeafIndex leaf = content.content.sender.index;
  MLS_TRY(RatchetKey key, protection.secret_tree->next_key(leaf, ratchet_for(type)));
  SenderData sender_data;
  sender_data.leaf_index = leaf;
  sender_data.generation = key.generation;
  if (auto ok = random.fill(sender_data.reuse_guard); !ok) return std::unexpected(crypto_error(ok.error()));
  apply_reuse_guard(key.nonce, sender_data.reuse_guard);

  auto sealed = suite.aead_seal(key.key, key.nonce, content_aad(out), plaintext);
  if (!sealed) return std::unexpected(crypto_error(sealed.error()));
  out.ciphertext = std::move(*sealed);

  MLS_TRY(RatchetKey sd, sender_data_key_nonce(suite, protection.sender_data_secret, out.ciphertext));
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

Result<OpenedPrivate> open_private(const Suite& suite, const PrivateMessage& message,
                                   const PrivateProtection& protection, const SenderDataCheck& check) {
  if (protection.secret_tree == nullptr) return fail(Errc::InvalidInput, "no secret tree");
  MLS_TRY(SenderData sender, open_sender_data(suite, message, protection.sender_data_secret));
  if (check) MLS_CHECK(check(sender));

  SecretTree& tree = *protection.secret_tree;
  const RatchetKind kind = ratchet_for(message.content_type);
  MLS_TRY(SecretTree::PreparedKey prepared,
          protection.settings ? tree.prepare_key(sender.leaf_index, kind, sender.generation, *protection.settings)
                              : tree.prepare_key(sender.leaf_index, kind, sender.generation));
  SecretBytes nonce = prepared.key.nonce;
  apply_reuse_guard(nonce, sender.reuse_guard);
  auto opened = suite.aead_open(prepared.key.key, nonce, content_aad(message), message.ciphertext);
  if (!opened) return fail(Errc::DecryptionFailed, "content");
  const SecretBytes plaintext(opened->begin(), opened->end());
  primitives::secure_zero(*opened);

  Reader r(plaintext);
  OpenedPrivate out;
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
  out.sender_data = sender;
  out.key = std::move(prepared);
  return out;
}

Result<Unprotected> unprotect_private(const Suite& suite, const PrivateMessage& message,
                                      const PrivateProtection& protection, const RatchetTree* tree) {
  auto member = [tree](const SenderData& sender) -> Status {
    if (tree != nullptr && tree->leaf(sender.leaf_index) == nullptr) {
      return fail(Errc::InvalidSender, "sender is not a member");
    }
    return {};
  };
  MLS_TRY(OpenedPrivate opened, open_private(suite, message, protection, member));
  protection.secret_tree->commit_key(std::move(opened.key));
  Unprotected out;
  out.content = std::move(opened.content);
  out.generation = opened.sender_data.generation;
  return out;
}

}  // namespace melvok_crypto::mls
