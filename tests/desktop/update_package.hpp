#pragma once
// Update packages for the update tests and benchmark: a .deb made by the real dpkg-deb, the
// SHA-256 the manifest gives for it, and a file's bytes.
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "desktop/update_env.hpp"

namespace melvok_desktop::testing {

namespace dt = melvok_desktop::desktop;

// A file's bytes.
inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A .deb made by dpkg-deb from a control file with these fields and one payload file.
inline std::string deb_build(const std::filesystem::path& work, const std::string& package, const std::string& version,
                             const std::string& arch, std::size_t payload = 64) {
  const auto root = work / "root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "DEBIAN");
  std::filesystem::create_directories(root / "usr/share/melvok");
  {
    std::ofstream c(root / "DEBIAN/control");
    c << "Package: " << package << "\nVersion: " << version << "\nArchitecture: " << arch
      << "\nMaintainer: Melvok <dev@melvok.invalid>\nDescription: test package\n";
  }
  {
    std::ofstream f(root / "usr/share/melvok/payload", std::ios::binary);
    std::string bytes(payload, '\0');
    for (std::size_t i = 0; i < payload; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    f << bytes;
  }
  const auto out = work / "package.deb";
  const dt::ChildRun made = dt::child_run(
      {"/usr/bin/dpkg-deb", "-Znone", "--root-owner-group", "--build", root.string(), out.string()}, false);
  if (!made.started || made.status != 0) throw std::runtime_error("dpkg-deb --build failed");
  return file_text(out);
}

// The SHA-256 of the bytes in lower-case hex.
inline std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex.push_back(kDigits[md[i] >> 4]);
    hex.push_back(kDigits[md[i] & 0xF]);
  }
  return hex;
}

}  // namespace melvok_desktop::testing
