// The room's key ring: each key given is stretched once into a 16-byte frame key, kept in its
// slot until replaced, and wiped from memory when replaced or when the ring goes.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc {

namespace {

constexpr int frame_key_iterations = 100'000;
constexpr std::size_t frame_key_size = 16;

void wipe(std::optional<std::vector<std::uint8_t>>& slot) {
  if (slot && !slot->empty()) OPENSSL_cleanse(slot->data(), slot->size());
  slot.reset();
}

}  // namespace

KeyProvider::KeyProvider(KeyProviderOptions options) : options_(std::move(options)) {
  ring_.resize(static_cast<std::size_t>(options_.key_ring_size > 0 ? options_.key_ring_size : 0));
}

KeyProvider::~KeyProvider() {
  for (auto& slot : ring_) wipe(slot);
}

void KeyProvider::set_shared_key(int index, std::span<const std::uint8_t> key) {
  if (index < 0 || static_cast<std::size_t>(index) >= ring_.size()) return;
  // The stretch takes a while, so it runs before the lock is taken.
  std::vector<std::uint8_t> derived(frame_key_size);
  const auto& salt = options_.ratchet_salt;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        frame_key_iterations, EVP_sha256(), static_cast<int>(derived.size()), derived.data()) != 1) {
    OPENSSL_cleanse(derived.data(), derived.size());
    throw std::runtime_error("frame key derivation failed");
  }
  std::lock_guard lock(mutex_);
  auto& slot = ring_[static_cast<std::size_t>(index)];
  wipe(slot);
  slot = std::move(derived);
  current_ = index;
  ++generation_;
}

void KeyProvider::set_shared_key(int index, std::string_view key) {
  set_shared_key(index, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

std::optional<std::vector<std::uint8_t>> KeyProvider::frame_key(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= ring_.size()) return std::nullopt;
  return ring_[static_cast<std::size_t>(index)];
}

int KeyProvider::current_index() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::uint64_t KeyProvider::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace melvok_desktop::rtc
