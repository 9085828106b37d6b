// The resampler's inner pieces: contributor lists, channel lines and the two implementations of
// the passes. Shared by resample.cpp, resample_fast.cpp and their tests; callers outside imaging/
// use resample.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample.h"

namespace pictrim {

// One source pixel's share in one target pixel.
struct TContributor {
  int32_t weight;
  int32_t pixel;  // index along the source line, already reflected into it
  friend bool operator==(const TContributor&, const TContributor&) = default;
};

// The shares of one target pixel, in increasing order of the unreflected source position.
using TContributors = std::vector<TContributor>;

struct TContributorEntry {
  int32_t count = 0;  // entries of contributors in use
  TContributors contributors;
};

// One entry per target column (first pass) or target row (second pass).
using TContributorList = std::vector<TContributorEntry>;

// One source line, one value per pixel and channel.
struct ChannelLine {
  std::vector<int32_t> red, green, blue;
};

// The scale of one pass: target / source for one-pixel lines, else (target - 1) / (source - 1), so
// that the first and last pixels of both lines meet. Both lengths are at least 1.
float LineScale(int32_t sourceLength, int32_t targetLength);

// The weights of one target pixel over the consecutive source positions first, first + 1, ...,
// before any reflection. Zero weights inside the run stay (they add nothing); none is at either
// end. Every run has at least one weight.
struct WeightRun {
  int64_t first = 0;
  std::vector<int32_t> weights;
};

// Inside an ExtendedPrecision scope: true with weight = lrint(kernel(x) * factor), where a cheap
// estimate decides it; false where only the kernel itself can (always, for most kernels).
// factor is scale * 256 when shrinking, else 256.
bool ScreenKernelWeight(KernelFunction kernel, float x, float factor, int32_t& weight);

// Whether a shrink by scale leaves the kernel no value that rounds to a weight, so that every
// target pixel takes the source pixel nearest to its centre: for the resampler's own kernels, whose
// values lie within -1..1, when scale * 256 is below one half. Such a line costs one weight per
// target pixel, however long its source.
bool ShrinksToNearest(KernelFunction kernel, float scale);

// The runs of target pixels begin..end - 1 of a line scaled by scale, into runs[0..end - begin - 1].
// The one place where weights are computed: both implementations of the passes take their lists
// from here.
void BuildWeightRuns(float scale, KernelFunction kernel, float radius, int32_t begin, int32_t end,
                     WeightRun* runs);

// The contributors of every target pixel of a line of targetLength pixels, read from a source line
// of sourceLength pixels: the runs without their zero weights, reflected into the line.
TContributorList BuildContributorList(int32_t sourceLength, int32_t targetLength, float scale,
                                      KernelFunction kernel, float radius);

// Source position j mapped into 0..length - 1 (see resample.cpp for the rule).
int32_t ReflectIndex(int64_t j, int32_t length);

// Copies count pixels (blue, green, red bytes), taken every step bytes from first, into the line.
void LoadChannelLine(ChannelLine& line, int32_t count, ptrdiff_t step, const uint8_t* first);

// One channel of a target pixel from its weighted sum and the sum of its weights: the quotient,
// truncated toward zero and clamped; when the weights cancel, the sum as an unsigned number
// shifted right by 8, clamped.
inline uint8_t ChannelToByte(int32_t sum, int32_t total) {
  if (total != 0) return static_cast<uint8_t>(ClampToByte(sum / total));
  return static_cast<uint8_t>(ClampToByte(static_cast<int32_t>(static_cast<uint32_t>(sum) >> 8)));
}

// One target pixel (blue, green, red bytes) from the entry's contributors over the line.
void ApplyContributors(const ChannelLine& line, const TContributorEntry& entry, uint8_t* pixel);

// The plain two passes, one pixel at a time over channel lines: the reference that the fast path
// must match byte for byte.
void ResampleTwoPassReference(KernelFunction kernel, float radius, const TBitmap& source,
                              TBitmap& target);

// Where the fast path keeps the intermediate rows: the whole picture when it is small beside the
// source (each pass dealt out to the threads in chunks), else a few rows at a time in one ring per
// band of target rows (rows where two bands meet are made twice).
enum class ResampleSchedule { Automatic, Whole, Ring };

// How the fast path runs; tests and benchmarks choose, Resample takes the defaults.
struct ResampleOptions {
  // Threads, the calling one included (the extra ones live only inside a call and run nothing but
  // the pixel loops and the kernels); 0: one per processor, at most 8, and one for small pictures.
  int threads = 1;
  bool simd = true;   // false: the portable loops even where the processor has AVX2
  ResampleSchedule schedule = ResampleSchedule::Automatic;
};

// The same result as ResampleTwoPassReference, computed with packed weights, vector instructions
// where the processor has them and several threads. Falls back to the reference when the weights
// do not fit its 16-bit form (no kernel of this resampler comes near).
void ResampleTwoPassFast(KernelFunction kernel, float radius, const TBitmap& source,
                         TBitmap& target, const ResampleOptions& options = {});

// Whether the fast path can use AVX2 on this processor.
bool ResampleHasAvx2();

}  // namespace pictrim
