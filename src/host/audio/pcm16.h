#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace host {

// Clipped to [-1, 1], scaled to 32767 and rounded to the nearest (even on a tie) as lrint
// does in the default rounding mode, as 16-bit little-endian samples; eight at a time. The
// WAV file and the sound card both take this, so that what is heard is what is recorded.
inline void ToPcm16(const float* in, uint8_t* out, size_t n) {
  static_assert(std::endian::native == std::endian::little);
  const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // max then min is std::clamp for every value but NaN, which the speaker never makes.
    const __m128 a = _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), low), high), scale);
    const __m128 b = _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4), low), high), scale);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                     _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
  for (; i < n; ++i) {
    const auto v = uint16_t(int16_t(std::lrint(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f)));
    out[2 * i] = uint8_t(v);
    out[2 * i + 1] = uint8_t(v >> 8);
  }
}

}  // namespace host
