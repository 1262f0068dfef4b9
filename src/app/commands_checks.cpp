// Page reports, the core check and the hooks of the page's check runs.
#include "app/commands_shell.hpp"
#include "lock/lock.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/link.hpp"

namespace melvok_desktop::app {
namespace {

constexpr std::string_view kSuiteName = "MLS_256_XWING_CHACHA20POLY1305_SHA256_Ed25519";

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace

Answer cmd_ui_report(Ctx&, std::string) {
  // The page's report lines are read and dropped: nothing is logged, shown or stored.
  return Json(nullptr);
}

Answer cmd_core_check(Ctx&) {
  auto keys = melvok_crypto::link_keys_make();
  if (!keys) return fail(melvok_crypto::crypto_error_text(keys.error()));
  auto commitment = melvok_crypto::sha256_digest(keys->public_key);
  if (!commitment) return fail(melvok_crypto::crypto_error_text(commitment.error()));
  auto code = melvok_crypto::link_code(keys->secret, keys->public_key, {});
  if (!code) return fail(melvok_crypto::crypto_error_text(code.error()));
  Json out = Json::object();
  out["suite"] = kSuiteName;
  out["link_public_key_bytes"] = keys->public_key.size();
  out["link_commitment"] = hex_lower(*commitment);
  out["link_code"] = *code;
  return out;
}

Answer cmd_not_here_code(Ctx&, MaybeText) { return fail("not here"); }

Answer cmd_not_here(Ctx&) { return fail("not here"); }

Answer cmd_test_files_pick(Ctx&, Sp<Several>, TextList) { return fail("not here"); }

Answer cmd_test_lock_away(Ctx&, Sp<lock::Lock>, std::uint64_t) { return Json(false); }

}  // namespace melvok_desktop::app
