// kernels.cpp - which kernels the converter takes: the widest the processor
// has, chosen once. Compiled for every x86-64 (not for AVX2), as it runs on
// processors without it.
#include "filter_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace plindo {

namespace {

constexpr Kernels BASE_KERNELS{FastPath::BASE, nullptr, nullptr, nullptr};
constexpr Kernels AVX2_KERNELS{FastPath::AVX2, run_blocks_avx2, run_utf8_blocks_avx2, decode_utf8_avx2};

}  // namespace

bool avx2_usable() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // LZCNT by its CPUID bit (ABM, leaf 0x80000001, ECX bit 5): not every
  // compiler's __builtin_cpu_supports knows its name.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx >> 5 & 1);
  return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

const Kernels& kernels() {
  static const Kernels& chosen = avx2_usable() ? AVX2_KERNELS : BASE_KERNELS;
  return chosen;
}

const Kernels* kernels_for(FastPath path) {
  if (path == FastPath::BASE) return &BASE_KERNELS;
  return avx2_usable() ? &AVX2_KERNELS : nullptr;
}

}  // namespace plindo
