#pragma once
// This computer's pending link request: made by `link_start`, answered by the phone, taken by
// `link_confirm`, dropped by `link_cancel`. The private key, the link secret and the opened
// payload sit in wiping buffers, so nothing of them stays in memory once they are dropped.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_desktop::link {

using melvok_crypto::primitives::Bytes;
using melvok_crypto::primitives::SecretBytes;

// A pending request; the poll token is the request's only credential and goes into no log
// or error text.
struct LinkRequest {
  std::string id;
  std::string poll_token;
  SecretBytes private_key;
  Bytes public_key;
  SecretBytes secret;
  std::int64_t expires_at = 0;  // Unix ms of the service's clock
  std::string phase = "waiting";  // "waiting", "scanned", "ready" or "failed"
  // Once answered and opened:
  Bytes sealed;
  std::string code;        // the six digits
  SecretBytes plaintext;   // the inflated payload (compact JSON)
  std::string phone_name;
  std::string phone_platform;
  std::string why;         // the failure text of phase "failed"
};

struct LinkState {
  std::mutex mutex;
  std::optional<LinkRequest> pending;
};

}  // namespace melvok_desktop::link
