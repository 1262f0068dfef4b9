/*
 * Keeps the backup key in the key store and decides whether a key arriving by sync may replace it.
 * An incoming item is parsed and compared with the stored entry, and the service is asked about
 * its vault when two different keys compete. The vault's id and a key id derived from the key
 * bytes then tell which key belongs to it. Parsing and reading give none on bad input, which
 * leaves the stored entry untouched.
 */
#include "chat/own_sync/vault_key.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/secrets.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::chat {
namespace {

constexpr std::size_t kKeyTextMax = 64;

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Standard Base64 with padding to exactly 32 bytes.
std::optional<std::array<unsigned char, kVaultKeyBytes>> key_decode(std::string_view text) {
  if (text.empty() || text.size() > kKeyTextMax) return std::nullopt;
  if (sodium_init() < 0) return std::nullopt;
  // The spare byte lets a 33-byte key decode and then fail the length check; anything longer does
  // not fit and fails in the decoder.
  std::array<unsigned char, kVaultKeyBytes + 1> out{};
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Given an end pointer, `sodium_base642bin` can stop at a character it does not accept and still
  // return 0. Comparing `end` with the end of the text is what refuses trailing characters.
  if (end != text.data() + text.size() || length != kVaultKeyBytes) return std::nullopt;
  std::array<unsigned char, kVaultKeyBytes> key{};
  std::copy_n(out.begin(), kVaultKeyBytes, key.begin());
  // Clears the working copy of the key; the returned array is the caller's to look after.
  sodium_memzero(out.data(), out.size());
  return key;
}

// The service's vault from a 200 answer; none when it says there is none; an error when the
// answer does not read.
Result<std::optional<ServiceVault>> service_vault_read(const nlohmann::json& body) {
  if (!body.is_object()) return fail("unreadable vault");
  // Tested before the ids, so a vault that has been left counts as no vault even when its other
  // fields are absent.
  if (auto left = body.find("leftAt"); left != body.end() && !left->is_null()) return std::optional<ServiceVault>{};
  auto id = body.find("id");
  auto key_id = body.find("keyId");
  if (id == body.end() || !id->is_string() || !vault_id_valid(id->get_ref<const std::string&>())) {
    return fail("unreadable vault");
  }
  if (key_id == body.end() || !key_id->is_string() || key_id->get_ref<const std::string&>().size() != 32) {
    return fail("unreadable vault");
  }
  return std::optional<ServiceVault>(ServiceVault{id->get<std::string>(), key_id->get<std::string>()});
}

}  // namespace

bool vault_id_valid(std::string_view text) {
  return text.size() == kVaultIdLength && std::all_of(text.begin(), text.end(), id_char);
}

std::optional<VaultKey> vault_key_parse(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto key = value.find("key");
  if (id == value.end() || !id->is_string() || key == value.end() || !key->is_string()) return std::nullopt;
  if (!vault_id_valid(id->get_ref<const std::string&>())) return std::nullopt;
  auto bytes = key_decode(key->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return VaultKey{id->get<std::string>(), *bytes};
}

std::optional<VaultKey> vault_key_read(const service::KeyStore& keys) {
  if (!keys.get_bytes) return std::nullopt;
  auto got = keys.get_bytes(keys.context, kEntryVaultKey);
  // Two layers are checked: the store call may fail, or succeed without an entry. Callers see none
  // for both.
  if (!got || !got->has_value()) return std::nullopt;
  const std::string& raw = **got;
  // 22 id characters plus 32 key bytes make 54. The fixed lengths are what allow the entry to be
  // split without a separator.
  if (raw.size() != kVaultIdLength + kVaultKeyBytes) return std::nullopt;
  std::string id = raw.substr(0, kVaultIdLength);
  if (!vault_id_valid(id)) return std::nullopt;
  VaultKey out{std::move(id), {}};
  std::copy_n(raw.begin() + kVaultIdLength, kVaultKeyBytes, out.key.begin());
  return out;
}

bool vault_key_matches(const VaultKey& key, const std::optional<ServiceVault>& vault) {
  if (!vault || vault->id != key.id) return false;
  auto derived = melvok_crypto::vault_key_id(melvok_crypto::ByteView(key.key.data(), key.key.size()));
  return derived && *derived == vault->key_id;
}

Status vault_key_store(const service::KeyStore& keys, const VaultKey& key) {
  if (!vault_id_valid(key.id)) return fail("not a vault key");
  // An absent or unreadable entry compares unequal to the key, so it is written over; an identical
  // one costs no write.
  if (vault_key_read(keys) == key) return {};
  if (!keys.set_bytes) return fail("the key store cannot keep bytes");
  std::string raw = key.id;
  raw.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
  auto stored = keys.set_bytes(keys.context, kEntryVaultKey, raw);
  // The joined copy holds the raw key, so it is cleared whether or not the write succeeded.
  sodium_memzero(raw.data(), raw.size());
  return stored;
}

void vault_key_take(const std::filesystem::path& data_dir, const service::KeyStore& keys, const nlohmann::json& item) {
  if (!item.is_object()) return;
  auto op = item.find("op");
  if (op == item.end() || !op->is_string() || *op != "vault") return;
  auto given = item.find("vault");
  // Deletion needs no key and no question to the service, so it is settled before parsing. A
  // `vault` that is present but malformed does not delete: it fails the parse below and changes
  // nothing.
  if (given == item.end() || given->is_null()) {
    if (keys.del) (void)keys.del(keys.context, kEntryVaultKey);
    return;
  }
  auto fresh = vault_key_parse(*given);
  if (!fresh) return;
  auto stored = vault_key_read(keys);
  if (!stored) {
    (void)vault_key_store(keys, *fresh);
    return;
  }
  // Leaving here on equal keys means a repeated item causes no network call.
  if (*stored == *fresh) return;

  auto answer = service::api_call(data_dir, keys, "GET", "/vault");
  if (!answer) return;
  std::optional<ServiceVault> vault;
  // 404 is an answer, not a failure: with no vault neither key can match, so the new one is
  // stored. Other statuses apart from 200 decide nothing and keep the old key.
  if (answer->status == 404) {
    vault = std::nullopt;
  } else if (answer->status == 200) {
    auto read = service_vault_read(answer->body);
    if (!read) return;
    vault = *read;
  } else {
    return;
  }
  // The stored key survives only if it alone matches. When both keys match, or neither does, the
  // newer hand-over wins.
  if (vault_key_matches(*stored, vault) && !vault_key_matches(*fresh, vault)) return;
  (void)vault_key_store(keys, *fresh);
}

}  // namespace melvok_desktop::chat
