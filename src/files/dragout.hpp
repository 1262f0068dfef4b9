#pragma once
// The drag-out folder holds plain copies of files the person dragged out of a chat; nothing
// in it is needed once the drag is over.
#include "base/data_layout.hpp"

namespace melvok_desktop::files {

// Removes every entry of the data directory's drag-out folder (links are removed, not
// followed); failures are let go. The folder itself stays.
void dragout_sweep(const DataLayout& layout);

}  // namespace melvok_desktop::files
