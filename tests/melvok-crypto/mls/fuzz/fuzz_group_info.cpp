// GroupInfo: decoding, signature check, and the extensions a joiner reads from it.
#include "fuzz_common.hpp"
#include "melvok-crypto/mls/ratchet_tree.hpp"
#include "melvok-crypto/mls/signing.hpp"

namespace mls = melvok_crypto::mls;

// Results of the checks are discarded, so a GroupInfo whose signature does not verify still goes
// on to its extensions.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mls::GroupInfo storage;
  const mls::GroupInfo* info = mls_fuzz::decode_round_trip(data, size, storage);
  if (info == nullptr) return 0;
  auto suite = mls::suite_for(info->group_context.cipher_suite);
  if (!suite) return 0;
  const mls::Bytes key(32, 1);
  (void)mls::verify_group_info(**suite, *info, key);
  // The tree is read from the GroupInfo's own extensions and validated against the group id and
  // extensions of the same input; required_capabilities is looked up in the group context instead.
  if (const auto* ext = info->extensions.find(mls::extension_type::ratchet_tree)) {
    if (auto tree = mls::decode<mls::RatchetTree>(ext->extension_data)) {
      (void)tree->validate(**suite, info->group_context.group_id, info->group_context.extensions);
    }
  }
  if (const auto* ext = info->group_context.extensions.find(mls::extension_type::required_capabilities)) {
    (void)mls::decode<mls::RequiredCapabilities>(ext->extension_data);
  }
  return 0;
}
