// Speed of the group layer on 0x004D. Every figure includes writing the changed items into
// the in-memory byte map, as the library does for each operation.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "melvok-crypto/mls/groups/groups.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace {

namespace mls = melvok_crypto::mls;
namespace prim = melvok_crypto::primitives;
using mls::Bytes;

constexpr std::uint16_t kSuite = 0x004D;
constexpr std::uint64_t kNow = 1'800'000'000;

template <class T>
T must(mls::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().render());
  return std::move(*r);
}

struct Member {
  mls::MemoryStorage storage;
  prim::DeterministicRandom random;
  prim::SignatureKeyPair signature;
  std::string name;

  Member(std::string n, std::uint64_t seed) : random(seed), name(std::move(n)) {
    signature = *mls::suite_for(kSuite).value()->signature_generate(random);
  }
  mls::Provider provider() { return mls::Provider{storage, random, kNow}; }
  mls::KeyPackage key_package() {
    mls::KeyPackageOptions o;
    o.credential = mls::Credential::basic(Bytes(name.begin(), name.end()));
    o.signature_public_key = signature.public_key;
    o.capabilities = mls::default_capabilities({0x000A, 0xF0A1});
    o.lifetime = mls::default_lifetime(kNow);
    auto p = provider();
    return must(mls::make_key_package(p, signature.private_key, o)).key_package;
  }
};

// A group of n members: the creator, one receiving member that joined by Welcome, and n - 2
// members that exist only as key packages. An empty commit fills the parent nodes.
struct Setup {
  std::unique_ptr<Member> creator;
  std::unique_ptr<Member> receiver;
  Bytes group_id = {'b', 'e', 'n', 'c', 'h'};
  std::vector<std::unique_ptr<Member>> newcomers;
  mls::MLSMessage big_welcome;  // only for n = 1000: the Welcome of the whole group

  explicit Setup(int n) {
    creator = std::make_unique<Member>("creator", 1);
    receiver = std::make_unique<Member>("receiver", 2);
    mls::GroupCreateOptions o;
    o.group_id = group_id;
    o.credential = mls::Credential::basic(Bytes{'c'});
    o.signature_public_key = creator->signature.public_key;
    o.capabilities = mls::default_capabilities({0x000A, 0xF0A1});
    o.lifetime = mls::default_lifetime(kNow);
    auto p = creator->provider();
    auto g = must(mls::Group::create(p, creator->signature.private_key, o));
    mls::CommitOptions add;
    add.add.push_back(receiver->key_package());
    for (int i = 2; i < n; ++i) {
      Member filler("member-" + std::to_string(i), 1000 + static_cast<std::uint64_t>(i));
      add.add.push_back(filler.key_package());
    }
    auto out = must(g.commit(p, creator->signature.private_key, add));
    must(g.merge_pending_commit(p));
    big_welcome = *out.welcome;
    auto rp = receiver->provider();
    must(must(mls::StagedWelcome::stage(rp, std::get<mls::Welcome>(out.welcome->body), {})).finish(rp));
    auto fill = must(g.commit(p, creator->signature.private_key, {}));
    must(g.merge_pending_commit(p));
    auto r = must(mls::Group::load(receiver->storage, group_id));
    auto processed = must(r->process(rp, fill.commit));
    must(r->merge_staged_commit(rp, std::move(std::get<mls::StagedCommit>(processed))));
  }
};

Setup& setup(int n) {
  static std::map<int, std::unique_ptr<Setup>> cache;
  auto& s = cache[n];
  if (!s) s = std::make_unique<Setup>(n);
  return *s;
}

void BM_AppEncrypt1KiB(benchmark::State& state) {
  Setup& s = setup(10);
  const mls::MemoryStorage base = s.creator->storage;
  auto p = s.creator->provider();
  auto g = must(mls::Group::load(s.creator->storage, s.group_id));
  const Bytes data(1024, 'x');
  for (auto _ : state) {
    auto m = must(g->encrypt(p, s.creator->signature.private_key, data));
    benchmark::DoNotOptimize(m);
  }
  s.creator->storage = base;
}
BENCHMARK(BM_AppEncrypt1KiB)->Unit(benchmark::kMicrosecond);

// What one Ed25519 signature and one verification of such a message cost, for comparison.
void BM_Ed25519SignVerify1KiB(benchmark::State& state) {
  Setup& s = setup(10);
  const mls::Suite& suite = *mls::suite_for(kSuite).value();
  const Bytes data(1100, 'x');
  for (auto _ : state) {
    auto sig = suite.sign(s.creator->signature.private_key, data);
    benchmark::DoNotOptimize(suite.verify(s.creator->signature.public_key, data, *sig));
  }
}
BENCHMARK(BM_Ed25519SignVerify1KiB)->Unit(benchmark::kMicrosecond);


void BM_AppDecrypt1KiB(benchmark::State& state) {
  Setup& s = setup(10);
  const mls::MemoryStorage base = s.creator->storage;
  const mls::MemoryStorage receiver_base = s.receiver->storage;
  auto p = s.creator->provider();
  auto sender = must(mls::Group::load(s.creator->storage, s.group_id));
  const Bytes data(1024, 'x');
  std::vector<mls::MLSMessage> messages;
  const int count = static_cast<int>(state.max_iterations);
  for (int i = 0; i < count; ++i) messages.push_back(must(sender->encrypt(p, s.creator->signature.private_key, data)));
  auto rp = s.receiver->provider();
  auto g = must(mls::Group::load(s.receiver->storage, s.group_id));
  std::size_t k = 0;
  for (auto _ : state) {
    auto r = must(g->process(rp, messages[k++]));
    benchmark::DoNotOptimize(r);
  }
  s.creator->storage = base;
  s.receiver->storage = receiver_base;
}
BENCHMARK(BM_AppDecrypt1KiB)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Committing the addition of one device and merging it, from the same state every time.
void BM_CommitAddOne(benchmark::State& state) {
  Setup& s = setup(static_cast<int>(state.range(0)));
  Member newcomer("newcomer", 77);
  const mls::MemoryStorage base = s.creator->storage;
  for (auto _ : state) {
    state.PauseTiming();
    s.creator->storage = base;
    mls::CommitOptions add;
    add.add = {newcomer.key_package()};
    auto p = s.creator->provider();
    auto g = must(mls::Group::load(s.creator->storage, s.group_id));
    state.ResumeTiming();
    auto out = must(g->commit(p, s.creator->signature.private_key, add));
    must(g->merge_pending_commit(p));
    benchmark::DoNotOptimize(out);
  }
  s.creator->storage = base;
}
BENCHMARK(BM_CommitAddOne)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Another member processing that commit and merging it.
void BM_ProcessAddOne(benchmark::State& state) {
  Setup& s = setup(static_cast<int>(state.range(0)));
  Member newcomer("newcomer", 78);
  const mls::MemoryStorage creator_base = s.creator->storage;
  const mls::MemoryStorage base = s.receiver->storage;
  mls::CommitOptions add;
  add.add = {newcomer.key_package()};
  auto p = s.creator->provider();
  auto out = must(must(mls::Group::load(s.creator->storage, s.group_id))->commit(p, s.creator->signature.private_key, add));
  s.creator->storage = creator_base;
  for (auto _ : state) {
    state.PauseTiming();
    s.receiver->storage = base;
    auto rp = s.receiver->provider();
    auto g = must(mls::Group::load(s.receiver->storage, s.group_id));
    state.ResumeTiming();
    auto processed = must(g->process(rp, out.commit));
    must(g->merge_staged_commit(rp, std::move(std::get<mls::StagedCommit>(processed))));
  }
  s.receiver->storage = base;
}
BENCHMARK(BM_ProcessAddOne)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Loading a group of n members from its byte map.
void BM_LoadGroup(benchmark::State& state) {
  Setup& s = setup(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto g = must(mls::Group::load(s.receiver->storage, s.group_id));
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_LoadGroup)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Joining from the Welcome of a 1000-member group (stage + finish), the full tree checked.
void BM_WelcomeJoin1000(benchmark::State& state) {
  Setup& s = setup(1000);
  Member joiner("joiner", 79);
  for (auto _ : state) {
    state.PauseTiming();
    joiner.storage = mls::MemoryStorage{};
    mls::CommitOptions add;
    add.add = {joiner.key_package()};
    const mls::MemoryStorage base = s.creator->storage;
    auto p = s.creator->provider();
    auto out = must(must(mls::Group::load(s.creator->storage, s.group_id))->commit(p, s.creator->signature.private_key, add));
    s.creator->storage = base;
    auto jp = joiner.provider();
    state.ResumeTiming();
    auto staged = must(mls::StagedWelcome::stage(jp, std::get<mls::Welcome>(out.welcome->body), {}));
    must(std::move(staged).finish(jp));
  }
}
BENCHMARK(BM_WelcomeJoin1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
