#pragma once
// Shared checks of the MLS fuzz targets: a value that decodes must encode back to exactly the
// bytes it came from (the codec accepts one encoding per value), else the target aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "melvok-crypto/mls/codec.hpp"

namespace mls_fuzz {

namespace mls = melvok_crypto::mls;

template <class T>
const T* decode_round_trip(const std::uint8_t* data, std::size_t size, T& storage) {
  auto decoded = mls::decode<T>(mls::ByteView(data, size));
  if (!decoded) return nullptr;
  auto encoded = mls::encode(*decoded);
  if (!encoded || encoded->size() != size || !std::equal(encoded->begin(), encoded->end(), data)) {
    std::fprintf(stderr, "decoded value does not encode back to its bytes\n");
    std::abort();
  }
  storage = std::move(*decoded);
  return &storage;
}

}  // namespace mls_fuzz
