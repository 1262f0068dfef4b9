// Checking and unpacking a 24 MiB wallpaper pack (64 items, a light and a dark picture each)
// into the cache folder: its length, its SHA-256, the records and the 128 files written
// through the atomic write. Prints the median of nine runs (goal: at most 300 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <openssl/sha.h>
#include <unistd.h>

#include "ground/ground.hpp"

namespace fs = std::filesystem;
namespace mg = melvok_desktop::ground;

// Builds a pack in memory, hashes it, then times ground_pack_unpack on it nine times. The pack is
// a run of records, two per item in item order, each a four-byte length followed by that many
// picture bytes. All runs use the same cache folder and pack name, so later runs meet the files
// the first one wrote.
int main() {
  constexpr std::size_t kItems = 64;
  // Each record's share less its length field: 24 MiB is 25165824 bytes, over 128 records 196608,
  // less 4 gives 196604.
  constexpr std::size_t kRecord = mg::kPackSizeMax / (kItems * 2) - 4;
  // A fixed seed gives the same pack, and so the same hash, on every start.
  std::mt19937 rng(7);
  std::string archive;
  archive.reserve(mg::kPackSizeMax);
  std::vector<std::string> items;
  for (std::size_t i = 0; i < kItems; ++i) {
    items.push_back("item_" + std::to_string(i));
    for (int side = 0; side < 2; ++side) {
      // Length with the high byte first: 196604 is 0x0002FFFC, written as 00 02 FF FC.
      archive.push_back(static_cast<char>((kRecord >> 24) & 0xFF));
      archive.push_back(static_cast<char>((kRecord >> 16) & 0xFF));
      archive.push_back(static_cast<char>((kRecord >> 8) & 0xFF));
      archive.push_back(static_cast<char>(kRecord & 0xFF));
      std::string picture(kRecord, '\0');
      for (auto& c : picture) c = static_cast<char>(rng());
      // FF D8 FF is how a JPEG begins; the rest stays random.
      picture[0] = '\xFF';
      picture[1] = '\xD8';
      picture[2] = '\xFF';
      archive += picture;
    }
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(archive.data()), archive.size(), digest);
  mg::PackArchive expected{archive.size(), ""};
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char b : digest) {
    // High half first, so 0x2F becomes "2f".
    expected.sha256.push_back(kDigits[b >> 4]);
    expected.sha256.push_back(kDigits[b & 0xF]);
  }

  const fs::path cache = fs::temp_directory_path() / ("melvok-ground-bench-" + std::to_string(::getpid()));
  fs::create_directories(cache);
  std::vector<double> ms;
  for (int run = 0; run < 9; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto done = mg::ground_pack_unpack(cache, "bench", expected, items, archive);
    const auto end = std::chrono::steady_clock::now();
    if (!done) {
      std::fprintf(stderr, "unpack failed: %s\n", done.error().c_str());
      fs::remove_all(cache);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  fs::remove_all(cache);
  std::sort(ms.begin(), ms.end());
  std::printf("ground_pack_unpack: %.1f MiB pack of %zu pictures: median %.1f ms (goal <= 300 ms)\n",
              static_cast<double>(archive.size()) / (1024 * 1024), kItems * 2, ms[ms.size() / 2]);
  return 0;
}
