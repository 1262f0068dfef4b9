// Saves the history over and over until it is killed: document n holds n, a filler whose
// length follows from n, and a check value, so a reader can tell a whole document from a
// torn one. Arguments: the data folder, the storage key's text, the first n.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "messages/history_file.hpp"

namespace md = melvok_desktop;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: history_save_loop <data folder> <storage key> <first n>\n", stderr);
    return 2;
  }
  const md::DataLayout layout{argv[1]};
  const std::string key = argv[2];
  md::service::KeyStore keys;
  keys.context = md::kAppIdentifier;
  keys.get = [key](const std::string&, const std::string& entry) -> md::Result<std::optional<std::string>> {
    if (entry == md::kEntryStorageKey) return std::optional<std::string>(key);
    return std::optional<std::string>();
  };
  for (long n = std::strtol(argv[3], nullptr, 10);; ++n) {
    nlohmann::json h = nlohmann::json::object();
    h["n"] = n;
    h["check"] = n * 7 + 3;
    h["filler"] = std::string(static_cast<std::size_t>(20'000 + (n % 13) * 7'919), static_cast<char>('a' + n % 26));
    if (auto saved = md::messages::history_save(layout, keys, h); !saved) {
      std::fprintf(stderr, "save %ld failed: %s\n", n, saved.error().c_str());
      return 1;
    }
  }
}
