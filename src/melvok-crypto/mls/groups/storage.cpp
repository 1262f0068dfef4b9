#include "melvok-crypto/mls/groups/storage.hpp"

#include <algorithm>

namespace melvok_crypto::mls {

namespace {

constexpr std::string_view kGroupTag = "mlsg";
constexpr std::string_view kKeyPackageTag = "mlsk";
constexpr std::string_view kPskTag = "mlsp";

Bytes tagged(std::string_view tag, ByteView id) {
  Writer w(tag.size() + id.size() + 4);
  w.fixed(primitives::as_bytes(tag));
  w.opaque(id);
  return w.bytes();
}

bool starts_with(ByteView data, ByteView prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace

bool BytesOrder::operator()(ByteView a, ByteView b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<SecretBytes> MemoryStorage::get(ByteView key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryStorage::put(ByteView key, ByteView value) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(primitives::to_bytes(key), primitives::to_secret(value));
  } else {
    it->second = primitives::to_secret(value);
  }
}

void MemoryStorage::erase(ByteView key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
}

std::vector<Bytes> MemoryStorage::keys_with_prefix(ByteView prefix) const {
  std::vector<Bytes> out;
  for (auto it = entries_.lower_bound(prefix); it != entries_.end() && starts_with(it->first, prefix); ++it) {
    out.push_back(it->first);
  }
  return out;
}

namespace storage_keys {

Bytes group_prefix(ByteView group_id) { return tagged(kGroupTag, group_id); }

Bytes group_item(ByteView group_id, std::string_view name) {
  Bytes key = group_prefix(group_id);
  key.insert(key.end(), name.begin(), name.end());
  return key;
}

Bytes tree_chunk(ByteView group_id, std::uint32_t chunk) {
  Writer w;
  w.fixed(group_item(group_id, "tree"));
  w.u32(chunk);
  return w.bytes();
}

Bytes epoch_prefix(ByteView group_id) { return group_item(group_id, "epoch"); }

Bytes epoch_item(ByteView group_id, std::uint64_t epoch) {
  Writer w;
  w.fixed(epoch_prefix(group_id));
  w.u64(epoch);
  return w.bytes();
}

Bytes epoch_members(ByteView group_id, std::uint64_t epoch) {
  Bytes key = epoch_item(group_id, epoch);
  key.push_back('m');
  return key;
}

Bytes key_package(ByteView key_package_ref) {
  Bytes key(kKeyPackageTag.begin(), kKeyPackageTag.end());
  key.insert(key.end(), key_package_ref.begin(), key_package_ref.end());
  return key;
}

Bytes external_psk(ByteView psk_id) { return tagged(kPskTag, psk_id); }

}  // namespace storage_keys

std::vector<Bytes> list_groups(const Storage& storage) {
  std::vector<Bytes> out;
  const Bytes tag(kGroupTag.begin(), kGroupTag.end());
  constexpr std::string_view kState = "state";
  for (const Bytes& key : storage.keys_with_prefix(tag)) {
    Reader r(ByteView(key).subspan(tag.size()));
    ByteView id = r.opaque_view();
    if (!r.ok()) continue;
    ByteView rest = r.rest();
    if (std::equal(rest.begin(), rest.end(), kState.begin(), kState.end())) out.push_back(primitives::to_bytes(id));
  }
  return out;
}

bool group_exists(const Storage& storage, ByteView group_id) {
  return storage.get(storage_keys::group_item(group_id, "state")).has_value();
}

std::size_t delete_group(Storage& storage, ByteView group_id) {
  const std::vector<Bytes> keys = storage.keys_with_prefix(storage_keys::group_prefix(group_id));
  for (const Bytes& key : keys) storage.erase(key);
  return keys.size();
}

void store_external_psk(Storage& storage, ByteView psk_id, ByteView psk) {
  storage.put(storage_keys::external_psk(psk_id), psk);
}

std::optional<SecretBytes> load_external_psk(const Storage& storage, ByteView psk_id) {
  return storage.get(storage_keys::external_psk(psk_id));
}

void delete_external_psk(Storage& storage, ByteView psk_id) { storage.erase(storage_keys::external_psk(psk_id)); }

}  // namespace melvok_crypto::mls
