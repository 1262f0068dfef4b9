// Google Benchmark of the post-quantum primitives. Run:
//   crypto_primitives_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include "melvok-crypto/primitives/primitives.hpp"

namespace {

using namespace melvok_crypto::primitives;

template <class T>
const T& must(const Result<T>& r) {
  if (!r) throw std::runtime_error(std::string(error_name(r.error())));
  return *r;
}

void BM_KeccakF1600(benchmark::State& state) {
  std::uint64_t s[25] = {1};
  for (auto _ : state) {
    keccak_f1600(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_KeccakF1600);

void BM_KeccakF1600_x4(benchmark::State& state) {
  alignas(32) std::uint64_t s[25][4] = {{1, 2, 3, 4}};
  for (auto _ : state) {
    keccak_f1600_x4(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_KeccakF1600_x4);

void BM_MlKem768_KeyGen(benchmark::State& state) {
  const Bytes d(32, 1), z(32, 2);
  for (auto _ : state) benchmark::DoNotOptimize(mlkem768_keygen_internal(d, z));
}
BENCHMARK(BM_MlKem768_KeyGen);

void BM_MlKem768_Encaps(benchmark::State& state) {
  const auto kp = must(mlkem768_keygen_internal(Bytes(32, 1), Bytes(32, 2)));
  const Bytes m(32, 3);
  for (auto _ : state) benchmark::DoNotOptimize(mlkem768_encaps_internal(kp.encaps_key, m));
}
BENCHMARK(BM_MlKem768_Encaps);

void BM_MlKem768_Decaps(benchmark::State& state) {
  const auto kp = must(mlkem768_keygen_internal(Bytes(32, 1), Bytes(32, 2)));
  const auto e = must(mlkem768_encaps_internal(kp.encaps_key, Bytes(32, 3)));
  for (auto _ : state) benchmark::DoNotOptimize(mlkem768_decaps(kp.decaps_key, e.ciphertext));
}
BENCHMARK(BM_MlKem768_Decaps);

void BM_XWing_KeyGen(benchmark::State& state) {
  const Bytes seed(32, 4);
  for (auto _ : state) benchmark::DoNotOptimize(xwing_keygen_derand(seed));
}
BENCHMARK(BM_XWing_KeyGen);

void BM_XWing_Encaps(benchmark::State& state) {
  const auto kp = must(xwing_keygen_derand(Bytes(32, 4)));
  const Bytes eseed(64, 5);
  for (auto _ : state) benchmark::DoNotOptimize(xwing_encaps_derand(kp.public_key, eseed));
}
BENCHMARK(BM_XWing_Encaps);

void BM_XWing_Decaps(benchmark::State& state) {
  const auto kp = must(xwing_keygen_derand(Bytes(32, 4)));
  const auto e = must(xwing_encaps_derand(kp.public_key, Bytes(64, 5)));
  for (auto _ : state) benchmark::DoNotOptimize(xwing_decaps(kp.private_key, e.ciphertext));
}
BENCHMARK(BM_XWing_Decaps);

void BM_X25519(benchmark::State& state) {
  const Bytes a(32, 6);
  const auto pb = must(x25519_public_key(Bytes(32, 7)));
  for (auto _ : state) benchmark::DoNotOptimize(x25519(a, pb));
}
BENCHMARK(BM_X25519);

// HPKE base mode: one seal and one open of a 1 KiB message, fresh encapsulation each time.
void hpke_seal_open(benchmark::State& state, const HpkeSuite& suite) {
  DeterministicRandom rng(std::uint64_t{1});
  const auto kp = must(hpke_generate_keypair(suite, rng));
  const Bytes pt(1024, 0x42);
  for (auto _ : state) {
    const auto sealed = must(hpke_seal_base(suite, kp.public_key, as_bytes("info"), {}, pt, rng));
    benchmark::DoNotOptimize(must(hpke_open_base(suite, kp.private_key, sealed.enc, as_bytes("info"), {},
                                                 sealed.ciphertext)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
void BM_Hpke_XWing_SealOpen_1KiB(benchmark::State& state) { hpke_seal_open(state, kHpkeMlsXWing); }
BENCHMARK(BM_Hpke_XWing_SealOpen_1KiB);
void BM_Hpke_X25519_SealOpen_1KiB(benchmark::State& state) { hpke_seal_open(state, kHpkeMlsX25519ChaCha); }
BENCHMARK(BM_Hpke_X25519_SealOpen_1KiB);

}  // namespace

BENCHMARK_MAIN();
