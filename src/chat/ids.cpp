/*
 * Makes random ids, reads the own user id from the stored session, splits device lists into
 * bounded batches and handles the text form of ids. Both id makers draw 16 bytes from the system
 * and pass a failure on as an error, so no id is ever built from unfilled bytes.
 */
#include "chat/ids.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "melvok-crypto/primitives/random.hpp"
#include "service/session.hpp"

namespace melvok_desktop::chat {

namespace {

constexpr char kHex[] = "0123456789abcdef";

Result<std::array<std::uint8_t, 16>> random_16() {
  std::array<std::uint8_t, 16> bytes{};
  if (!melvok_crypto::primitives::os_random().fill(bytes)) return fail("the system's random source failed");
  return bytes;
}

void hex_append(std::string& out, std::uint8_t b) {
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

}  // namespace

Result<std::string> random_id() {
  const auto bytes = random_16();
  if (!bytes) return fail(bytes.error());
  std::string out;
  out.reserve(32);
  for (const auto b : *bytes) hex_append(out, b);
  return out;
}

Result<std::string> random_uuid() {
  auto bytes = random_16();
  if (!bytes) return fail(bytes.error());
  auto& b = *bytes;
  // The low four bits stay random: 0xFF becomes 0x4F here, and byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, the 36
    // characters `uuid_shaped` accepts.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    hex_append(out, b[i]);
  }
  return out;
}

std::optional<std::string> own_user_id(const service::KeyStore& keys) {
  const auto session = service::session_load(keys);
  // A session that cannot be loaded and one that does not exist both give none.
  if (!session || !*session) return std::nullopt;
  return (*session)->user_id;
}

std::vector<std::vector<DeviceOf>> device_batches(std::span<const DeviceOf> devices) {
  // Group by user, in the order of each user's first device.
  std::vector<std::vector<const DeviceOf*>> users;
  // Keys and pointers borrow from `devices`, which must stay in place until the batches are filled
  // with copies.
  std::unordered_map<std::string_view, std::size_t> user_at;
  for (const auto& d : devices) {
    const auto [it, fresh] = user_at.try_emplace(d.user_id, users.size());
    if (fresh) users.emplace_back();
    users[it->second].push_back(&d);
  }

  std::vector<std::vector<DeviceOf>> batches;
  std::size_t batch_users = 0;
  const auto open_batch = [&] {
    batches.emplace_back();
    batch_users = 0;
  };
  for (const auto& own : users) {
    const std::size_t counted = std::min(own.size(), kBatchDevices);
    // A user who does not fit in the rest of a batch starts a new one, and only a user larger than
    // a whole batch is split. If `kBatchDevices` were 4, users with 3, 2 and 6 devices would give
    // batches of 3, 2, 4 and 2.
    if (batches.empty() || batches.back().size() + counted > kBatchDevices || batch_users >= kBatchUsers) open_batch();
    ++batch_users;
    for (std::size_t k = 0; k < own.size(); ++k) {
      if (k > 0 && batches.back().size() >= kBatchDevices) {
        open_batch();
        batch_users = 1;  // the same user goes on in the new batch
      }
      batches.back().push_back(*own[k]);
    }
  }
  return batches;
}

std::string diag_short_id(std::string_view id) {
  std::string out;
  for (const char c : id) {
    // Other characters are skipped without ending the scan: "ab:cd-12x34" gives "abcd-123". An id
    // with fewer usable characters gives a shorter text.
    if (out.size() == 8) break;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hex || c == '-') out.push_back(c);
  }
  return out;
}

bool uuid_shaped(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace melvok_desktop::chat
