#pragma once
// Safety numbers and their QR codes, and the verification of people's identity keys: marked
// by comparing digits or by scanning the other side's code, removed, or a changed key
// accepted. Verification decisions go to the account's other devices as "sync" items.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "melvok-crypto/lib/store/records.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::calls {
class CallsPort;
}
namespace melvok_desktop::messages {
struct Messenger;
}

namespace melvok_desktop::people {

// The reply word of a pin state: "unknown", "unverified", "verified" or "changed".
std::string_view identity_state_word(melvok_crypto::PinState state);

// The text a safety code's QR code carries: "melvok-sn1:" + the showing side's id + ":" + the
// scanning side's id + ":" + the 60 digits.
std::string safety_code_text(std::string_view shower, std::string_view scanner, std::string_view digits);

// How a scanned text compares with this side's own number for the person: "invalid" (not a
// safety code: four ":"-parts, "melvok-sn1" first, 60 ASCII digits last, after Unicode white
// space is trimmed at both ends), "other" (not the person's code for this account, byte for
// byte), "mismatch" (other digits), or none when it matches.
std::optional<std::string> safety_code_judge(std::string_view scanned, std::string_view person,
                                             std::string_view own_user, std::string_view digits);

// The decision item of the "sync" message: {op: "verify", id, t} and, for a verification,
// `at` and `sn`.
nlohmann::json verify_sync_op(std::string_view user, bool verified, std::int64_t at, std::string_view sn,
                              std::int64_t t);

// The `verifiedAt` integer of the person's `users` entry; none when absent or not an integer.
std::optional<std::int64_t> verified_at_of(const nlohmann::json& history, std::string_view user);

// One person's safety sheet: {id, name, tone, state, strict, number, rows, verified_at}.
// Errors "no_such_person", the crypto store's and the history's texts, qr_rows' texts.
Result<nlohmann::ordered_json> identity(messages::Messenger& messenger, const Result<DataLayout>& layout,
                                        const service::KeyStore& keys, std::string_view user);

// The verified people, latest first, and the strict switch: {strict, people: [{id, name, tone,
// at}]}.
Result<nlohmann::ordered_json> verified(messages::Messenger& messenger, const Result<DataLayout>& layout,
                                        const service::KeyStore& keys);

// Marks the person verified, after judging `scanned` when there is one: "ok", or the answer of
// `safety_code_judge` with nothing changed. Errors "no_such_person", "no_key_yet", the crypto
// store's and the history's texts. The decision is posted to the own devices (a failed post is
// let go).
Result<std::string> identity_confirm(messages::Messenger& messenger, const Result<DataLayout>& layout,
                                     const service::KeyStore& keys, std::string_view user,
                                     const std::optional<std::string>& scanned);

// The commands: each re-checks the running call (when `calls` is given) after the Messenger
// lock is let go, whatever the outcome.
Result<std::string> identity_verify(messages::Messenger& messenger, calls::CallsPort* calls,
                                    const Result<DataLayout>& layout, const service::KeyStore& keys,
                                    std::string_view user);
// "nothing" for a picture past the bounds, Base64 that does not decode, or no code in it.
Result<std::string> identity_scan(messages::Messenger& messenger, calls::CallsPort* calls,
                                  const Result<DataLayout>& layout, const service::KeyStore& keys,
                                  std::string_view user, std::uint64_t width, std::uint64_t height,
                                  const std::string& luma);
Status identity_unverify(messages::Messenger& messenger, calls::CallsPort* calls, const Result<DataLayout>& layout,
                         const service::KeyStore& keys, std::string_view user);
// Accepts a changed key ("strict_on" while strict verification is on); touches no History and
// sends nothing.
Status identity_accept(messages::Messenger& messenger, calls::CallsPort* calls, const Result<DataLayout>& layout,
                       const service::KeyStore& keys, std::string_view user);

}  // namespace melvok_desktop::people
