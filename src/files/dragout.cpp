#include "files/dragout.hpp"

#include <filesystem>
#include <system_error>

namespace melvok_desktop::files {

void dragout_sweep(const DataLayout& layout) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(layout.dragout(), ec)) {
    std::error_code rm;
    std::filesystem::remove_all(e.path(), rm);
  }
}

}  // namespace melvok_desktop::files
