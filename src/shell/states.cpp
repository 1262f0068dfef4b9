#include "shell/states.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace melvok_desktop::shell {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}

void state_fault(const std::string& what, const std::type_info& type) {
  std::fprintf(stderr, "%s%s\n", what.c_str(), type_name(type).c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace melvok_desktop::shell
