#pragma once
// RFC 9420 structs of members and the ratchet tree: extensions, capabilities, credentials,
// leaf and parent nodes, UpdatePath and KeyPackage. Each has encode(Writer&) and a strict
// static decode(Reader&); decode failures are recorded in the Reader.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "melvok-crypto/mls/codec.hpp"
#include "melvok-crypto/mls/types.hpp"

namespace melvok_crypto::mls {

struct Extension {
  std::uint16_t extension_type = 0;
  Bytes extension_data;

  void encode(Writer& w) const;
  static Extension decode(Reader& r);
  bool operator==(const Extension&) const = default;
};

// Extension extensions<V>: no type may appear twice (a repeated type fails to decode).
struct ExtensionList {
  std::vector<Extension> entries;

  const Extension* find(std::uint16_t type) const noexcept;
  bool has(std::uint16_t type) const noexcept { return find(type) != nullptr; }
  // Adds or replaces the extension of that type.
  void set(Extension extension);

  void encode(Writer& w) const;
  static ExtensionList decode(Reader& r);
  bool operator==(const ExtensionList&) const = default;
};

struct Capabilities {
  std::vector<std::uint16_t> versions;
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> extensions;
  std::vector<std::uint16_t> proposals;
  std::vector<std::uint16_t> credentials;

  void encode(Writer& w) const;
  static Capabilities decode(Reader& r);
  bool operator==(const Capabilities&) const = default;
};

struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;

  void encode(Writer& w) const;
  static Lifetime decode(Reader& r);
  bool operator==(const Lifetime&) const = default;
};

// A basic credential carries `identity`; an x509 credential its DER certificates (decoded and
// kept, never interpreted by the engine). Other credential types fail with UnknownValue.
struct Credential {
  std::uint16_t credential_type = credential_type::basic;
  Bytes identity;
  std::vector<Bytes> certificates;

  static Credential basic(Bytes identity);
  void encode(Writer& w) const;
  static Credential decode(Reader& r);
  bool operator==(const Credential&) const = default;
};

struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource source = LeafNodeSource::key_package;
  Lifetime lifetime;  // source key_package only
  Bytes parent_hash;  // source commit only
  ExtensionList extensions;
  Bytes signature;

  void encode(Writer& w) const;
  // LeafNodeTBS: the fields above the signature, plus group id and leaf index for the
  // update and commit sources.
  void encode_tbs(Writer& w, ByteView group_id, LeafIndex leaf_index) const;
  static LeafNode decode(Reader& r);
  bool operator==(const LeafNode&) const = default;
};

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  std::vector<LeafIndex> unmerged_leaves;  // increasing

  void encode(Writer& w) const;
  static ParentNode decode(Reader& r);
  bool operator==(const ParentNode&) const = default;
};

// Node of the ratchet_tree extension.
struct Node {
  std::variant<LeafNode, ParentNode> value;

  NodeType type() const noexcept { return value.index() == 0 ? NodeType::leaf : NodeType::parent; }
  void encode(Writer& w) const;
  static Node decode(Reader& r);
  bool operator==(const Node&) const = default;
};

struct HPKECiphertext {
  Bytes kem_output;
  Bytes ciphertext;

  void encode(Writer& w) const;
  static HPKECiphertext decode(Reader& r);
  bool operator==(const HPKECiphertext&) const = default;
};

struct UpdatePathNode {
  Bytes encryption_key;
  std::vector<HPKECiphertext> encrypted_path_secret;

  void encode(Writer& w) const;
  static UpdatePathNode decode(Reader& r);
  bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;

  void encode(Writer& w) const;
  static UpdatePath decode(Reader& r);
  bool operator==(const UpdatePath&) const = default;
};

struct KeyPackage {
  std::uint16_t version = kProtocolMls10;
  std::uint16_t cipher_suite = 0;
  Bytes init_key;
  LeafNode leaf_node;
  ExtensionList extensions;
  Bytes signature;

  void encode(Writer& w) const;
  void encode_tbs(Writer& w) const;
  static KeyPackage decode(Reader& r);
  bool operator==(const KeyPackage&) const = default;
};

// Helpers shared by the decoders.
namespace codec_detail {
std::uint16_t read_protocol_version(Reader& r);
template <class T>
void write_list(Writer& w, const std::vector<T>& items) {
  w.vector([&](Writer& inner) {
    for (const auto& item : items) item.encode(inner);
  });
}
template <class T>
std::vector<T> read_list(Reader& r) {
  std::vector<T> out;
  r.vector([&](Reader& inner) { out.push_back(T::decode(inner)); });
  return out;
}
void write_u16_list(Writer& w, const std::vector<std::uint16_t>& items);
std::vector<std::uint16_t> read_u16_list(Reader& r);
void write_u32_list(Writer& w, const std::vector<std::uint32_t>& items);
std::vector<std::uint32_t> read_u32_list(Reader& r);
}  // namespace codec_detail

}  // namespace melvok_crypto::mls
