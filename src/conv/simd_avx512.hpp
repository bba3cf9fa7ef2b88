// What the files of the x86 kernels share (simd.cpp and the
// simd_*_avx512.cpp files): the intrinsics, the target
// attribute of the AVX-512 functions (the library is built for plain
// x86-64; these are chosen at run time) and the small helpers of their
// steps.  Internal to those files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conv/simd.hpp"

#if ZEL_SIMD_X86
// g++ 12 takes the undefined pass-through operand inside the AVX-512
// intrinsics for an uninitialised variable (its warning points into the
// header, so it is silenced there only).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#define ZEL_AVX512 \
  __attribute__((  \
      target("avx2,bmi,bmi2,popcnt,lzcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))

namespace zel::simd {

// How far ahead of a step the kernels that walk long inputs prefetch.
inline constexpr std::size_t prefetch_ahead = 1024;  // bytes

// A mask of the low k bits (all 64 from k = 64 on).
inline std::uint64_t low_bits64(std::size_t k) noexcept {
  return k >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << k) - 1;
}

}  // namespace zel::simd

#endif  // ZEL_SIMD_X86
