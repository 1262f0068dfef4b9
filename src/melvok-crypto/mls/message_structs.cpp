#include "melvok-crypto/mls/message_structs.hpp"

namespace melvok_crypto::mls {

void Sender::encode(Writer& w) const {
  w.u8(static_cast<std::uint8_t>(sender_type));
  if (sender_type == SenderType::member || sender_type == SenderType::external) w.u32(index);
}

Sender Sender::decode(Reader& r) {
  Sender s;
  const std::uint8_t type = r.u8();
  if (!r.ok()) return s;
  if (type < 1 || type > 4) {
    r.fail(Errc::UnknownValue, "SenderType");
    return s;
  }
  s.sender_type = static_cast<SenderType>(type);
  if (s.sender_type == SenderType::member || s.sender_type == SenderType::external) s.index = r.u32();
  return s;
}

ContentType content_type_of(const ContentBody& body) noexcept {
  return static_cast<ContentType>(body.index() + 1);
}

ContentType read_content_type(Reader& r) {
  const std::uint8_t type = r.u8();
  if (r.ok() && (type < 1 || type > 3)) {
    r.fail(Errc::UnknownValue, "ContentType");
    return ContentType::application;
  }
  return r.ok() ? static_cast<ContentType>(type) : ContentType::application;
}

void encode_content_body(Writer& w, const ContentBody& body) {
  switch (body.index()) {
    case 0: w.opaque(std::get<Bytes>(body)); break;
    case 1: std::get<Proposal>(body).encode(w); break;
    default: std::get<Commit>(body).encode(w); break;
  }
}

ContentBody decode_content_body(Reader& r, ContentType type) {
  switch (type) {
    case ContentType::application: return r.opaque();
    case ContentType::proposal: return Proposal::decode(r);
    case ContentType::commit: return Commit::decode(r);
  }
  r.fail(Errc::UnknownValue, "ContentType");
  return Bytes{};
}

void FramedContent::encode(Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  sender.encode(w);
  w.opaque(authenticated_data);
  w.u8(static_cast<std::uint8_t>(content_type()));
  encode_content_body(w, body);
}

FramedContent FramedContent::decode(Reader& r) {
  FramedContent c;
  c.group_id = r.opaque();
  c.epoch = r.u64();
  c.sender = Sender::decode(r);
  c.authenticated_data = r.opaque();
  const ContentType type = read_content_type(r);
  if (!r.ok()) return c;
  c.body = decode_content_body(r, type);
  return c;
}

void FramedContentAuthData::encode(Writer& w, ContentType type) const {
  w.opaque(signature);
  if (type == ContentType::commit) w.opaque(confirmation_tag);
}

FramedContentAuthData FramedContentAuthData::decode(Reader& r, ContentType type) {
  FramedContentAuthData a;
  a.signature = r.opaque();
  if (type == ContentType::commit) a.confirmation_tag = r.opaque();
  return a;
}

void PublicMessage::encode(Writer& w) const {
  content.encode(w);
  auth.encode(w, content.content_type());
  if (content.sender.sender_type == SenderType::member) w.opaque(membership_tag);
}

PublicMessage PublicMessage::decode(Reader& r) {
  PublicMessage m;
  m.content = FramedContent::decode(r);
  if (!r.ok()) return m;
  m.auth = FramedContentAuthData::decode(r, m.content.content_type());
  if (m.content.sender.sender_type == SenderType::member) m.membership_tag = r.opaque();
  return m;
}

void PrivateMessage::encode(Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(static_cast<std::uint8_t>(content_type));
  w.opaque(authenticated_data);
  w.opaque(encrypted_sender_data);
  w.opaque(ciphertext);
}

PrivateMessage PrivateMessage::decode(Reader& r) {
  PrivateMessage m;
  m.group_id = r.opaque();
  m.epoch = r.u64();
  m.content_type = read_content_type(r);
  m.authenticated_data = r.opaque();
  m.encrypted_sender_data = r.opaque();
  m.ciphertext = r.opaque();
  return m;
}

void SenderData::encode(Writer& w) const {
  w.u32(leaf_index);
  w.u32(generation);
  w.fixed(reuse_guard);
}

SenderData SenderData::decode(Reader& r) {
  SenderData d;
  d.leaf_index = r.u32();
  d.generation = r.u32();
  d.reuse_guard = r.fixed_array<4>();
  return d;
}

void MLSMessage::encode(Writer& w) const {
  w.u16(kProtocolMls10);
  w.u16(static_cast<std::uint16_t>(wire_format()));
  std::visit([&](const auto& m) { m.encode(w); }, body);
}

MLSMessage MLSMessage::decode(Reader& r) {
  MLSMessage m{Welcome{}};
  codec_detail::read_protocol_version(r);
  const std::uint16_t wire = r.u16();
  if (!r.ok()) return m;
  switch (wire) {
    case 1: m.body = PublicMessage::decode(r); break;
    case 2: m.body = PrivateMessage::decode(r); break;
    case 3: m.body = Welcome::decode(r); break;
    case 4: m.body = GroupInfo::decode(r); break;
    case 5: {
      KeyPackage kp = KeyPackage::decode(r);
      m.body = std::move(kp);
      break;
    }
    default: r.fail(Errc::UnknownValue, "WireFormat");
  }
  return m;
}

namespace {

WireFormat read_wire_format(Reader& r) {
  const std::uint16_t wire = r.u16();
  if (r.ok() && (wire < 1 || wire > 5)) r.fail(Errc::UnknownValue, "WireFormat");
  return r.ok() ? static_cast<WireFormat>(wire) : WireFormat::public_message;
}

}  // namespace

void AuthenticatedContent::encode(Writer& w) const {
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.encode(w);
  auth.encode(w, content.content_type());
}

AuthenticatedContent AuthenticatedContent::decode(Reader& r) {
  AuthenticatedContent a;
  a.wire_format = read_wire_format(r);
  a.content = FramedContent::decode(r);
  if (!r.ok()) return a;
  a.auth = FramedContentAuthData::decode(r, a.content.content_type());
  return a;
}

void encode_framed_content_tbs(Writer& w, WireFormat wire_format, const FramedContent& content,
                               const GroupContext& context) {
  w.u16(kProtocolMls10);
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.encode(w);
  if (content.sender.sender_type == SenderType::member ||
      content.sender.sender_type == SenderType::new_member_commit) {
    context.encode(w);
  }
}

}  // namespace melvok_crypto::mls
