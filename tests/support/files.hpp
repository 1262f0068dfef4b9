#pragma once
// Reading and writing small files in tests, and the temporary files a folder holds.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace melvok_test {

inline std::string file_read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void file_write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The names of the `*.part` files directly in `dir`.
inline std::vector<std::string> part_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".part") out.push_back(e.path().filename().string());
  }
  return out;
}

}  // namespace melvok_test
