#pragma once
// RFC 9420 message framing structs: Sender, FramedContent and its authentication data,
// PublicMessage, PrivateMessage, SenderData and the MLSMessage envelope.
#include <array>
#include <cstdint>
#include <variant>

#include "melvok-crypto/mls/group_structs.hpp"

namespace melvok_crypto::mls {

struct Sender {
  SenderType sender_type = SenderType::member;
  std::uint32_t index = 0;  // leaf_index (member) or sender_index (external)

  static Sender member(LeafIndex leaf) { return Sender{SenderType::member, leaf}; }
  void encode(Writer& w) const;
  static Sender decode(Reader& r);
  bool operator==(const Sender&) const = default;
};

// The application data, the proposal or the commit that a FramedContent carries.
using ContentBody = std::variant<Bytes, Proposal, Commit>;

ContentType content_type_of(const ContentBody& body) noexcept;
void encode_content_body(Writer& w, const ContentBody& body);
ContentBody decode_content_body(Reader& r, ContentType type);
ContentType read_content_type(Reader& r);

struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  ContentBody body;

  ContentType content_type() const noexcept { return content_type_of(body); }
  void encode(Writer& w) const;
  static FramedContent decode(Reader& r);
  bool operator==(const FramedContent&) const = default;
};

// signature, and for a commit its confirmation tag.
struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;

  void encode(Writer& w, ContentType type) const;
  static FramedContentAuthData decode(Reader& r, ContentType type);
  bool operator==(const FramedContentAuthData&) const = default;
};

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only

  void encode(Writer& w) const;
  static PublicMessage decode(Reader& r);
  bool operator==(const PublicMessage&) const = default;
};

struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;

  void encode(Writer& w) const;
  static PrivateMessage decode(Reader& r);
  bool operator==(const PrivateMessage&) const = default;
};

struct SenderData {
  LeafIndex leaf_index = 0;
  std::uint32_t generation = 0;
  std::array<std::uint8_t, 4> reuse_guard{};

  void encode(Writer& w) const;
  static SenderData decode(Reader& r);
  bool operator==(const SenderData&) const = default;
};

// The envelope of everything sent (protocol version mls10 only).
struct MLSMessage {
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;

  WireFormat wire_format() const noexcept { return static_cast<WireFormat>(body.index() + 1); }
  void encode(Writer& w) const;
  static MLSMessage decode(Reader& r);
  bool operator==(const MLSMessage&) const = default;
};

// A FramedContent with its authentication, as it was (or will be) sent.
struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::private_message;
  FramedContent content;
  FramedContentAuthData auth;

  void encode(Writer& w) const;
  static AuthenticatedContent decode(Reader& r);
  bool operator==(const AuthenticatedContent&) const = default;
};

// FramedContentTBS: what the sender signs. The group context is included for member and
// new_member_commit senders.
void encode_framed_content_tbs(Writer& w, WireFormat wire_format, const FramedContent& content,
                               const GroupContext& context);

}  // namespace melvok_crypto::mls
