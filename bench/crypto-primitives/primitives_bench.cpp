// Google Benchmark of the primitives: the KEMs and HPKE, and the hash and AEAD throughput
// that sealed files depend on. Run:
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

// SHA-256 one-shot over n bytes (64 B: per-call cost of the key schedule; 64 KiB: files).
void BM_Sha256(benchmark::State& state) {
  const Bytes data(static_cast<std::size_t>(state.range(0)), 0x61);
  for (auto _ : state) benchmark::DoNotOptimize(sha256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(64 << 10);

// A running hash fed 64 KiB at a time, as the sealed-file code does.
void BM_Sha256Hasher_64KiB(benchmark::State& state) {
  const Bytes data(64 << 10, 0x62);
  Sha256Hasher h;
  for (auto _ : state) h.update(data);
  benchmark::DoNotOptimize(h.finish());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 10));
}
BENCHMARK(BM_Sha256Hasher_64KiB);

void BM_HmacSha256(benchmark::State& state) {
  const Bytes key(32, 0x0b);
  const Bytes data(static_cast<std::size_t>(state.range(0)), 0x63);
  for (auto _ : state) benchmark::DoNotOptimize(hmac_sha256(key, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Arg(64)->Arg(64 << 10);

// In-place seal and open of n bytes (64 KiB is the sealed-file chunk).
void aead_seal_bench(benchmark::State& state, AeadAlg alg) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Bytes key(aead_key_size(alg), 1);
  const Bytes nonce(aead_nonce_size(alg), 2);
  Bytes buf(n + kAeadTagSize, 0x64);
  for (auto _ : state) {
    if (!aead_seal_into(alg, key, nonce, {}, ByteView(buf).first(n), buf)) throw std::runtime_error("seal");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void aead_open_bench(benchmark::State& state, AeadAlg alg) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Bytes key(aead_key_size(alg), 1);
  const Bytes nonce(aead_nonce_size(alg), 2);
  const Bytes sealed = must(aead_seal(alg, key, nonce, {}, Bytes(n, 0x64)));
  Bytes out(n);
  for (auto _ : state) {
    if (!aead_open_into(alg, key, nonce, {}, sealed, out)) throw std::runtime_error("open");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ChaCha20Poly1305_Seal(benchmark::State& state) { aead_seal_bench(state, AeadAlg::ChaCha20Poly1305); }
void BM_ChaCha20Poly1305_Open(benchmark::State& state) { aead_open_bench(state, AeadAlg::ChaCha20Poly1305); }
void BM_XChaCha20Poly1305_Seal(benchmark::State& state) { aead_seal_bench(state, AeadAlg::XChaCha20Poly1305); }
void BM_XChaCha20Poly1305_Open(benchmark::State& state) { aead_open_bench(state, AeadAlg::XChaCha20Poly1305); }
BENCHMARK(BM_ChaCha20Poly1305_Seal)->Arg(64)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_ChaCha20Poly1305_Open)->Arg(64)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_XChaCha20Poly1305_Seal)->Arg(64)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_XChaCha20Poly1305_Open)->Arg(64)->Arg(1 << 10)->Arg(64 << 10);

}  // namespace

BENCHMARK_MAIN();
