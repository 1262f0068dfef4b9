#pragma once
// Fresh random ids, this account's own user id, and the batches in which the devices of a
// conversation's members are claimed and added.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::chat {

// 16 random bytes as 32 lower-case hexadecimal digits; the error when the system's random
// source fails.
Result<std::string> random_id();

// A version-4 UUID: 16 random bytes with the version and variant bits set, written as 36
// lower-case characters (groups of 8, 4, 4, 4 and 12 hexadecimal digits joined by "-").
Result<std::string> random_uuid();

// Whether `id` has a UUID's shape: 8-4-4-4-12 hexadecimal digits (either case) joined by "-".
// Conversation ids must have it before they reach a request path.
bool uuid_shaped(std::string_view id);

// This account's user id from the stored session; none when this computer is not linked (a
// key store that cannot be read counts as not linked).
std::optional<std::string> own_user_id(const service::KeyStore& keys);

// One device of a conversation's member.
// The first 8 characters of an id that are hexadecimal digits or "-", others skipped: the
// short form of ids in diagnostic events.
std::string diag_short_id(std::string_view id);

struct DeviceOf {
  std::string device_id;
  std::string user_id;
  bool operator==(const DeviceOf&) const = default;
};

inline constexpr std::size_t kBatchDevices = 1024;
inline constexpr std::size_t kBatchUsers = 255;

// The devices grouped by user, users in the order of their first device and each user's
// devices in their order, cut into batches of at most 255 users and 1024 devices: a user whose
// devices (counted up to 1024) would take the batch past 1024 starts a new batch; so does a
// user's first device when the batch has 1024 devices or 255 users, and a further device when
// the batch has 1024 devices. No batch is empty.
std::vector<std::vector<DeviceOf>> device_batches(std::span<const DeviceOf> devices);

}  // namespace melvok_desktop::chat
