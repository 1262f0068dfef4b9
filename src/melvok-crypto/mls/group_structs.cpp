#include "melvok-crypto/mls/group_structs.hpp"

namespace melvok_crypto::mls {

using namespace codec_detail;

void GroupContext::encode(Writer& w) const {
  w.u16(version);
  w.u16(cipher_suite);
  w.opaque(group_id);
  w.u64(epoch);
  w.opaque(tree_hash);
  w.opaque(confirmed_transcript_hash);
  extensions.encode(w);
}

GroupContext GroupContext::decode(Reader& r) {
  GroupContext c;
  c.version = read_protocol_version(r);
  c.cipher_suite = r.u16();
  c.group_id = r.opaque();
  c.epoch = r.u64();
  c.tree_hash = r.opaque();
  c.confirmed_transcript_hash = r.opaque();
  c.extensions = ExtensionList::decode(r);
  return c;
}

void RequiredCapabilities::encode(Writer& w) const {
  write_u16_list(w, extension_types);
  write_u16_list(w, proposal_types);
  write_u16_list(w, credential_types);
}

RequiredCapabilities RequiredCapabilities::decode(Reader& r) {
  RequiredCapabilities c;
  c.extension_types = read_u16_list(r);
  c.proposal_types = read_u16_list(r);
  c.credential_types = read_u16_list(r);
  return c;
}

void ExternalSender::encode(Writer& w) const {
  w.opaque(signature_key);
  credential.encode(w);
}

ExternalSender ExternalSender::decode(Reader& r) {
  ExternalSender s;
  s.signature_key = r.opaque();
  s.credential = Credential::decode(r);
  return s;
}

void PreSharedKeyID::encode(Writer& w) const {
  w.u8(static_cast<std::uint8_t>(psktype));
  if (psktype == PskType::external) {
    w.opaque(psk_id);
  } else if (psktype == PskType::resumption) {
    w.u8(static_cast<std::uint8_t>(usage));
    w.opaque(psk_group_id);
    w.u64(psk_epoch);
  } else {
    w.fail(Errc::EncodingError, "psk type");
  }
  w.opaque(psk_nonce);
}

PreSharedKeyID PreSharedKeyID::decode(Reader& r) {
  PreSharedKeyID id;
  const std::uint8_t type = r.u8();
  if (!r.ok()) return id;
  if (type == 1) {
    id.psktype = PskType::external;
    id.psk_id = r.opaque();
  } else if (type == 2) {
    id.psktype = PskType::resumption;
    const std::uint8_t usage = r.u8();
    if (r.ok() && (usage < 1 || usage > 3)) {
      r.fail(Errc::UnknownValue, "ResumptionPSKUsage");
      return id;
    }
    id.usage = static_cast<ResumptionPskUsage>(usage);
    id.psk_group_id = r.opaque();
    id.psk_epoch = r.u64();
  } else {
    r.fail(Errc::UnknownValue, "PSKType");
    return id;
  }
  id.psk_nonce = r.opaque();
  return id;
}

void ReInit::encode(Writer& w) const {
  w.opaque(group_id);
  w.u16(version);
  w.u16(cipher_suite);
  extensions.encode(w);
}

ReInit ReInit::decode(Reader& r) {
  ReInit p;
  p.group_id = r.opaque();
  p.version = r.u16();
  p.cipher_suite = r.u16();
  p.extensions = ExtensionList::decode(r);
  return p;
}

void Proposal::encode(Writer& w) const {
  w.u16(type());
  std::visit([&](const auto& p) { p.encode(w); }, body);
}

Proposal Proposal::decode(Reader& r) {
  const std::uint16_t type = r.u16();
  Proposal p{Remove{}};
  if (!r.ok()) return p;
  switch (type) {
    case proposal_type::add: p.body = Add::decode(r); break;
    case proposal_type::update: p.body = Update::decode(r); break;
    case proposal_type::remove: p.body = Remove::decode(r); break;
    case proposal_type::psk: p.body = PreSharedKey::decode(r); break;
    case proposal_type::reinit: p.body = ReInit::decode(r); break;
    case proposal_type::external_init: p.body = ExternalInit::decode(r); break;
    case proposal_type::group_context_extensions: p.body = GroupContextExtensions::decode(r); break;
    default: r.fail(Errc::UnknownValue, "ProposalType");
  }
  return p;
}

void ProposalOrRef::encode(Writer& w) const {
  if (const auto* p = std::get_if<Proposal>(&value)) {
    w.u8(static_cast<std::uint8_t>(ProposalOrRefType::proposal));
    p->encode(w);
  } else {
    w.u8(static_cast<std::uint8_t>(ProposalOrRefType::reference));
    w.opaque(std::get<Bytes>(value));
  }
}

ProposalOrRef ProposalOrRef::decode(Reader& r) {
  const std::uint8_t type = r.u8();
  if (!r.ok()) return ProposalOrRef{Bytes{}};
  if (type == 1) return ProposalOrRef{Proposal::decode(r)};
  if (type == 2) return ProposalOrRef{r.opaque()};
  r.fail(Errc::UnknownValue, "ProposalOrRefType");
  return ProposalOrRef{Bytes{}};
}

void Commit::encode(Writer& w) const {
  write_list(w, proposals);
  w.presence(path.has_value());
  if (path) path->encode(w);
}

Commit Commit::decode(Reader& r) {
  Commit c;
  c.proposals = read_list<ProposalOrRef>(r);
  if (r.presence()) c.path = UpdatePath::decode(r);
  return c;
}

void GroupInfo::encode_tbs(Writer& w) const {
  group_context.encode(w);
  extensions.encode(w);
  w.opaque(confirmation_tag);
  w.u32(signer);
}

void GroupInfo::encode(Writer& w) const {
  encode_tbs(w);
  w.opaque(signature);
}

GroupInfo GroupInfo::decode(Reader& r) {
  GroupInfo g;
  g.group_context = GroupContext::decode(r);
  g.extensions = ExtensionList::decode(r);
  g.confirmation_tag = r.opaque();
  g.signer = r.u32();
  g.signature = r.opaque();
  return g;
}

void GroupSecrets::encode(Writer& w) const {
  w.opaque(joiner_secret);
  w.presence(path_secret.has_value());
  if (path_secret) w.opaque(*path_secret);
  write_list(w, psks);
}

GroupSecrets GroupSecrets::decode(Reader& r) {
  GroupSecrets s;
  s.joiner_secret = r.secret_opaque();
  if (r.presence()) s.path_secret = r.secret_opaque();
  s.psks = read_list<PreSharedKeyID>(r);
  return s;
}

void EncryptedGroupSecrets::encode(Writer& w) const {
  w.opaque(new_member);
  encrypted_group_secrets.encode(w);
}

EncryptedGroupSecrets EncryptedGroupSecrets::decode(Reader& r) {
  EncryptedGroupSecrets e;
  e.new_member = r.opaque();
  e.encrypted_group_secrets = HPKECiphertext::decode(r);
  return e;
}

void Welcome::encode(Writer& w) const {
  w.u16(cipher_suite);
  write_list(w, secrets);
  w.opaque(encrypted_group_info);
}

Welcome Welcome::decode(Reader& r) {
  Welcome m;
  m.cipher_suite = r.u16();
  m.secrets = read_list<EncryptedGroupSecrets>(r);
  m.encrypted_group_info = r.opaque();
  return m;
}

}  // namespace melvok_crypto::mls
