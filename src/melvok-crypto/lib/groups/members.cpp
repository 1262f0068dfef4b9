#include "melvok-crypto/lib/groups/members.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "melvok-crypto/lib/pins.hpp"

namespace melvok_crypto {

namespace {

bool same_bytes(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool listed(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

void member_devices_record(AppState& app, std::string_view conversation_id, std::span<const CertifiedDevice> members,
                           bool silent_own) {
  // 1. The own device is always known under the own user, silently.
  app.devices[app.user_id].insert(app.device_id);

  // 2. Users with no device set before this call.
  std::vector<std::string> first_seen;
  for (const auto& m : members) {
    if (app.devices.find(m.user_id) == app.devices.end()) first_seen.push_back(m.user_id);
  }

  // 3. Identity keys of the other users; a changed key starts the user's device set again.
  std::vector<std::string> changed;
  for (const auto& m : members) {
    if (m.user_id == app.user_id || listed(changed, m.user_id)) continue;
    if (!pin_key_update(app, m.user_id, m.identity_key)) continue;
    changed.push_back(m.user_id);
    app.devices.erase(m.user_id);
    app.events.push_back(SecurityEvent{std::string(conversation_id), m.user_id, m.device_id, EventKind::KeyChanged});
  }

  // 4. Devices, the own user included.
  for (const auto& m : members) {
    const bool inserted = app.devices[m.user_id].insert(m.device_id).second;
    if (!inserted) continue;
    if (listed(first_seen, m.user_id) || listed(changed, m.user_id)) continue;
    if (silent_own && m.user_id == app.user_id) continue;
    app.events.push_back(SecurityEvent{std::string(conversation_id), m.user_id, m.device_id, EventKind::NewDevice});
  }
}

bool identity_key_matches(const AppState& app, std::string_view user_id, ByteView identity_key) {
  if (user_id == app.user_id) return same_bytes(identity_key, app.uik.public_key);
  auto it = app.pins.find(std::string(user_id));
  if (it == app.pins.end()) return true;
  return same_bytes(identity_key, it->second.effective_key());
}

}  // namespace melvok_crypto
