#pragma once
// Where the group layer keeps its state: a map of byte keys to byte values that the caller
// persists. Every item of one group lives under that group's key prefix, so a group can be
// listed and deleted as a whole; key package bundles and external PSKs are global.
//
// Key layout (all keys start with a non-zero byte, so a caller may keep its own items under
// keys that start with 0x00):
//   "mlsg" group_id<V> "settings"            GroupSettings
//   "mlsg" group_id<V> "state"               context, transcript hashes, own keys, epoch secrets
//   "mlsg" group_id<V> "tree"                ratchet tree header (leaf count, chunk count)
//   "mlsg" group_id<V> "tree" uint32         64 nodes of the tree each
//   "mlsg" group_id<V> "epoch" uint64        message secrets of a kept epoch
//   "mlsg" group_id<V> "epoch" uint64 "m"    members of a past epoch (signature keys, credentials)
//   "mlsg" group_id<V> "psks"                resumption PSKs of kept epochs
//   "mlsg" group_id<V> "proposals"           proposals queued in the current epoch
//   "mlsg" group_id<V> "pending"             this member's own commit, until merged or discarded
//   "mlsk" KeyPackageRef                     key package bundle (key package and private keys)
//   "mlsp" psk_id<V>                         external pre-shared key
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "melvok-crypto/mls/codec.hpp"
#include "melvok-crypto/mls/crypto.hpp"

namespace melvok_crypto::mls {

// The byte map. Reads and writes cannot fail (the map lives in memory; the caller writes it
// to disk later); an implementation may throw on a programming error.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::optional<SecretBytes> get(ByteView key) const = 0;
  virtual void put(ByteView key, ByteView value) = 0;
  virtual void erase(ByteView key) = 0;
  // Every key that starts with the prefix, in byte order.
  virtual std::vector<Bytes> keys_with_prefix(ByteView prefix) const = 0;
};

// The caller's services for one operation: the byte map, randomness, and the time (seconds
// since the Unix epoch) against which key package lifetimes are checked when it is set.
struct Provider {
  Storage& storage;
  RandomSource& random;
  std::optional<std::uint64_t> now;
};

struct BytesOrder {
  using is_transparent = void;
  bool operator()(ByteView a, ByteView b) const noexcept;
};

// A Storage in memory; also what tests use to reload a member from its bytes.
class MemoryStorage final : public Storage {
 public:
  std::optional<SecretBytes> get(ByteView key) const override;
  void put(ByteView key, ByteView value) override;
  void erase(ByteView key) override;
  std::vector<Bytes> keys_with_prefix(ByteView prefix) const override;

  std::size_t size() const noexcept { return entries_.size(); }
  const std::map<Bytes, SecretBytes, BytesOrder>& entries() const noexcept { return entries_; }
  bool operator==(const MemoryStorage& other) const { return entries_ == other.entries_; }

 private:
  std::map<Bytes, SecretBytes, BytesOrder> entries_;
};

namespace storage_keys {
Bytes group_prefix(ByteView group_id);
Bytes group_item(ByteView group_id, std::string_view name);
Bytes tree_chunk(ByteView group_id, std::uint32_t chunk);
Bytes epoch_prefix(ByteView group_id);
Bytes epoch_item(ByteView group_id, std::uint64_t epoch);
Bytes epoch_members(ByteView group_id, std::uint64_t epoch);
Bytes key_package(ByteView key_package_ref);
Bytes external_psk(ByteView psk_id);
}  // namespace storage_keys

// The group ids that have a stored group, in byte order.
std::vector<Bytes> list_groups(const Storage& storage);
// Whether a group with this id is stored.
bool group_exists(const Storage& storage, ByteView group_id);
// Removes every item of the group; returns how many there were.
std::size_t delete_group(Storage& storage, ByteView group_id);

// External pre-shared keys, found by their psk_id when a commit or a Welcome names them.
void store_external_psk(Storage& storage, ByteView psk_id, ByteView psk);
std::optional<SecretBytes> load_external_psk(const Storage& storage, ByteView psk_id);
void delete_external_psk(Storage& storage, ByteView psk_id);

}  // namespace melvok_crypto::mls
