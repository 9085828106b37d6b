// The AVX2 pixel loops of the fast resampler. Only these functions are compiled for AVX2; the
// fast path calls them when the processor has it (ResampleHasAvx2).
//
// 16-bit products are summed in pairs into 32-bit lanes (vpmaddwd): a pixel (0..255) times a
// weight (16-bit) plus another such product cannot overflow, and the 32-bit sums that follow are
// the exact sums of resample_loops.h.
#include <cstring>

#include "resample_loops.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define PICTRIM_AVX2 __attribute__((target("avx2")))

namespace pictrim {

namespace {

// (Lambdas would not inherit the target attribute, hence small functions throughout.)
PICTRIM_AVX2 inline __m128i Gather(__m128i a, __m128i b, __m128i c, __m128i m0, __m128i m1,
                                   __m128i m2) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1)),
                      _mm_shuffle_epi8(c, m2));
}

// The same with both halves of 256-bit vectors: blocks k and k + 3 side by side, so that one
// lane gathers pixels 0-15 and the other pixels 16-31, and a plane's 32 bytes store at once.
PICTRIM_AVX2 inline __m256i Gather(__m256i a, __m256i b, __m256i c, __m128i m0, __m128i m1,
                                   __m128i m2) {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(a, _mm256_broadcastsi128_si256(m0)),
                      _mm256_shuffle_epi8(b, _mm256_broadcastsi128_si256(m1))),
      _mm256_shuffle_epi8(c, _mm256_broadcastsi128_si256(m2)));
}

PICTRIM_AVX2 inline __m256i TwoBlocks(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// 32 (then 16) pixels (96 bytes in six blocks of 16) into 32 bytes of each plane. For each plane,
// one shuffle per block picks its bytes into place and zeroes the rest (-1).
PICTRIM_AVX2 void SplitAvx2(const uint8_t* pixels, int32_t count, uint8_t* blue,
                            uint8_t* green, uint8_t* red) {
  const __m128i blue0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i blue1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i blue2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i green0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i green1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i green2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i red0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i red1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i red2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32, pixels += 96) {
    __m256i a = TwoBlocks(pixels, pixels + 48);
    __m256i b = TwoBlocks(pixels + 16, pixels + 64);
    __m256i c = TwoBlocks(pixels + 32, pixels + 80);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blue + i), Gather(a, b, c, blue0, blue1, blue2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(green + i),
                        Gather(a, b, c, green0, green1, green2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(red + i), Gather(a, b, c, red0, red1, red2));
  }
  for (; i + 16 <= count; i += 16, pixels += 48) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + i), Gather(a, b, c, blue0, blue1, blue2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(green + i),
                     Gather(a, b, c, green0, green1, green2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + i), Gather(a, b, c, red0, red1, red2));
  }
  kPortableLoops.split(pixels, count - i, blue + i, green + i, red + i);
}

// The clamped quotients of four sums by one divisor (multiplier != 0), each in 0..255.
PICTRIM_AVX2 inline __m128i Divide4(__m128i sums, const Divisor& d) {
  __m128i n = _mm_min_epi32(_mm_max_epi32(sums, _mm_setzero_si128()), _mm_set1_epi32(d.limit));
  __m128i multiplier = _mm_set1_epi32(static_cast<int32_t>(d.multiplier));
  __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(d.shift));
  __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, multiplier), shift);
  __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), multiplier), shift);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

PICTRIM_AVX2 inline __m256i Divide8(__m256i sums, __m256i limit, __m256i multiplier,
                                    __m128i shift) {
  __m256i n = _mm256_min_epi32(_mm256_max_epi32(sums, _mm256_setzero_si256()), limit);
  __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(n, multiplier), shift);
  __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), multiplier), shift);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// Eight 16-bit weights times eight bytes, summed in pairs: four 32-bit partial sums.
PICTRIM_AVX2 inline __m128i Dot8(const uint8_t* pixels, __m128i weights) {
  __m128i p = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)));
  return _mm_madd_epi16(p, weights);
}

PICTRIM_AVX2 inline __m256i Dot16(const uint8_t* pixels, __m256i weights) {
  __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)));
  return _mm256_madd_epi16(p, weights);
}

// The two halves of a vector added.
PICTRIM_AVX2 inline __m128i Fold(__m256i v) {
  return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// 32 (16) 8-bit weights times as many bytes: vpmaddubsw multiplies and sums pairs into 16 bits
// (exact for weights within -64..64, see PackedRuns), vpmaddwd by ones sums those pairs again into
// eight (four) 32-bit partial sums.
PICTRIM_AVX2 inline __m256i NarrowDot32(const uint8_t* pixels, __m256i weights) {
  __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  return _mm256_madd_epi16(_mm256_maddubs_epi16(p, weights), _mm256_set1_epi16(1));
}

PICTRIM_AVX2 inline __m128i NarrowDot16(const uint8_t* pixels, __m128i weights) {
  __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  return _mm_madd_epi16(_mm_maddubs_epi16(p, weights), _mm_set1_epi16(1));
}

PICTRIM_AVX2 inline void NarrowSums(const uint8_t* b, const uint8_t* g, const uint8_t* r,
                                    const int8_t* w, size_t taps, __m128i& sumBlue,
                                    __m128i& sumGreen, __m128i& sumRed) {
  __m256i wideBlue = _mm256_setzero_si256(), wideGreen = wideBlue, wideRed = wideBlue;
  size_t k = 0;
  for (; k + 32 <= taps; k += 32) {
    __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
    wideBlue = _mm256_add_epi32(wideBlue, NarrowDot32(b + k, weights));
    wideGreen = _mm256_add_epi32(wideGreen, NarrowDot32(g + k, weights));
    wideRed = _mm256_add_epi32(wideRed, NarrowDot32(r + k, weights));
  }
  sumBlue = Fold(wideBlue);
  sumGreen = Fold(wideGreen);
  sumRed = Fold(wideRed);
  if (k < taps) {  // sixteen more
    __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    sumBlue = _mm_add_epi32(sumBlue, NarrowDot16(b + k, weights));
    sumGreen = _mm_add_epi32(sumGreen, NarrowDot16(g + k, weights));
    sumRed = _mm_add_epi32(sumRed, NarrowDot16(r + k, weights));
  }
}

// The low byte of each 32-bit lane: blue, green, red and one byte more.
PICTRIM_AVX2 inline __m128i LowBytes() {
  return _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
}

// Target pixel i of the first pass into out[0..2]; out[3] may be overwritten.
PICTRIM_AVX2 inline void OnePixel(const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                  const PackedRuns& runs, size_t i, uint8_t* out) {
  auto taps = static_cast<size_t>(runs.taps);
  auto narrowTaps = static_cast<size_t>(runs.narrowTaps);
  const int16_t* w = runs.weights.data() + i * taps;
  auto s = static_cast<size_t>(runs.start[i]);
  const uint8_t* b = blue + s;
  const uint8_t* g = green + s;
  const uint8_t* r = red + s;
  __m128i sumBlue, sumGreen, sumRed;
  if (narrowTaps != 0) {
    NarrowSums(b, g, r, runs.narrowWeights.data() + i * narrowTaps, narrowTaps, sumBlue, sumGreen,
               sumRed);
  } else if (taps == 8) {
    __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    sumBlue = Dot8(b, weights);
    sumGreen = Dot8(g, weights);
    sumRed = Dot8(r, weights);
  } else {
    __m256i wideBlue = _mm256_setzero_si256(), wideGreen = wideBlue, wideRed = wideBlue;
    size_t k = 0;
    for (; k + 16 <= taps; k += 16) {
      __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
      wideBlue = _mm256_add_epi32(wideBlue, Dot16(b + k, weights));
      wideGreen = _mm256_add_epi32(wideGreen, Dot16(g + k, weights));
      wideRed = _mm256_add_epi32(wideRed, Dot16(r + k, weights));
    }
    sumBlue = Fold(wideBlue);
    sumGreen = Fold(wideGreen);
    sumRed = Fold(wideRed);
    if (k < taps) {  // eight more
      __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
      sumBlue = _mm_add_epi32(sumBlue, Dot8(b + k, weights));
      sumGreen = _mm_add_epi32(sumGreen, Dot8(g + k, weights));
      sumRed = _mm_add_epi32(sumRed, Dot8(r + k, weights));
    }
  }
  // Blue, green, red, 0: the four lanes of each summed.
  __m128i sums = _mm_hadd_epi32(_mm_hadd_epi32(sumBlue, sumGreen),
                                _mm_hadd_epi32(sumRed, _mm_setzero_si128()));
  const Divisor& d = runs.divisors[i];
  if (d.multiplier != 0) {
    auto pixel = _mm_cvtsi128_si32(_mm_shuffle_epi8(Divide4(sums, d), LowBytes()));
    std::memcpy(out, &pixel, 4);  // the fourth byte is the next pixel's, or slack
  } else {
    out[0] = ChannelToByte(_mm_cvtsi128_si32(sums), d.total);
    out[1] = ChannelToByte(_mm_extract_epi32(sums, 1), d.total);
    out[2] = ChannelToByte(_mm_extract_epi32(sums, 2), d.total);
  }
}

// Eight plane values at each of two places, one per 128-bit half, widened to 16 bits.
PICTRIM_AVX2 inline __m256i TwoTimesEight(const uint8_t* first, const uint8_t* second) {
  __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
  __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b));
}

// Target pixels i and i + 1 with eight 16-bit taps each (as when enlarging), one per 128-bit
// half, so that the sums and the divisions of both share their instructions. Both divisors must
// divide by multiplication.
PICTRIM_AVX2 inline void TwoPixels8(const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                    const PackedRuns& runs, size_t i, uint8_t* out) {
  __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(runs.weights.data() + i * 8));
  auto s0 = static_cast<size_t>(runs.start[i]), s1 = static_cast<size_t>(runs.start[i + 1]);
  __m256i sumBlue = _mm256_madd_epi16(TwoTimesEight(blue + s0, blue + s1), weights);
  __m256i sumGreen = _mm256_madd_epi16(TwoTimesEight(green + s0, green + s1), weights);
  __m256i sumRed = _mm256_madd_epi16(TwoTimesEight(red + s0, red + s1), weights);
  __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(sumBlue, sumGreen),
                                   _mm256_hadd_epi32(sumRed, _mm256_setzero_si256()));
  const Divisor& d0 = runs.divisors[i];
  const Divisor& d1 = runs.divisors[i + 1];
  __m256i limit = _mm256_setr_m128i(_mm_set1_epi32(d0.limit), _mm_set1_epi32(d1.limit));
  __m256i multiplier = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int32_t>(d0.multiplier)),
                                         _mm_set1_epi32(static_cast<int32_t>(d1.multiplier)));
  __m256i shift = _mm256_setr_epi64x(d0.shift, d0.shift, d1.shift, d1.shift);
  __m256i n = _mm256_min_epi32(_mm256_max_epi32(sums, _mm256_setzero_si256()), limit);
  __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(n, multiplier), shift);
  __m256i odd = _mm256_srlv_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), multiplier), shift);
  __m256i quotients = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
  __m256i bytes = _mm256_shuffle_epi8(quotients, _mm256_broadcastsi128_si256(LowBytes()));
  auto first = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
  auto second = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
  std::memcpy(out, &first, 4);
  std::memcpy(out + 3, &second, 4);  // after the first: its fourth byte is this pixel's first
}

PICTRIM_AVX2 void HorizontalAvx2(const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                 const PackedRuns& runs, int32_t targetWidth, uint8_t* out) {
  bool pairs = runs.taps == 8 && runs.narrowTaps == 0;
  auto width = static_cast<size_t>(targetWidth);
  for (size_t i = 0; i < width;) {
    if (pairs && i + 1 < width && runs.divisors[i].multiplier != 0 &&
        runs.divisors[i + 1].multiplier != 0) {
      TwoPixels8(blue, green, red, runs, i, out + 3 * i);
      i += 2;
    } else {
      OnePixel(blue, green, red, runs, i, out + 3 * i);
      i += 1;
    }
  }
}

PICTRIM_AVX2 void VerticalAvx2(const uint8_t* const* rows, const int16_t* weights, int32_t count,
                               const Divisor& divisor, int32_t bytes, uint8_t* out) {
  if (divisor.multiplier == 0) {
    kPortableLoops.vertical(rows, weights, count, divisor, bytes, out);
    return;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i limit = _mm256_set1_epi32(divisor.limit);
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int32_t>(divisor.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(divisor.shift));
  for (int32_t x = 0; x < bytes; x += 32) {
    // Per 128-bit half, s0..s3 hold the sums of its bytes 0-3, 4-7, 8-11 and 12-15.
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (int32_t k = 0; k < count; k += 2) {
      int32_t pair;  // two adjacent weights: the first in the low half, as vpmaddwd pairs them
      std::memcpy(&pair, weights + k, 4);
      __m256i w = _mm256_set1_epi32(pair);
      __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
      __m256i low = _mm256_unpacklo_epi8(p, q);
      __m256i high = _mm256_unpackhi_epi8(p, q);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(low, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(low, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(high, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(high, zero), w));
    }
    __m256i q01 = _mm256_packs_epi32(Divide8(s0, limit, multiplier, shift),
                                     Divide8(s1, limit, multiplier, shift));
    __m256i q23 = _mm256_packs_epi32(Divide8(s2, limit, multiplier, shift),
                                     Divide8(s3, limit, multiplier, shift));
    __m256i result = _mm256_packus_epi16(q01, q23);
    if (x + 32 <= bytes) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), result);
    } else {
      alignas(32) uint8_t last[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(last), result);
      std::memcpy(out + x, last, static_cast<size_t>(bytes - x));
    }
  }
}

// Eight bytes at a time, widened to 32 bits and multiplied in place.
PICTRIM_AVX2 void AccumulateAvx2(int32_t* sums, const uint8_t* bytes, int32_t weight, size_t count) {
  const __m256i w = _mm256_set1_epi32(weight);
  size_t b = 0;
  for (; b + 8 <= count; b += 8) {
    __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + b)));
    __m256i* s = reinterpret_cast<__m256i*>(sums + b);
    _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), _mm256_mullo_epi32(v, w)));
  }
  for (; b < count; ++b) sums[b] += weight * bytes[b];
}

}  // namespace

const PixelLoops kAvx2Loops = {SplitAvx2, HorizontalAvx2, VerticalAvx2, AccumulateAvx2};

}  // namespace pictrim

#else

namespace pictrim {
const PixelLoops kAvx2Loops = {nullptr, nullptr, nullptr, nullptr};  // never chosen: no AVX2 here
}  // namespace pictrim

#endif
