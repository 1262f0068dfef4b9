// /usr/lib/melvok/install-update, run by pkexec for the program's self-update.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "install-update/install_update.hpp"

int main(int argc, char** argv) {
  // Whatever it makes is root's alone.
  ::umask(077);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto setup = melvok_desktop::install_update::installed_setup();
  return static_cast<int>(melvok_desktop::install_update::install_update_run(args, setup));
}
