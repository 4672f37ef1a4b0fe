// kernels.cpp - which kernels the converter takes: the widest the processor
// has, chosen once. Compiled for every x86-64 (not for AVX2 or AVX-512), as it runs on
// processors without it.
#include "filter_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace plindo {

namespace {

constexpr Kernels BASE_KERNELS{FastPath::BASE, nullptr, nullptr, nullptr};
constexpr Kernels AVX2_KERNELS{FastPath::AVX2, run_blocks_avx2, run_utf8_blocks_avx2, decode_utf8_avx2};
constexpr Kernels AVX512_KERNELS{FastPath::AVX512, run_blocks_avx512, run_utf8_blocks_avx512,
                                 decode_utf8_avx2};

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

bool avx512_usable() {
#if defined(__x86_64__) || defined(__i386__)
  // __builtin_cpu_supports also asks whether the system saves the vector
  // registers of each (XGETBV), not the processor alone.
  return avx2_usable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
#else
  return false;
#endif
}

const Kernels& kernels() {
  static const Kernels& chosen = avx512_usable() ? AVX512_KERNELS
                                 : avx2_usable() ? AVX2_KERNELS
                                                 : BASE_KERNELS;
  return chosen;
}

const Kernels* kernels_for(FastPath path) {
  switch (path) {
    case FastPath::BASE:
      return &BASE_KERNELS;
    case FastPath::AVX2:
      return avx2_usable() ? &AVX2_KERNELS : nullptr;
    case FastPath::AVX512:
      return avx512_usable() ? &AVX512_KERNELS : nullptr;
  }
  return nullptr;
}

}  // namespace plindo
