// Welcome and the GroupSecrets it carries.
#include "fuzz_common.hpp"
#include "melvok-crypto/mls/group_structs.hpp"

namespace mls = melvok_crypto::mls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mls::Welcome welcome;
  (void)mls_fuzz::decode_round_trip(data, size, welcome);
  mls::GroupSecrets secrets;
  (void)mls_fuzz::decode_round_trip(data, size, secrets);
  return 0;
}
