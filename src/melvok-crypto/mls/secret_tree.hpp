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
  SecretTree(const Suite& suite, ByteView encryption_secret, std::uint32_t leaf_count,
             SecretTreeSettings settings = {});

  // The sender's next unused key; the ratchet moves past it.
  Result<RatchetKey> next_key(LeafIndex leaf, RatchetKind kind);
  // The key of one generation, handed out once (GenerationTooOld afterwards or when it fell
  // out of the window; GenerationTooFar beyond the forward distance).
  Result<RatchetKey> key_for(LeafIndex leaf, RatchetKind kind, std::uint32_t generation);

  std::uint32_t leaf_count() const noexcept { return leaf_count_; }
  const SecretTreeSettings& settings() const noexcept { return settings_; }

 private:
  struct Ratchet {
    bool ready = false;
    std::uint32_t next_generation = 0;
    SecretBytes secret;  // ratchet secret of next_generation
    std::map<std::uint32_t, RatchetKey> skipped;
  };
  Status start_ratchets(LeafIndex leaf);
  Result<RatchetKey> derive_key(const Ratchet& r) const;
  Status step(Ratchet& r) const;

  const Suite* suite_;
  std::uint32_t leaf_count_;
  SecretTreeSettings settings_;
  std::vector<SecretBytes> nodes_;  // tree secrets still needed, by node index
  std::vector<Ratchet> ratchets_;   // 2 per leaf: handshake, application
};

// The key and nonce that protect a PrivateMessage's sender data, from the first Nh bytes of
// its ciphertext.
Result<RatchetKey> sender_data_key_nonce(const Suite& suite, ByteView sender_data_secret, ByteView ciphertext);

}  // namespace melvok_crypto::mls
