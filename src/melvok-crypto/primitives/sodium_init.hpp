#pragma once
// Libsodium must be initialised once before use; every wrapper calls this first.
namespace melvok_crypto::primitives::detail {
void ensure_sodium();
}
