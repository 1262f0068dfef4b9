#pragma once
// Where the shared test vectors live: MELVOK_VECTORS when set, else the folder beside the
// checkout. A vector file that is missing fails the test that wanted it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace melvok_test {

inline std::filesystem::path vectors_dir() {
  if (const char* env = std::getenv("MELVOK_VECTORS"); env != nullptr && *env != '\0') {
    return env;
  }
#ifdef MELVOK_VECTORS_DEFAULT
  return MELVOK_VECTORS_DEFAULT;
#else
  return "../shared/vectors";
#endif
}

// Whole file as bytes; throws (failing the test) when it cannot be read.
inline std::string read_vector_file(const std::filesystem::path& relative) {
  const auto path = vectors_dir() / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("vector file missing: " + path.string());
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace melvok_test
