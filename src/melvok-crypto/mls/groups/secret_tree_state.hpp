#pragma once
// The secret tree of one epoch (RFC 9420 section 9) in a form that can be stored: the same
// derivations and deletion schedule as the core's SecretTree, plus a deterministic encoding
// and a receive step in two halves, so that a key is only used up once the message it opens
// has been authenticated.
#include <cstdint>
#include <map>
#include <vector>

#include "melvok-crypto/mls/secret_tree.hpp"

namespace melvok_crypto::mls {

class SecretTreeState {
 public:
  struct Ratchet {
    bool ready = false;
    std::uint32_t next_generation = 0;
    SecretBytes secret;  // ratchet secret of next_generation
    std::map<std::uint32_t, RatchetKey> skipped;
  };

  // A receiver's key together with the ratchet as it will be once the key is taken.
  struct PreparedKey {
    LeafIndex leaf = 0;
    RatchetKind kind = RatchetKind::application;
    RatchetKey key;
    Ratchet after;
  };

  SecretTreeState() = default;
  SecretTreeState(const Suite& suite, ByteView encryption_secret, std::uint32_t leaf_count);

  // The sender's next unused key; the ratchet moves past it.
  Result<RatchetKey> next_key(LeafIndex leaf, RatchetKind kind, const SecretTreeSettings& settings);
  // The key of one generation, without using it up (GenerationTooOld when it was used or fell
  // out of the window, GenerationTooFar beyond the forward distance).
  Result<PreparedKey> prepare_key(LeafIndex leaf, RatchetKind kind, std::uint32_t generation,
                                  const SecretTreeSettings& settings);
  // Uses the prepared key up.
  void commit_key(PreparedKey prepared);

  std::uint32_t leaf_count() const noexcept { return leaf_count_; }

  // At least the encoded size, so a writer can be made big enough never to move its buffer
  // (a moved buffer would leave secrets behind in freed memory).
  std::size_t encoded_size_hint() const noexcept;
  void encode(Writer& w) const;
  static SecretTreeState decode(const Suite& suite, Reader& r);

 private:
  Status start_ratchets(LeafIndex leaf);
  Result<RatchetKey> derive_key(const Ratchet& r) const;
  Status step(Ratchet& r) const;

  const Suite* suite_ = nullptr;
  std::uint32_t leaf_count_ = 0;
  std::vector<SecretBytes> nodes_;  // tree secrets still needed, by node index
  std::vector<Ratchet> ratchets_;   // 2 per leaf: handshake, application
};

}  // namespace melvok_crypto::mls
