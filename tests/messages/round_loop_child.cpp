// Runs the message sync round over and over for one linked computer until the service has no
// more pages for it, printing a line per round, so that a test can kill it at any moment.
// Arguments: the service's origin, its CA file, the data folder, the session's JSON and the
// storage key's text (both held in an in-memory key store for the run).
#include <chrono>
#include <cstdio>
#include <string>

#include "base/secrets.hpp"
#include "messages/messenger.hpp"
#include "messages/sync_round.hpp"
#include "service/fake_key_store.hpp"
#include "service/rest.hpp"

namespace md = melvok_desktop;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: round_loop_child <origin> <CA file> <data folder> <session JSON> <storage key>\n", stderr);
    return 2;
  }
  md::service::test_hooks::set_api_base(argv[1]);
  md::service::test_hooks::set_extra_ca_file(argv[2]);
  melvok_test::FakeKeyStore store;
  store.put(md::kEntrySession, argv[4]);
  store.put(md::kEntryStorageKey, argv[5]);

  md::messages::RoundParts parts;
  parts.layout = md::DataLayout{argv[3]};
  parts.keys = store.keys();
  parts.messenger = std::make_shared<md::messages::Messenger>();
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&started] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  for (int round = 1;; ++round) {
    auto outcome = md::messages::sync_round(parts);
    if (!outcome) {
      std::fprintf(stdout, "round %d failed: %s\n", round, outcome.error().c_str());
      std::fflush(stdout);
      return 1;
    }
    std::fprintf(stdout, "round %d: acked %zu, arrived %zu, again %d, at %lld ms\n", round, outcome->acked.size(),
                 outcome->arrived.size(), outcome->again ? 1 : 0, static_cast<long long>(elapsed_ms()));
    std::fflush(stdout);
    if (!outcome->again) return 0;
  }
}
