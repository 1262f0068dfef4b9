#pragma once
// The window in which the person picks what to share.
#include <optional>
#include <vector>

#include "targets.hpp"

namespace melvok_screen {

// Shows the choice of `targets` and runs the GTK main loop until the person shares one (its
// entry) or closes or cancels the window (none). The window is gone from the screen when it
// returns.
std::optional<Target> choose(const std::vector<Target>& targets);

}  // namespace melvok_screen
