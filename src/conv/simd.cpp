// The block kernels of simd.hpp: SSE2 (the x86-64 baseline), AVX2 (chosen
// at run time) and the portable loops.
#include "conv/simd.hpp"

#if ZEL_SIMD_X86
#include <immintrin.h>
#endif

namespace zel::simd {
namespace {

#if ZEL_SIMD_X86

isa detect() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? isa::avx2 : isa::sse2;
}

// SSE2: 16 units a step; the block with the first non-ASCII unit is finished
// unit by unit, so nothing is written past the run.
template <class In, class Out>
std::size_t run_sse2(const In* in, std::size_t n, Out* out) noexcept {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v;
    const std::uint32_t m = block16::mask(in + i, v);
    if (m != 0) return i + ascii_run_portable(in + i, 16, out + i);  // stops at the break
    block16::store(v, out + i);
  }
  return i + ascii_run_portable(in + i, n - i, out + i);
}

// AVX2: 32 units a step.
#define ZEL_AVX2 __attribute__((target("avx2")))

ZEL_AVX2 inline std::uint32_t mask32(const unsigned char* in, __m256i& v) noexcept {
  v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  return std::uint32_t(_mm256_movemask_epi8(v));
}
ZEL_AVX2 inline std::uint32_t mask32(const ucs2_t* in, __m256i& v) noexcept {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
  // As in block16: packus and packs together mark every unit above 0x7F.
  // The packs work within 128-bit lanes, so the mask's bits are not in
  // input order (a caller only tests it for zero); the permutation restores
  // the order of the bytes to store.
  const __m256i u = _mm256_packus_epi16(a, b);
  v = _mm256_permute4x64_epi64(u, 0xD8);
  return std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(u, _mm256_packs_epi16(a, b))));
}
ZEL_AVX2 inline void store32(__m256i v, unsigned char* out) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}
ZEL_AVX2 inline void store32(__m256i v, ucs2_t* out) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                      _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
}

template <class In, class Out>
ZEL_AVX2 std::size_t run_avx2(const In* in, std::size_t n, Out* out) noexcept {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {  // two blocks a step, one test for both
    __m256i v0, v1;
    const std::uint32_t m0 = mask32(in + i, v0);
    const std::uint32_t m1 = mask32(in + i + 32, v1);
    if ((m0 | m1) != 0) break;
    store32(v0, out + i);
    store32(v1, out + i + 32);
  }
  for (; i + 32 <= n; i += 32) {
    __m256i v;
    const std::uint32_t m = mask32(in + i, v);
    if (m != 0) return i + ascii_run_portable(in + i, 32, out + i);  // stops at the break
    store32(v, out + i);
  }
  return i + run_sse2(in + i, n - i, out + i);
}

#undef ZEL_AVX2

// Detected when the library is loaded.
const isa detected = detect();

template <class In, class Out>
std::size_t run(isa level, const In* in, std::size_t n, Out* out) noexcept {
  switch (level) {
    case isa::avx2: return run_avx2(in, n, out);
    case isa::sse2: return run_sse2(in, n, out);
    case isa::portable: break;
  }
  return ascii_run_portable(in, n, out);
}

#else

const isa detected = isa::portable;

template <class In, class Out>
std::size_t run(isa, const In* in, std::size_t n, Out* out) noexcept {
  return ascii_run_portable(in, n, out);
}

#endif

}  // namespace

isa active = detected;

isa best() noexcept { return active; }

void use_isa_for_tests(isa level) noexcept { active = supported(level) ? level : detected; }

bool supported(isa level) noexcept { return unsigned(level) <= unsigned(detected); }

std::size_t ascii_run(isa level, const unsigned char* in, std::size_t n, unsigned char* out) noexcept {
  return run(level, in, n, out);
}
std::size_t ascii_run(isa level, const unsigned char* in, std::size_t n, ucs2_t* out) noexcept {
  return run(level, in, n, out);
}
std::size_t ascii_run(isa level, const ucs2_t* in, std::size_t n, unsigned char* out) noexcept {
  return run(level, in, n, out);
}

std::size_t ascii_run_best(const unsigned char* in, std::size_t n, unsigned char* out) noexcept {
  return run(active, in, n, out);
}
std::size_t ascii_run_best(const unsigned char* in, std::size_t n, ucs2_t* out) noexcept {
  return run(active, in, n, out);
}
std::size_t ascii_run_best(const ucs2_t* in, std::size_t n, unsigned char* out) noexcept {
  return run(active, in, n, out);
}

}  // namespace zel::simd
