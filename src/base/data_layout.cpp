#include "base/data_layout.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace melvok_desktop {

Result<DataLayout> DataLayout::resolve() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return DataLayout(std::filesystem::path(xdg) / kAppIdentifier);
  }
  const char* home = std::getenv("HOME");
  std::string base;
  if (home != nullptr && home[0] != '\0') {
    base = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    base = pw->pw_dir;
  }
  if (base.empty()) return fail("could not find the home folder");
  return DataLayout(std::filesystem::path(base) / ".local" / "share" / kAppIdentifier);
}

}  // namespace melvok_desktop
