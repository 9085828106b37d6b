// The pixel loops of the fast resampler and the packed weights they read. Two sets exist: portable
// C++ (resample_fast.cpp) and AVX2 (resample_avx2.cpp), chosen once at run time.
//
// Every loop forms the same 32-bit integer sums as ApplyContributors, only in another order. That
// is exact because no sum can overflow: the packer admits a target pixel only when 255 times the
// sum of its weights' magnitudes stays below 2^31, which bounds every partial sum in any order
// (the kernels of this resampler keep that sum below a few thousand).
#pragma once

#include <cstdint>
#include <vector>

#include "resample_internal.h"

namespace pictrim {

// The division of a weighted sum by the sum of the weights, clamped to a byte. For a total d of 1
// to 65535 the sum is first clamped to 0..limit (limit = 255 d), which gives the same clamped
// quotient, and the quotient of n in 0..limit is then (n * multiplier) >> shift with
// multiplier = ceil(2^shift / d): with e = multiplier * d - 2^shift (0 <= e < d), that product over
// 2^shift is n / d + n e / (d 2^shift), and n e < 2^shift (checked when the divisor is made) keeps
// the excess below 1 / d, so the floor is the quotient. Any other total (zero, negative, large) has
// multiplier 0 and takes ChannelToByte.
struct Divisor {
  int32_t total = 0;
  int32_t limit = 0;
  uint32_t multiplier = 0;
  uint32_t shift = 0;
};

Divisor MakeDivisor(int32_t total);

inline uint8_t DivideToByte(int32_t sum, const Divisor& d) {
  if (d.multiplier == 0) return ChannelToByte(sum, d.total);
  auto n = static_cast<uint32_t>(sum <= 0 ? 0 : (sum >= d.limit ? d.limit : sum));
  return static_cast<uint8_t>((uint64_t{n} * d.multiplier) >> d.shift);
}

// The weights of the first pass, one row of `taps` 16-bit weights per target pixel. Each target
// pixel reads the consecutive positions start..start + taps - 1 of a padded source line, whose
// index 0 is the source position `lowest` and which holds `span` positions; the padding beyond
// the line's ends holds the reflected pixels, so no run needs reflecting any more. Weights beyond
// a run's own length are 0, and the padded line has Slack() zero bytes after its span.
//
// When every weight lies within -64..64 (as in any shrink to a quarter or less), the weights also
// come in 8 bits, narrowTaps (a multiple of 16) per target pixel, for multiplying bytes by bytes:
// two such products, at most 255 * 128 together, cannot overflow the 16 bits they are summed in.
struct PackedRuns {
  int32_t taps = 0;  // a multiple of 8
  int64_t lowest = 0;
  int32_t span = 0;
  std::vector<int32_t> start;
  std::vector<int32_t> length;
  std::vector<int16_t> weights;
  std::vector<Divisor> divisors;
  int32_t narrowTaps = 0;  // 0: no 8-bit weights
  std::vector<int8_t> narrowWeights;

  // Zero bytes needed after the span of the padded line.
  int32_t Slack() const { return taps > narrowTaps ? taps : narrowTaps; }
};

// The contributors of the second pass: for target row j, the pairs first[j]..first[j + 1] - 1 of
// (source row, weight), an even number per row (padded with a weight of 0 on the last row), and
// the lowest and highest source row that it reads.
struct PackedRows {
  std::vector<int32_t> first;
  std::vector<int32_t> rows;
  std::vector<int16_t> weights;
  std::vector<int32_t> lowRow, highRow;
  std::vector<Divisor> divisors;
};

struct PixelLoops {
  // Splits count pixels (blue, green, red bytes) into three planes.
  void (*split)(const uint8_t* pixels, int32_t count, uint8_t* blue, uint8_t* green,
                uint8_t* red);
  // The first pass over one padded line (three planes) into targetWidth pixels at out. May write
  // one byte beyond the last pixel.
  void (*horizontal)(const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                     const PackedRuns& runs, int32_t targetWidth, uint8_t* out);
  // The second pass for one target row: bytes bytes at out, each the weighted sum of the same
  // byte of count source rows (count even), divided. Reads each row up to the next multiple of
  // 32 bytes.
  void (*vertical)(const uint8_t* const* rows, const int16_t* weights, int32_t count,
                   const Divisor& divisor, int32_t bytes, uint8_t* out);
  // sums[b] += weight * bytes[b] for count bytes: a stored row's share in one column of a
  // picture stored turned (RowResampler). The sums cannot overflow (see above).
  void (*accumulate)(int32_t* sums, const uint8_t* bytes, int32_t weight, size_t count);
};

extern const PixelLoops kPortableLoops;
extern const PixelLoops kAvx2Loops;  // only where AVX2 code can be built (x86)

}  // namespace pictrim
