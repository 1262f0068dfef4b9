// Placeholder while the guarded fetcher is being built; removed when it lands.
#include "preview/follow.hpp"

namespace melvok_desktop::preview {

std::optional<std::string> short_link_follow(std::string_view, const StillShort&) { return std::nullopt; }

}  // namespace melvok_desktop::preview
