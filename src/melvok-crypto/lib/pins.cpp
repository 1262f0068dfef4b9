#include "melvok-crypto/lib/pins.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "melvok-crypto/primitives/hash.hpp"

namespace melvok_crypto {

namespace {

constexpr std::string_view kSafetyLabel = "melvok-safety-v1";

bool same_bytes(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Byte order, a prefix first.
int compare_bytes(ByteView a, ByteView b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

const Pin* find_pin(const AppState& app, std::string_view user_id) {
  auto it = app.pins.find(std::string(user_id));
  return it == app.pins.end() ? nullptr : &it->second;
}

CryptoStatus set_state_and_save(const CryptoHandle& handle, std::string_view user_id, PinState state) {
  auto guard = state_lock(handle);
  auto it = guard.app().pins.find(std::string(user_id));
  if (it != guard.app().pins.end()) {
    it->second.state = state;
    it->second.held.clear();
  }
  return state_save(guard);
}

}  // namespace

std::string safety_code_of(std::string_view own_user_id, ByteView own_key, std::string_view peer_user_id,
                           ByteView peer_key) {
  const ByteView own_id = primitives::as_bytes(own_user_id);
  const ByteView peer_id = primitives::as_bytes(peer_user_id);
  int order = compare_bytes(peer_id, own_id);
  if (order == 0) order = compare_bytes(peer_key, own_key);
  const bool peer_first = order < 0;
  const ByteView first_id = peer_first ? peer_id : own_id;
  const ByteView first_key = peer_first ? peer_key : own_key;
  const ByteView second_id = peer_first ? own_id : peer_id;
  const ByteView second_key = peer_first ? own_key : peer_key;
  const Bytes digest =
      primitives::sha512(primitives::concat({primitives::as_bytes(kSafetyLabel), first_id, first_key, second_id, second_key}));
  std::string code;
  code.reserve(60);
  for (std::size_t piece = 0; piece < 12; ++piece) {
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < 5; ++k) n = (n << 8) | digest[piece * 5 + k];
    const auto five = static_cast<unsigned>(n % 100000);
    char buf[6];
    std::snprintf(buf, sizeof buf, "%05u", five);
    code.append(buf, 5);
  }
  return code;
}

std::optional<std::string> safety_code(const CryptoHandle& handle, std::string_view peer_user_id) {
  auto guard = state_lock(handle);
  const AppState& app = guard.app();
  const Pin* pin = find_pin(app, peer_user_id);
  if (pin == nullptr) return std::nullopt;
  return safety_code_of(app.user_id, app.uik.public_key, peer_user_id, pin->uik_pub);
}

PinState pin_state_get(const CryptoHandle& handle, std::string_view user_id) {
  auto guard = state_lock(handle);
  const Pin* pin = find_pin(guard.app(), user_id);
  return pin == nullptr ? PinState::Unknown : pin->state;
}

CryptoStatus pin_verify(const CryptoHandle& handle, std::string_view user_id) {
  return set_state_and_save(handle, user_id, PinState::Verified);
}

CryptoStatus pin_unverify(const CryptoHandle& handle, std::string_view user_id) {
  return set_state_and_save(handle, user_id, PinState::Unverified);
}

CryptoResult<bool> pin_key_report(const CryptoHandle& handle, std::string_view user_id, ByteView identity_key) {
  if (identity_key.size() != kIdentityKeySize) return crypto_fail(CryptoError::invalid_credential(texts::kUik32Bytes));
  auto guard = state_lock(handle);
  AppState& app = guard.app();
  if (user_id == app.user_id) return false;
  auto it = app.pins.find(std::string(user_id));
  if (it == app.pins.end()) {
    app.pins.emplace(std::string(user_id), Pin{Bytes(identity_key.begin(), identity_key.end()), PinState::Unverified, {}});
    if (auto s = state_save(guard); !s) return crypto_fail(s.error());
    return true;
  }
  Pin& pin = it->second;
  if (pin.state != PinState::Unverified) return false;
  const Bytes before = pin.effective_key();
  if (same_bytes(identity_key, pin.uik_pub)) {
    pin.held.clear();
  } else {
    pin.held.assign(identity_key.begin(), identity_key.end());
  }
  if (auto s = state_save(guard); !s) return crypto_fail(s.error());
  return !same_bytes(before, pin.effective_key());
}

std::optional<Bytes> pin_key_get(const CryptoHandle& handle, std::string_view user_id) {
  auto guard = state_lock(handle);
  const AppState& app = guard.app();
  if (user_id == app.user_id) return app.uik.public_key;
  const Pin* pin = find_pin(app, user_id);
  if (pin == nullptr) return std::nullopt;
  return pin->effective_key();
}

std::vector<std::string> pins_held_list(const CryptoHandle& handle) {
  auto guard = state_lock(handle);
  std::vector<std::string> users;
  for (const auto& [user, pin] : guard.app().pins) {  // the map iterates in byte order
    if (pin.state == PinState::Unverified && !pin.held.empty() && !same_bytes(pin.held, pin.uik_pub)) {
      users.push_back(user);
    }
  }
  return users;
}

CryptoResult<std::vector<SecurityEvent>> events_take(const CryptoHandle& handle) {
  auto guard = state_lock(handle);
  if (guard.app().events.empty()) return std::vector<SecurityEvent>{};
  std::vector<SecurityEvent> taken = std::move(guard.app().events);
  guard.app().events.clear();
  if (auto s = state_save(guard); !s) return crypto_fail(s.error());
  return taken;
}

bool pin_key_update(AppState& app, std::string_view user_id, ByteView identity_key) {
  if (user_id == app.user_id) return false;
  auto it = app.pins.find(std::string(user_id));
  if (it == app.pins.end()) {
    app.pins.emplace(std::string(user_id), Pin{Bytes(identity_key.begin(), identity_key.end()), PinState::Unverified, {}});
    return false;
  }
  Pin& pin = it->second;
  if (same_bytes(identity_key, pin.uik_pub)) return false;
  if (pin.held.empty()) pin.held = std::move(pin.uik_pub);
  pin.uik_pub.assign(identity_key.begin(), identity_key.end());
  if (pin.state != PinState::Unverified) pin.state = PinState::Changed;
  return true;
}

}  // namespace melvok_crypto
