#include "shell/web_folders.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>

namespace melvok_desktop::shell {

void web_folders_private() {
  const char* program = g_get_prgname();
  if (program == nullptr || *program == '\0') return;
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    if (base == nullptr) continue;
    const std::filesystem::path folder = std::filesystem::path(base) / program;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) {
      (void)::chmod(folder.c_str(), 0700);
    }
  }
}

}  // namespace melvok_desktop::shell
