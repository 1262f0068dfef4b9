// The program as the end-to-end tests run it: the same start-up as the shipped one, with the
// client pointed at the test's own development service (its address and the CA it made)
// before anything else runs. Usage: melvok_e2e_program --service ORIGIN --ca FILE [ARGS...]
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_run.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

int main(int argc, char** argv) {
  ::umask(077);
  if (argc < 5 || std::string_view(argv[1]) != "--service" || std::string_view(argv[3]) != "--ca") {
    std::fprintf(stderr, "usage: %s --service ORIGIN --ca FILE [ARGS...]\n", argv[0]);
    return 2;
  }
  melvok_desktop::service::test_hooks::set_api_base(argv[2]);
  melvok_desktop::service::test_hooks::set_extra_ca_file(argv[4]);
  // The program sees its own name and whatever follows the two settings.
  std::vector<char*> rest{argv[0]};
  for (int i = 5; i < argc; ++i) rest.push_back(argv[i]);
  rest.push_back(nullptr);
  melvok_desktop::app_run(static_cast<int>(rest.size()) - 1, rest.data());
}
