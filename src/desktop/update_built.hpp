#pragma once
// What the build fixed for the self-update: the update base (a URL ending in "desktop/") and
// the two Ed25519 public keys as 44-character Base64 texts (empty when the build was given
// none). Nothing at run time changes them.
#include <string_view>

namespace melvok_desktop::desktop {

struct UpdateBuilt {
  std::string_view base;
  std::string_view manifest_key;
  std::string_view package_key;
};

UpdateBuilt update_built();

}  // namespace melvok_desktop::desktop
