#pragma once
// RFC 9420 structs of a group's state and its evolution: GroupContext, the proposals,
// Commit, GroupInfo, GroupSecrets and Welcome, plus the standard extension bodies.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "melvok-crypto/mls/tree_structs.hpp"

namespace melvok_crypto::mls {

struct GroupContext {
  std::uint16_t version = kProtocolMls10;
  std::uint16_t cipher_suite = 0;
  Bytes group_id;
  std::uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  ExtensionList extensions;

  void encode(Writer& w) const;
  static GroupContext decode(Reader& r);
  bool operator==(const GroupContext&) const = default;
};

// Body of the required_capabilities extension.
struct RequiredCapabilities {
  std::vector<std::uint16_t> extension_types;
  std::vector<std::uint16_t> proposal_types;
  std::vector<std::uint16_t> credential_types;

  void encode(Writer& w) const;
  static RequiredCapabilities decode(Reader& r);
  bool operator==(const RequiredCapabilities&) const = default;
};

// One entry of the external_senders extension (whose body is ExternalSender list<V>).
struct ExternalSender {
  Bytes signature_key;
  Credential credential;

  void encode(Writer& w) const;
  static ExternalSender decode(Reader& r);
  bool operator==(const ExternalSender&) const = default;
};

struct PreSharedKeyID {
  PskType psktype = PskType::external;
  Bytes psk_id;                                             // external
  ResumptionPskUsage usage = ResumptionPskUsage::application;  // resumption
  Bytes psk_group_id;                                       // resumption
  std::uint64_t psk_epoch = 0;                              // resumption
  Bytes psk_nonce;

  void encode(Writer& w) const;
  static PreSharedKeyID decode(Reader& r);
  bool operator==(const PreSharedKeyID&) const = default;
};

struct Add {
  KeyPackage key_package;
  void encode(Writer& w) const { key_package.encode(w); }
  static Add decode(Reader& r) { return Add{KeyPackage::decode(r)}; }
  bool operator==(const Add&) const = default;
};

struct Update {
  LeafNode leaf_node;
  void encode(Writer& w) const { leaf_node.encode(w); }
  static Update decode(Reader& r) { return Update{LeafNode::decode(r)}; }
  bool operator==(const Update&) const = default;
};

struct Remove {
  LeafIndex removed = 0;
  void encode(Writer& w) const { w.u32(removed); }
  static Remove decode(Reader& r) { return Remove{r.u32()}; }
  bool operator==(const Remove&) const = default;
};

struct PreSharedKey {
  PreSharedKeyID psk;
  void encode(Writer& w) const { psk.encode(w); }
  static PreSharedKey decode(Reader& r) { return PreSharedKey{PreSharedKeyID::decode(r)}; }
  bool operator==(const PreSharedKey&) const = default;
};

// The version is kept as sent: a ReInit may name a later protocol version.
struct ReInit {
  Bytes group_id;
  std::uint16_t version = kProtocolMls10;
  std::uint16_t cipher_suite = 0;
  ExtensionList extensions;

  void encode(Writer& w) const;
  static ReInit decode(Reader& r);
  bool operator==(const ReInit&) const = default;
};

struct ExternalInit {
  Bytes kem_output;
  void encode(Writer& w) const { w.opaque(kem_output); }
  static ExternalInit decode(Reader& r) { return ExternalInit{r.opaque()}; }
  bool operator==(const ExternalInit&) const = default;
};

struct GroupContextExtensions {
  ExtensionList extensions;
  void encode(Writer& w) const { extensions.encode(w); }
  static GroupContextExtensions decode(Reader& r) { return GroupContextExtensions{ExtensionList::decode(r)}; }
  bool operator==(const GroupContextExtensions&) const = default;
};

// A proposal of a type this engine does not know fails to decode with UnknownValue.
struct Proposal {
  std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions> body;

  std::uint16_t type() const noexcept { return static_cast<std::uint16_t>(body.index() + 1); }
  void encode(Writer& w) const;
  static Proposal decode(Reader& r);
  bool operator==(const Proposal&) const = default;
};

struct ProposalOrRef {
  std::variant<Proposal, Bytes> value;  // by value, or a ProposalRef

  bool is_reference() const noexcept { return value.index() == 1; }
  void encode(Writer& w) const;
  static ProposalOrRef decode(Reader& r);
  bool operator==(const ProposalOrRef&) const = default;
};

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;

  void encode(Writer& w) const;
  static Commit decode(Reader& r);
  bool operator==(const Commit&) const = default;
};

struct GroupInfo {
  GroupContext group_context;
  ExtensionList extensions;
  Bytes confirmation_tag;
  LeafIndex signer = 0;
  Bytes signature;

  void encode(Writer& w) const;
  void encode_tbs(Writer& w) const;
  static GroupInfo decode(Reader& r);
  bool operator==(const GroupInfo&) const = default;
};

struct GroupSecrets {
  SecretBytes joiner_secret;
  std::optional<SecretBytes> path_secret;
  std::vector<PreSharedKeyID> psks;

  void encode(Writer& w) const;
  static GroupSecrets decode(Reader& r);
  bool operator==(const GroupSecrets&) const = default;
};

struct EncryptedGroupSecrets {
  Bytes new_member;  // KeyPackageRef
  HPKECiphertext encrypted_group_secrets;

  void encode(Writer& w) const;
  static EncryptedGroupSecrets decode(Reader& r);
  bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
  std::uint16_t cipher_suite = 0;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;

  void encode(Writer& w) const;
  static Welcome decode(Reader& r);
  bool operator==(const Welcome&) const = default;
};

}  // namespace melvok_crypto::mls
