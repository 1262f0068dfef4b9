/*
 * Turns loosely typed JSON sync items into checked values and applies verification items. The
 * readers skip what does not fit instead of failing, so one bad element does not cost its
 * neighbours. The two selectors hand back pointers into the caller's list, and a picked "verify"
 * item can then go to `verify_apply`. That function touches two stores, the crypto pin and the
 * person's `users` entry: it refuses stale items first, changes the pin next and writes the stamp
 * last.
 */
#include "chat/own_sync/sync_items.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "chat/classify.hpp"
#include "chat/people.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/pins.hpp"

namespace melvok_desktop::chat {
namespace {

constexpr std::int64_t kKeyVersionMax = 4'294'967'295;
constexpr std::size_t kProfileKeyText = 44;

bool user_id_valid(const nlohmann::json& value) {
  return value.is_string() && live::uuid_check(value.get_ref<const std::string&>());
}

// Exactly 44 characters of padded standard Base64 that decode to 32 bytes and encode back to
// the same text.
bool profile_key_valid(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != kProfileKeyText || sodium_init() < 0) return false;
  // 44 characters without padding would hold 33 bytes (44 * 6 / 8), so the buffer has room for
  // them and the length check below turns such a text away.
  std::array<unsigned char, 33> bytes{};
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != 32) {
    return false;
  }
  // The length macro counts the terminating zero, which is what lets the comparison build its view
  // from a bare pointer.
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)> back{};
  sodium_bin2base64(back.data(), back.size(), bytes.data(), 32, sodium_base64_VARIANT_ORIGINAL);
  return std::string_view(back.data()) == text;
}

// The pointers refer to elements of `items`, so the list must outlive them and stay unmodified
// while they are used. `limit` counts matches, not elements walked: other ops in between do not
// use it up.
std::vector<const nlohmann::json*> items_with_op(const nlohmann::json& items, std::string_view op, std::size_t limit) {
  std::vector<const nlohmann::json*> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (out.size() >= limit) break;
    if (!item.is_object()) continue;
    auto it = item.find("op");
    if (it != item.end() && it->is_string() && it->get_ref<const std::string&>() == op) out.push_back(&item);
  }
  return out;
}

}  // namespace

std::vector<std::string> keyreq_users_read(const nlohmann::json& item) {
  std::vector<std::string> out;
  if (!item.is_object()) return out;
  auto users = item.find("users");
  if (users == item.end() || !users->is_array()) return out;
  std::size_t walked = 0;
  for (const auto& user : *users) {
    // Invalid and repeated elements count towards the limit too, which bounds the work: 200 bad
    // ids followed by a good one give an empty list.
    if (walked++ >= kKeyreqUsersMax) break;
    if (!user_id_valid(user)) continue;
    const std::string& id = user.get_ref<const std::string&>();
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

std::vector<ProfileKeyEntry> keys_read(const nlohmann::json& item, std::string_view own_user_id) {
  std::vector<ProfileKeyEntry> out;
  if (!item.is_object()) return out;
  auto keys = item.find("keys");
  if (keys == item.end() || !keys->is_array()) return out;
  for (const auto& entry : *keys) {
    if (!entry.is_object()) continue;
    auto u = entry.find("u");
    if (u == entry.end() || !user_id_valid(*u) || u->get_ref<const std::string&>() == own_user_id) continue;
    auto v = entry.find("v");
    if (v == entry.end()) continue;
    auto version = int_value(*v);
    if (!version || *version < 1 || *version > kKeyVersionMax) continue;
    auto k = entry.find("k");
    if (k == entry.end() || !profile_key_valid(*k)) continue;
    const std::string& id = u->get_ref<const std::string&>();
    auto taken = std::find_if(out.begin(), out.end(), [&](const ProfileKeyEntry& e) { return e.user_id == id; });
    if (taken != out.end()) {
      // A person keeps the place of their first valid entry while the highest version wins:
      // versions 3, 5, 4 leave version 5 in the first position. On equal versions the earlier key
      // stays.
      if (*version > taken->key_version) {
        taken->key_version = *version;
        taken->profile_key = k->get<std::string>();
      }
      continue;
    }
    out.push_back(ProfileKeyEntry{id, *version, k->get<std::string>()});
  }
  return out;
}

std::vector<const nlohmann::json*> verify_items(const nlohmann::json& items, std::size_t limit) {
  return items_with_op(items, "verify", limit);
}

std::vector<const nlohmann::json*> vault_items(const nlohmann::json& items, std::size_t limit) {
  return items_with_op(items, "vault", limit);
}

bool verify_apply(const melvok_crypto::CryptoHandle& crypto, History& history, const nlohmann::json& item) {
  if (!item.is_object()) return false;
  auto id_at = item.find("id");
  if (id_at == item.end() || !user_id_valid(*id_at)) return false;
  const std::string id = id_at->get<std::string>();
  // An absent `t` counts as 0. The cap keeps a stamp from a clock running far ahead from blocking
  // later, honest stamps for a long time.
  const std::int64_t stamp = std::min(int_at(item, "t").value_or(0), time_cap_ms());
  // `user_verify_stamp` makes the same comparison, but by then the pin has been changed. Checking
  // here keeps a stale item from altering the pin.
  if (const Json* entry = user_entry(std::as_const(history), id)) {
    if (auto known = int_at(*entry, "verifyWordAt"); known && *known >= stamp) return false;
  }
  if (!crypto) return false;
  const auto state = melvok_crypto::pin_state_get(crypto, id);
  // A readable `at` makes the item a verification; without one it is handled as a withdrawal.
  if (auto at = int_at(item, "at")) {
    const std::string* sn = text_at(item, "sn");
    if (sn == nullptr || sn->size() != 60) return false;
    auto computed = melvok_crypto::safety_number(crypto, id);
    // The number must match the one computed here, so a verification made against a different key
    // on the other device does not carry over.
    if (!computed || *computed != *sn) return false;
    // A pin that is already verified is not verified again, yet the new time and stamp are still
    // recorded below.
    if (state != melvok_crypto::PinState::Verified && !melvok_crypto::pin_verify(crypto, id)) return false;
    return user_verify_stamp(history, id, *at, stamp);
  }
  // There is nothing to withdraw from a pin that is not verified, so the History and its stamp
  // stay as they are.
  if (state != melvok_crypto::PinState::Verified) return false;
  (void)melvok_crypto::pin_unverify(crypto, id);
  return user_verify_stamp(history, id, std::nullopt, stamp);
}

}  // namespace melvok_desktop::chat
