// PLACEHOLDER, replaced by the build-generated settings (task K).
#include "desktop/update_built.hpp"
namespace melvok_desktop::desktop {
UpdateBuilt update_built() { return {"https://127.0.0.1:8443/updates/desktop/", "", ""}; }
}  // namespace melvok_desktop::desktop
