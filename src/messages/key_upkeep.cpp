/*
 * Refills the service's stock of key packages when the stamp `kpFull` in the History says a look
 * is due. The count is asked for first, a shortfall is made and posted, and the stamp is set last.
 * An error returns before the stamp is touched, so a failed attempt doesn't count as a finished
 * check.
 */
#include "messages/key_upkeep.hpp"

#include <sodium.h>

#include <string>

#include "base/clock.hpp"
#include "chat/records.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {
namespace {

namespace mc = melvok_crypto;

std::string base64(mc::ByteView bytes) {
  // The macro's length includes the zero that `sodium_bin2base64` writes at the end: 3 bytes give
  // 5, cut to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string not_answered(std::uint16_t status) { return "the server did not answer (" + std::to_string(status) + ")"; }

// The stock in an answer {count}: a whole number from 0 up.
std::optional<std::int64_t> count_of(const service::ApiAnswer& answer) {
  if (!answer.body.is_object()) return std::nullopt;
  auto count = chat::int_at(answer.body, "count");
  if (!count || *count < 0) return std::nullopt;
  return count;
}

}  // namespace

bool key_packages_due(const chat::History& history, std::int64_t now_ms) {
  if (!history.is_object()) return true;
  const auto full = chat::int_at(history, "kpFull");
  if (!full || *full == 0) return true;
  // A stamp exactly 3,600,000 ms old still counts as fresh; one millisecond more makes it due.
  return *full > now_ms || now_ms - *full > kKeyPackagesCheckMs;
}

Result<bool> key_packages_upkeep(const ApiCtx& ctx, const mc::CryptoHandle& crypto, chat::History& history) {
  const std::int64_t now = now_ms();
  if (!key_packages_due(history, now)) return false;

  auto counted = service::api_call(ctx.data_dir, ctx.keys, "GET", "/mls/key-packages/count");
  if (!counted) return std::unexpected(counted.error());
  if (counted->status != 200) return std::unexpected(not_answered(counted->status));
  auto count = count_of(*counted);
  if (!count) return std::unexpected(std::string("the server's answer is not understood"));

  // A count of 9 makes 11 packages, while 10 makes none. Here the count is 0 to 9, so the cast
  // gets 11 to 20, never a negative number.
  if (*count < kKeyPackagesLow) {
    auto made = mc::key_packages_make(crypto, static_cast<std::uint32_t>(kKeyPackagesTarget - *count), false);
    if (!made) return std::unexpected(mc::crypto_error_text(made.error()));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& package : *made) list.push_back(base64(package));
    const nlohmann::json body{{"keyPackages", std::move(list)}, {"lastResort", nullptr}};
    auto posted = service::api_call(ctx.data_dir, ctx.keys, "POST", "/mls/key-packages", &body);
    if (!posted) return std::unexpected(posted.error());
    if (posted->status != 200) return std::unexpected(not_answered(posted->status));
    // The service's count after the upload replaces the earlier one, so the test below judges the
    // refilled stock.
    count = count_of(*posted);
    if (!count) return std::unexpected(std::string("the server's answer is not understood"));
  }
  // A stock still low leaves the old stamp in place, and false tells the caller there is nothing
  // to save.
  if (*count < kKeyPackagesLow) return false;
  // A History that is not an object counts as due and can get here; indexing an array or a string
  // by key would throw.
  if (!history.is_object()) history = nlohmann::json::object();
  history["kpFull"] = now;
  return true;
}

}  // namespace melvok_desktop::messages
