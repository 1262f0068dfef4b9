#include "shell/lost_device.hpp"

#include <cstdio>
#include <filesystem>

#include "base/secrets.hpp"
#include "service/session.hpp"

namespace melvok_desktop {
namespace {

bool exists_or_unknown(const std::filesystem::path& p) {
  std::error_code ec;
  const bool there = std::filesystem::exists(p, ec);
  return ec ? true : there;
}

bool entry_held(const service::KeyStore& keys, const char* entry) {
  if (!keys.get) return false;
  auto got = keys.get(keys.context, entry);
  return got && got->has_value();
}

}  // namespace

bool local_data_lost(const DataLayout& layout, const service::KeyStore& keys) {
  if (!entry_held(keys, kEntryStorageKey) || !entry_held(keys, kEntrySession)) return false;
  return !exists_or_unknown(layout.history()) || !exists_or_unknown(layout.core() / "melvok-crypto.db");
}

void lost_device_reset(const DataLayout& layout, const service::KeyStore& keys) {
  auto session = service::session_load(keys);
  if (auto wiped = service::local_data_wipe(layout.root(), keys.context, keys.del); !wiped) {
    std::fprintf(stderr, "local data could not be wiped: %s\n", wiped.error().c_str());
  }
  if (session && session->has_value()) service::session_sign_out_detached(**session);
}

}  // namespace melvok_desktop
