#pragma once
// The secret tree of RFC 9420 section 9: one handshake and one application hash ratchet per
// leaf, derived on demand from the epoch's encryption secret. Every secret is deleted as soon
// as it has been used or its children have been derived. A receiver keeps the keys of
// skipped generations within the out-of-order window, and refuses to move a ratchet further
// than the maximum forward distance in one step.
#include <cstdint>
#include <map>
#include <vector>

#include "melvok-crypto/mls/crypto.hpp"
#include "melvok-crypto/mls/types.hpp"

namespace melvok_crypto::mls {

struct SecretTreeSettings {
  // How many generations behind the newest one received are still accepted.
  std::uint32_t out_of_order_tolerance = 64;
  // How far ahead of the next expected generation a message may be.
  std::uint32_t maximum_forward_distance = 2000;
};

enum class RatchetKind : std::uint8_t { handshake = 0, application = 1 };

inline RatchetKind ratchet_for(ContentType type) noexcept {
  return type == ContentType::application ? RatchetKind::application : RatchetKind::handshake;
}

struct RatchetKey {
  std::uint32_t generation = 0;
  SecretBytes key;
  SecretBytes nonce;
};

class SecretTree {
 public:
  // One hash ratchet: the secret of its next generation and the keys of skipped generations
  // still inside the window.
  struct Ratchet {
    bool ready = false;
    std::uint32_t next_generation = 0;
    SecretBytes secret;  // ratchet secret of next_generation
    std::map<std::uint32_t, RatchetKey> skipped;
  };

  // A receiver's key together with its ratchet as it will be once the key is used up.
  struct PreparedKey {
    LeafIndex leaf = 0;
    RatchetKind kind = RatchetKind::application;
    RatchetKey key;
    Ratchet after;
  };

  // An empty tree (no leaves): every lookup fails with InvalidSender.
  SecretTree() = default;
  // leaf_count is the ratchet tree's, always a power of two.
  SecretTree(const Suite& suite, ByteView encryption_secret, std::uint32_t leaf_count,
             SecretTreeSettings settings = {});

  // The sender's next unused key; the ratchet moves past it.
  Result<RatchetKey> next_key(LeafIndex leaf, RatchetKind kind);

  // The key of one generation, derived on a copy of the one ratchet, so nothing is used up
  // (GenerationTooOld when it was used or fell out of the window, GenerationTooFar beyond the
  // forward distance). The tree's settings, or the ones given for this call.
  Result<PreparedKey> prepare_key(LeafIndex leaf, RatchetKind kind, std::uint32_t generation);
  Result<PreparedKey> prepare_key(LeafIndex leaf, RatchetKind kind, std::uint32_t generation,
                                  const SecretTreeSettings& settings);
  // Uses a prepared key up: its ratchet is stored back. Only the last key prepared for a
  // ratchet may be committed.
  void commit_key(PreparedKey prepared);

  // prepare_key and commit_key in one step: the key is handed out once.
  Result<RatchetKey> key_for(LeafIndex leaf, RatchetKind kind, std::uint32_t generation);

  std::uint32_t leaf_count() const noexcept { return leaf_count_; }
  const SecretTreeSettings& settings() const noexcept { return settings_; }

  // Deterministic encoding of the secrets still held: tree secrets by node index, started
  // ratchets by leaf and kind, skipped generations ascending. The settings are not part of it.
  void encode(Writer& w) const;
  static SecretTree decode(const Suite& suite, Reader& r, SecretTreeSettings settings = {});
  // At least the encoded size, so a writer can be made big enough never to move its buffer
  // (a moved buffer would leave secrets behind in freed memory).
  std::size_t encoded_size_hint() const noexcept;

 private:
  Status start_ratchets(LeafIndex leaf);
  Result<RatchetKey> derive_key(const Ratchet& r) const;
  Status step(Ratchet& r) const;

  const Suite* suite_ = nullptr;
  std::uint32_t leaf_count_ = 0;
  SecretTreeSettings settings_;
  std::vector<SecretBytes> nodes_;  // tree secrets still needed, by node index
  std::vector<Ratchet> ratchets_;   // 2 per leaf: handshake, application
};

// The key and nonce that protect a PrivateMessage's sender data, from the first Nh bytes of
// its ciphertext.
Result<RatchetKey> sender_data_key_nonce(const Suite& suite, ByteView sender_data_secret, ByteView ciphertext);

}  // namespace melvok_crypto::mls
