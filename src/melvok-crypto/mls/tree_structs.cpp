#include "melvok-crypto/mls/tree_structs.hpp"

#include <algorithm>

namespace melvok_crypto::mls {

namespace codec_detail {

std::uint16_t read_protocol_version(Reader& r) {
  const std::uint16_t v = r.u16();
  if (r.ok() && v != kProtocolMls10) r.fail(Errc::UnknownValue, "ProtocolVersion");
  return v;
}

void write_u16_list(Writer& w, const std::vector<std::uint16_t>& items) {
  w.vector([&](Writer& inner) {
    for (auto v : items) inner.u16(v);
  });
}

std::vector<std::uint16_t> read_u16_list(Reader& r) {
  std::vector<std::uint16_t> out;
  r.vector([&](Reader& inner) { out.push_back(inner.u16()); });
  return out;
}

void write_u32_list(Writer& w, const std::vector<std::uint32_t>& items) {
  w.vector([&](Writer& inner) {
    for (auto v : items) inner.u32(v);
  });
}

std::vector<std::uint32_t> read_u32_list(Reader& r) {
  std::vector<std::uint32_t> out;
  r.vector([&](Reader& inner) { out.push_back(inner.u32()); });
  return out;
}

}  // namespace codec_detail

using namespace codec_detail;

void Extension::encode(Writer& w) const {
  w.u16(extension_type);
  w.opaque(extension_data);
}

Extension Extension::decode(Reader& r) {
  Extension e;
  e.extension_type = r.u16();
  e.extension_data = r.opaque();
  return e;
}

const Extension* ExtensionList::find(std::uint16_t type) const noexcept {
  for (const auto& e : entries) {
    if (e.extension_type == type) return &e;
  }
  return nullptr;
}

void ExtensionList::set(Extension extension) {
  for (auto& e : entries) {
    if (e.extension_type == extension.extension_type) {
      e = std::move(extension);
      return;
    }
  }
  entries.push_back(std::move(extension));
}

void ExtensionList::encode(Writer& w) const { write_list(w, entries); }

ExtensionList ExtensionList::decode(Reader& r) {
  ExtensionList list;
  list.entries = read_list<Extension>(r);
  if (r.ok() && list.entries.size() > 1) {
    std::vector<std::uint16_t> types;
    types.reserve(list.entries.size());
    for (const auto& e : list.entries) types.push_back(e.extension_type);
    std::sort(types.begin(), types.end());
    if (std::adjacent_find(types.begin(), types.end()) != types.end()) r.fail(Errc::DecodingError, "duplicate extension");
  }
  return list;
}

void Capabilities::encode(Writer& w) const {
  write_u16_list(w, versions);
  write_u16_list(w, cipher_suites);
  write_u16_list(w, extensions);
  write_u16_list(w, proposals);
  write_u16_list(w, credentials);
}

Capabilities Capabilities::decode(Reader& r) {
  Capabilities c;
  c.versions = read_u16_list(r);
  c.cipher_suites = read_u16_list(r);
  c.extensions = read_u16_list(r);
  c.proposals = read_u16_list(r);
  c.credentials = read_u16_list(r);
  return c;
}

void Lifetime::encode(Writer& w) const {
  w.u64(not_before);
  w.u64(not_after);
}

Lifetime Lifetime::decode(Reader& r) {
  Lifetime l;
  l.not_before = r.u64();
  l.not_after = r.u64();
  return l;
}

Credential Credential::basic(Bytes identity) {
  Credential c;
  c.credential_type = credential_type::basic;
  c.identity = std::move(identity);
  return c;
}

void Credential::encode(Writer& w) const {
  w.u16(credential_type);
  if (credential_type == credential_type::basic) {
    w.opaque(identity);
  } else if (credential_type == credential_type::x509) {
    w.vector([&](Writer& inner) {
      for (const auto& cert : certificates) inner.opaque(cert);
    });
  } else {
    w.fail(Errc::EncodingError, "credential type");
  }
}

Credential Credential::decode(Reader& r) {
  Credential c;
  c.credential_type = r.u16();
  if (!r.ok()) return c;
  if (c.credential_type == credential_type::basic) {
    c.identity = r.opaque();
  } else if (c.credential_type == credential_type::x509) {
    r.vector([&](Reader& inner) { c.certificates.push_back(inner.opaque()); });
  } else {
    r.fail(Errc::UnknownValue, "CredentialType");
  }
  return c;
}

namespace {

void encode_leaf_body(Writer& w, const LeafNode& n) {
  w.opaque(n.encryption_key);
  w.opaque(n.signature_key);
  n.credential.encode(w);
  n.capabilities.encode(w);
  w.u8(static_cast<std::uint8_t>(n.source));
  switch (n.source) {
    case LeafNodeSource::key_package: n.lifetime.encode(w); break;
    case LeafNodeSource::update: break;
    case LeafNodeSource::commit: w.opaque(n.parent_hash); break;
    default: w.fail(Errc::EncodingError, "leaf node source");
  }
  n.extensions.encode(w);
}

}  // namespace

void LeafNode::encode(Writer& w) const {
  encode_leaf_body(w, *this);
  w.opaque(signature);
}

void LeafNode::encode_tbs(Writer& w, ByteView group_id, LeafIndex leaf_index) const {
  encode_leaf_body(w, *this);
  if (source == LeafNodeSource::update || source == LeafNodeSource::commit) {
    w.opaque(group_id);
    w.u32(leaf_index);
  }
}

LeafNode LeafNode::decode(Reader& r) {
  LeafNode n;
  n.encryption_key = r.opaque();
  n.signature_key = r.opaque();
  n.credential = Credential::decode(r);
  n.capabilities = Capabilities::decode(r);
  const std::uint8_t source = r.u8();
  if (!r.ok()) return n;
  switch (source) {
    case 1:
      n.source = LeafNodeSource::key_package;
      n.lifetime = Lifetime::decode(r);
      break;
    case 2: n.source = LeafNodeSource::update; break;
    case 3:
      n.source = LeafNodeSource::commit;
      n.parent_hash = r.opaque();
      break;
    default: r.fail(Errc::UnknownValue, "LeafNodeSource"); return n;
  }
  n.extensions = ExtensionList::decode(r);
  n.signature = r.opaque();
  return n;
}

void ParentNode::encode(Writer& w) const {
  w.opaque(encryption_key);
  w.opaque(parent_hash);
  write_u32_list(w, unmerged_leaves);
}

ParentNode ParentNode::decode(Reader& r) {
  ParentNode p;
  p.encryption_key = r.opaque();
  p.parent_hash = r.opaque();
  p.unmerged_leaves = read_u32_list(r);
  return p;
}

void Node::encode(Writer& w) const {
  if (const auto* leaf = std::get_if<LeafNode>(&value)) {
    w.u8(static_cast<std::uint8_t>(NodeType::leaf));
    leaf->encode(w);
  } else {
    w.u8(static_cast<std::uint8_t>(NodeType::parent));
    std::get<ParentNode>(value).encode(w);
  }
}

Node Node::decode(Reader& r) {
  const std::uint8_t type = r.u8();
  if (!r.ok()) return Node{ParentNode{}};
  if (type == 1) return Node{LeafNode::decode(r)};
  if (type == 2) return Node{ParentNode::decode(r)};
  r.fail(Errc::UnknownValue, "NodeType");
  return Node{ParentNode{}};
}

void HPKECiphertext::encode(Writer& w) const {
  w.opaque(kem_output);
  w.opaque(ciphertext);
}

HPKECiphertext HPKECiphertext::decode(Reader& r) {
  HPKECiphertext c;
  c.kem_output = r.opaque();
  c.ciphertext = r.opaque();
  return c;
}

void UpdatePathNode::encode(Writer& w) const {
  w.opaque(encryption_key);
  write_list(w, encrypted_path_secret);
}

UpdatePathNode UpdatePathNode::decode(Reader& r) {
  UpdatePathNode n;
  n.encryption_key = r.opaque();
  n.encrypted_path_secret = read_list<HPKECiphertext>(r);
  return n;
}

void UpdatePath::encode(Writer& w) const {
  leaf_node.encode(w);
  write_list(w, nodes);
}

UpdatePath UpdatePath::decode(Reader& r) {
  UpdatePath p;
  p.leaf_node = LeafNode::decode(r);
  p.nodes = read_list<UpdatePathNode>(r);
  return p;
}

void KeyPackage::encode_tbs(Writer& w) const {
  w.u16(version);
  w.u16(cipher_suite);
  w.opaque(init_key);
  leaf_node.encode(w);
  extensions.encode(w);
}

void KeyPackage::encode(Writer& w) const {
  encode_tbs(w);
  w.opaque(signature);
}

KeyPackage KeyPackage::decode(Reader& r) {
  KeyPackage k;
  k.version = read_protocol_version(r);
  k.cipher_suite = r.u16();
  k.init_key = r.opaque();
  k.leaf_node = LeafNode::decode(r);
  k.extensions = ExtensionList::decode(r);
  k.signature = r.opaque();
  return k;
}

}  // namespace melvok_crypto::mls
