/*
 * Provides a table of named commands. `core_check` runs the crypto library through key making,
 * hashing and the link code and reports the results, while the other rows give fixed answers. The
 * handlers do not use the context they are passed.
 */
#include "checks/checks_commands.hpp"

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/link.hpp"

namespace melvok_desktop::checks {
namespace {

using namespace commands;

constexpr std::string_view kSuiteName = "MLS_256_XWING_CHACHA20POLY1305_SHA256_Ed25519";

// Two digits for each byte, high half first: 0x3f gives "3f" and 0x05 gives "05", so the text is
// exactly twice as long as the input.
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

// Each step works on the keys made first, and the first failure ends the check with its error
// text. The secret goes into the link code call but not into the answer.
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

Answer cmd_clock(Ctx&) {
  Json out = Json::object();
  out["tag"] = "en";
  out["h24"] = nullptr;
  return out;
}

// Hooks of the page's check runs: an ordinary run answers them plainly.
Answer cmd_false(Ctx&) { return Json(false); }
Answer cmd_null(Ctx&) { return Json(nullptr); }

// Given as the third value of a row; rows without it keep the default of `Command`.
constexpr WhenLocked kRuns = WhenLocked::runs;

// clang-format off
const Command kRows[] = {
    {"auto_answer", at_once<&cmd_false>()},
    {"auto_confirm", at_once<&cmd_false>()},
    {"auto_send", task<&cmd_null>()},
    {"clock", at_once<&cmd_clock>(), kRuns},
    {"core_check", at_once<&cmd_core_check>()},
    {"test_hide", at_once<&cmd_null>()},
    {"test_run", at_once<&cmd_false>(), kRuns},
};
// clang-format on

}  // namespace

Rows checks_commands() { return kRows; }

}  // namespace melvok_desktop::checks
