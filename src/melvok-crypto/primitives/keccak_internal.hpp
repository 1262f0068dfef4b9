#pragma once
// The instruction-set variants behind keccak_f1600_x4, for tests and benchmarks. Call the
// x86 ones only where keccak_x4_has_avx512() / keccak_x4_has_avx2() say the processor can.
#include <cstdint>

namespace melvok_crypto::primitives::keccak_detail {

void keccak_f1600_x4_portable(std::uint64_t states[25][4]) noexcept;

#if defined(__x86_64__)
void keccak_f1600_x4_avx512(std::uint64_t states[25][4]) noexcept;
void keccak_f1600_x4_avx2(std::uint64_t states[25][4]) noexcept;
inline bool keccak_x4_has_avx512() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v4");
}
inline bool keccak_x4_has_avx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace melvok_crypto::primitives::keccak_detail
