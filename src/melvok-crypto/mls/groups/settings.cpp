#include "melvok-crypto/mls/groups/settings.hpp"

namespace melvok_crypto::mls {

namespace {
constexpr std::uint8_t kSettingsVersion = 1;

bool read_bool(Reader& r) {
  const std::uint8_t v = r.u8();
  if (r.ok() && v > 1) r.fail(Errc::DecodingError, "boolean");
  return v == 1;
}
}  // namespace

void GroupSettings::encode(Writer& w) const {
  w.u8(kSettingsVersion);
  w.u8(public_handshake ? 1 : 0);
  w.u8(accept_public ? 1 : 0);
  w.u32(padding_block);
  w.u32(past_epochs);
  w.u32(resumption_psks);
  w.u8(ratchet_tree_extension ? 1 : 0);
  w.u32(out_of_order_tolerance);
  w.u32(maximum_forward_distance);
}

GroupSettings GroupSettings::decode(Reader& r) {
  GroupSettings s;
  const std::uint8_t version = r.u8();
  if (r.ok() && version != kSettingsVersion) {
    r.fail(Errc::UnknownValue, "settings version");
    return s;
  }
  s.public_handshake = read_bool(r);
  s.accept_public = read_bool(r);
  s.padding_block = r.u32();
  s.past_epochs = r.u32();
  s.resumption_psks = r.u32();
  s.ratchet_tree_extension = read_bool(r);
  s.out_of_order_tolerance = r.u32();
  s.maximum_forward_distance = r.u32();
  return s;
}

}  // namespace melvok_crypto::mls
