// crypto_lib_bench [--benchmark_...]: figures for the crypto library's own operations.
//
//   BM_StateSaveOneChange   state_save after one MLS item changed, in a store holding 1,000
//                           groups (8 items each, about 11 KiB a group, and 1,000
//                           conversations in AppState). Goal: at most 2 ms.
//   BM_StateSaveNoChange    state_save with nothing changed (no SQL at all).
//   BM_AttachmentSeal/Open  64 MiB file to file. Goal: at least 500 MB/s each.
//   BM_ProcessBatch/held:N  message_process of 1,000 application messages of one sender on
//                           the receiving device of a two-device group: with held:0 every
//                           message is saved as it is processed, with held:1 saves are held
//                           for the batch and released once (one transaction). The sending
//                           side's encryption is not timed.
//
// The store lives in $TMPDIR (or /tmp); its saves are durable (synchronous FULL, WAL), so
// the save figure includes one fsync of the journal and depends on that disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "melvok-crypto/lib/attachment.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "melvok-crypto/lib/store/store.hpp"

namespace {

using namespace melvok_crypto;

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "melvok-crypto-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

primitives::Bytes key_of(const std::string& text) { return primitives::Bytes(text.begin(), text.end()); }

// One group's items, shaped like an MLS engine's: tree, context, secrets, and a few small ones.
constexpr std::size_t kItemSizes[] = {6000, 300, 2000, 1500, 200, 100, 600, 800};

struct Store {
  std::filesystem::path dir;
  CryptoHandle handle;
  Store() : dir(make_temp_dir()) {
    StoreOpenOptions account;
    account.user_id = "00000000-0000-4000-8000-000000000001";
    account.device_id = "00000000-0000-4000-8000-000000000002";
    auto h = crypto_store_open(dir, primitives::Bytes(32, 7), account);
    if (!h) throw std::runtime_error(crypto_error_text(h.error()));
    handle = *h;
    auto g = state_lock(handle);
    for (int group = 0; group < 1000; ++group) {
      const std::string id = "conversation-" + std::to_string(100000 + group) + "-0000-4000-8000-000000000000";
      g.app().conversations.push_back(id);
      for (std::size_t item = 0; item < std::size(kItemSizes); ++item) {
        g.storage().put(key_of(id + "/" + std::to_string(item)),
                        primitives::Bytes(kItemSizes[item], static_cast<std::uint8_t>(group + item)));
      }
    }
    if (!state_save(g)) throw std::runtime_error("first save");
  }
  ~Store() {
    handle.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_StateSaveOneChange(benchmark::State& state) {
  Store store;
  auto g = state_lock(store.handle);
  primitives::Bytes value(2000, 0);
  const auto key = key_of(g.app().conversations[500] + "/2");
  std::uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    std::memcpy(value.data(), &round, sizeof round);
    g.storage().put(key, value);
    state.ResumeTiming();
    if (!state_save(g)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_StateSaveOneChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StateSaveNoChange(benchmark::State& state) {
  Store store;
  auto g = state_lock(store.handle);
  for (auto _ : state) {
    if (!state_save(g)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_StateSaveNoChange)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kAttachmentBytes = 64u << 20;

struct AttachmentFiles {
  std::filesystem::path dir = make_temp_dir();
  AttachmentFiles() {
    std::ofstream out(dir / "plain", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    for (std::size_t i = 0; i < kAttachmentBytes / block.size(); ++i) out.write(block.data(), block.size());
  }
  ~AttachmentFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_AttachmentSeal(benchmark::State& state) {
  AttachmentFiles files;
  for (auto _ : state) {
    auto sealed = attachment_seal(files.dir / "plain", files.dir / "sealed");
    if (!sealed) state.SkipWithError("seal failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_AttachmentSeal)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AttachmentOpen(benchmark::State& state) {
  AttachmentFiles files;
  auto sealed = attachment_seal(files.dir / "plain", files.dir / "sealed");
  if (!sealed) {
    state.SkipWithError("seal failed");
    return;
  }
  for (auto _ : state) {
    if (!attachment_open(files.dir / "sealed", files.dir / "out", sealed->key, sealed->digest)) {
      state.SkipWithError("open failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_AttachmentOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);

template <class T>
T must(CryptoResult<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + crypto_error_text(r.error()));
  return std::move(*r);
}
void must(CryptoStatus s, const char* what) {
  if (!s) throw std::runtime_error(std::string(what) + ": " + crypto_error_text(s.error()));
}

// Two devices of two accounts in one group, each with its own store.
struct GroupPair {
  constexpr static std::string_view kChat = "bench-batch-chat";
  std::filesystem::path sender_dir = make_temp_dir();
  std::filesystem::path receiver_dir = make_temp_dir();
  CryptoHandle sender;
  CryptoHandle receiver;

  static CryptoHandle open(const std::filesystem::path& dir, const char* user, const char* device) {
    StoreOpenOptions account;
    account.user_id = user;
    account.device_id = device;
    return must(crypto_store_open(dir, primitives::Bytes(32, 7), account), "open");
  }
  GroupPair() {
    sender = open(sender_dir, "00000000-0000-4000-8000-00000000000a", "00000000-0000-4000-8000-0000000000a1");
    receiver = open(receiver_dir, "00000000-0000-4000-8000-00000000000b", "00000000-0000-4000-8000-0000000000b1");
    must(group_create(sender, kChat, GroupSeed{{"00000000-0000-4000-8000-00000000000a"}, false}), "create");
    const std::vector<primitives::Bytes> packages = must(key_packages_make(receiver, 1, false), "key package");
    const std::vector<std::string> chosen{"00000000-0000-4000-8000-00000000000b"};
    CommitOut added = must(group_add_members(sender, kChat, packages, chosen), "add");
    must(group_merge_pending(sender, kChat), "merge");
    must(group_join(receiver, *added.welcome), "join");
  }
  ~GroupPair() {
    sender.reset();
    receiver.reset();
    std::error_code ec;
    std::filesystem::remove_all(sender_dir, ec);
    std::filesystem::remove_all(receiver_dir, ec);
  }
};

constexpr int kBatch = 1000;

void BM_ProcessBatch(benchmark::State& state) {
  const bool held = state.range(0) != 0;
  GroupPair pair;
  const primitives::Bytes text(200, 'm');
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<primitives::Bytes> batch;
    batch.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i) batch.push_back(must(message_encrypt(pair.sender, GroupPair::kChat, text), "encrypt"));
    state.ResumeTiming();
    std::optional<SavesHeld> scope;
    if (held) scope.emplace(must(saves_hold(pair.receiver), "hold"));
    for (const auto& message : batch) {
      if (!message_process(pair.receiver, message)) state.SkipWithError("process failed");
    }
    if (scope && !scope->release()) state.SkipWithError("release failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["per_message"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessBatch)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
