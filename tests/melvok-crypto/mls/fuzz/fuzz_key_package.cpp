// KeyPackage: decoding and validation (signature, key sizes, capabilities, lifetime).
#include "fuzz_common.hpp"
#include "melvok-crypto/mls/signing.hpp"
#include "melvok-crypto/mls/tree_structs.hpp"

namespace mls = melvok_crypto::mls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mls::KeyPackage storage;
  const mls::KeyPackage* kp = mls_fuzz::decode_round_trip(data, size, storage);
  if (kp == nullptr) return 0;
  // The suite is named by the input, so one that suite_for does not return ends here. The time
  // passed is a constant, not the clock, which keeps runs repeatable.
  if (auto suite = mls::suite_for(kp->cipher_suite)) {
    (void)mls::validate_key_package(**suite, *kp, 1700000000);
    (void)mls::key_package_ref(**suite, *kp);
  }
  return 0;
}
