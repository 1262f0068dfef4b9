// Writes seed corpora for the fuzz targets from the messages vectors:
//   mls_fuzz_seeds <messages.json> <corpus dir>
// makes <dir>/<target>/<n> files.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "melvok-crypto/mls/message_structs.hpp"
#include "melvok-crypto/primitives/bytes.hpp"

namespace mls = melvok_crypto::mls;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mls_fuzz_seeds <messages.json> <corpus dir>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  const auto vectors = nlohmann::json::parse(in);
  const std::filesystem::path root = argv[2];
  auto write = [&](const std::string& target, std::size_t n, const mls::Bytes& bytes) {
    std::filesystem::create_directories(root / target);
    std::ofstream out(root / target / std::to_string(n), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  std::size_t n = 0;
  for (const auto& e : vectors) {
    if (n >= 40) break;
    auto bytes = [&](const char* field) { return *melvok_crypto::primitives::from_hex(e[field].get<std::string>()); };
    for (const char* f : {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_application",
                          "public_message_proposal", "public_message_commit", "private_message"}) {
      write("mls_message", n * 8 + static_cast<std::size_t>(f[0]), bytes(f));
    }
    write("ratchet_tree", n, bytes("ratchet_tree"));
    // The bare structs are the MLSMessage body: version and wire format (4 bytes) cut off.
    auto body = [&](const char* field) {
      mls::Bytes b = bytes(field);
      return mls::Bytes(b.begin() + 4, b.end());
    };
    write("welcome", n, body("mls_welcome"));
    write("welcome", 1000 + n, bytes("group_secrets"));
    write("key_package", n, body("mls_key_package"));
    write("group_info", n, body("mls_group_info"));
    ++n;
  }
  std::cout << "wrote seeds from " << n << " vector entries\n";
  return 0;
}
