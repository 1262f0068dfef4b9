/*
 * Turns a list of people into batched sync bodies that hand their profile keys to the account's
 * other devices. The share call first picks and records the keys under the memory's mutex, then
 * builds the payloads and posts them one by one with the mutex released. Because a key is recorded
 * before its post, a refused batch has to be taken out of the memory again.
 */
#include "chat/own_sync/profile_keys.hpp"

#include <chrono>

#include "chat/readers.hpp"
#include "chat/time.hpp"

namespace melvok_desktop::chat {
namespace {

// Gives the times kept in the shared-keys memory; the `t` of the payloads comes from `now_ms()`
// instead.
std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::vector<nlohmann::json> profile_keys_payloads(std::span<const ProfileKeyItem> items, std::int64_t t) {
  std::vector<nlohmann::json> out;
  for (std::size_t start = 0; start < items.size(); start += kProfileKeysBatch) {
    nlohmann::json keys = nlohmann::json::array();
    // 450 items give the ranges 0-199, 200-399 and 400-449; no items give no payload.
    const std::size_t end = std::min(items.size(), start + kProfileKeysBatch);
    for (std::size_t i = start; i < end; ++i) {
      keys.push_back(nlohmann::json{{"k", items[i].profile_key}, {"u", items[i].user_id}, {"v", items[i].key_version}});
    }
    out.push_back(nlohmann::json{{"id", ""}, {"keys", std::move(keys)}, {"op", "keys"}, {"t", t}});
  }
  return out;
}

std::vector<ProfileKeyItem> profile_keys_pending(SharedKeys& memory, const History& history,
                                                 std::span<const std::string> user_ids,
                                                 std::string_view own_user_id, std::int64_t wall_ms) {
  std::vector<ProfileKeyItem> out;
  for (const std::string& id : user_ids) {
    if (id == own_user_id) continue;
    auto key = user_profile_key_read(history, id);
    if (!key) continue;
    // An entry 599,999 ms old stays and one 600,000 ms old goes. A time ahead of `wall_ms`, as
    // after the clock was set back, would otherwise hold the key back until the clock caught up.
    std::erase_if(memory, [wall_ms](const auto& entry) {
      return entry.second > wall_ms || entry.second < wall_ms - kProfileKeyShareKeepMs;
    });
    if (memory.contains(id)) continue;
    // Recorded at once, so an id repeated in `user_ids` is found here the second time and yields
    // one item.
    memory[id] = wall_ms;
    out.push_back(ProfileKeyItem{id, key->key_version, key->profile_key});
  }
  return out;
}

void profile_keys_share(const ProfileKeysShareCtx& ctx, const History& history, std::span<const std::string> user_ids) {
  auto self = self_chat_find(history);
  if (!self) return;
  if (ctx.crypto == nullptr || !*ctx.crypto || !melvok_crypto::conversation_known(*ctx.crypto, *self)) return;
  if (!ctx.own_user_id || !ctx.memory || !ctx.post) return;
  const std::int64_t now = now_ms();
  std::vector<ProfileKeyItem> items;
  ctx.memory([&](SharedKeys& memory) {
    items = profile_keys_pending(memory, history, user_ids, *ctx.own_user_id, wall_clock_ms());
  });
  if (items.empty()) return;
  const auto payloads = profile_keys_payloads(items, now);
  for (std::size_t batch = 0; batch < payloads.size(); ++batch) {
    const nlohmann::json body{{"sync", payloads[batch]}, {"type", "sync"}, {"v", 1}};
    if (ctx.post(*self, body)) continue;
    // Must cut the items exactly as `profile_keys_payloads` does, or the wrong people would be
    // forgotten.
    const std::size_t start = batch * kProfileKeysBatch;
    const std::size_t end = std::min(items.size(), start + kProfileKeysBatch);
    ctx.memory([&](SharedKeys& memory) {
      for (std::size_t i = start; i < end; ++i) memory.erase(items[i].user_id);
    });
  }
}

}  // namespace melvok_desktop::chat
