// The separable two-pass resampler. Weights come from the kernels only while the contributor lists
// are built; the pixel loops are integer-only. This is the plain reference path: clarity first.
#include "resample.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <cmath>

#include "extended_precision.h"
#include "resample_internal.h"

namespace pictrim {

namespace {

using Extended = long double;

float Single(Extended e) { return static_cast<float>(e); }

PICTRIM_EXTENDED_BODY float LineScaleBody(int32_t sourceLength, int32_t targetLength) {
  PICTRIM_EXTENDED_BARRIER();
  if (sourceLength == 1 || targetLength == 1) return Single(Extended(targetLength) / sourceLength);
  return Single(Extended(targetLength - 1) / (sourceLength - 1));
}

// The run of a target pixel that takes the source pixel nearest to its centre.
void NearestPixel(float centre, WeightRun& run) {
  run.first = static_cast<int64_t>(std::floor(Extended(centre) + 0.5L));
  run.weights.assign(1, 1);
}

PICTRIM_EXTENDED_BODY void BuildWeightRunsBody(float scale, KernelFunction kernel, float radius,
                                                int32_t begin, int32_t end, WeightRun* runs) {
  PICTRIM_EXTENDED_BARRIER();
  // Shrinking stretches the kernel over 1 / scale source pixels and lowers it to keep its area.
  bool shrinking = scale < 1;
  float factor = shrinking ? scale * 256 : 256;  // exact: a power of two times a single
  float halfWidth = shrinking ? Single(Extended(radius) / scale) : radius;
  Extended capacity = std::trunc(2 * Extended(halfWidth) + 1);
  if (!(halfWidth > 0) || !(capacity <= INT32_MAX))
    throw Exception(FormatText("Invalid resampling support %g", static_cast<double>(halfWidth)));

  const bool nearest = ShrinksToNearest(kernel, scale);
  for (int32_t i = begin; i < end; ++i) {
    WeightRun& run = runs[i - begin];
    run.weights.clear();
    float centre = Single(Extended(i) / scale);
    if (nearest) {
      NearestPixel(centre, run);
      continue;
    }
    auto first = static_cast<int64_t>(std::floor(Extended(centre) - halfWidth));
    auto last = static_cast<int64_t>(std::ceil(Extended(centre) + halfWidth));
    for (int64_t j = first; j <= last; ++j) {
      float x = shrinking ? Single((Extended(centre) - j) * scale) : Single(Extended(centre) - j);
      int32_t weight;
      if (!ScreenKernelWeight(kernel, x, factor, weight)) {
        Extended value = shrinking ? Extended(kernel(x)) * scale * 256 : Extended(kernel(x)) * 256;
        // The x87 rounding control is "nearest" inside the precision scope: ties go to even.
        // (lrint rounds by it too, without nearbyint's costly save and restore of the FPU state.)
        weight = static_cast<int32_t>(std::lrint(value));
      }
      if (weight == 0 && run.weights.empty()) continue;
      if (run.weights.empty()) run.first = j;
      run.weights.push_back(weight);
    }
    while (!run.weights.empty() && run.weights.back() == 0) run.weights.pop_back();
    // Shrinking by more than about 500 times rounds every weight to 0, which would make the pixel
    // black; it takes the source pixel nearest to its centre instead.
    if (run.weights.empty()) NearestPixel(centre, run);
  }
}

// The kernel-free stretch: each target pixel repeats the source pixel under its top-left corner.
void StretchNearest(const TBitmap& source, TBitmap& target) {
  if (source.Empty() || target.Empty()) return;
  int64_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
  for (int64_t y = 0; y < th; ++y) {
    const uint8_t* sourceRow = source.ScanLine(static_cast<int32_t>(y * sh / th));
    uint8_t* out = target.ScanLine(static_cast<int32_t>(y));
    for (int64_t x = 0; x < tw; ++x, out += 3) {
      const uint8_t* in = sourceRow + (x * sw / tw) * 3;
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  }
}

void CheckKernel(int kernel, int highest) {
  if (kernel < 0 || kernel > highest)
    throw Exception(FormatText("Unknown resampling kernel %d", kernel));
}

}  // namespace

bool ShrinksToNearest(KernelFunction kernel, float scale) {
  // scale * 256 is exact; a value of at most 1 times less than one half rounds to 0.
  return scale * 256 < 0.5f && std::find(std::begin(KernelFunctions), std::end(KernelFunctions), kernel) !=
                                   std::end(KernelFunctions);
}

float LineScale(int32_t sourceLength, int32_t targetLength) {
  ExtendedPrecision scope;
  return LineScaleBody(sourceLength, targetLength);
}

void BuildWeightRuns(float scale, KernelFunction kernel, float radius, int32_t begin, int32_t end,
                     WeightRun* runs) {
  ExtendedPrecision scope;
  BuildWeightRunsBody(scale, kernel, radius, begin, end, runs);
}

TContributorList BuildContributorList(int32_t sourceLength, int32_t targetLength, float scale,
                                      KernelFunction kernel, float radius) {
  std::vector<WeightRun> runs(static_cast<size_t>(targetLength));
  BuildWeightRuns(scale, kernel, radius, 0, targetLength, runs.data());
  TContributorList list(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    TContributorEntry& entry = list[i];
    for (size_t k = 0; k < runs[i].weights.size(); ++k) {
      int32_t weight = runs[i].weights[k];
      if (weight == 0) continue;
      int64_t j = runs[i].first + static_cast<int64_t>(k);
      entry.contributors.push_back(TContributor{weight, ReflectIndex(j, sourceLength)});
    }
    entry.count = static_cast<int32_t>(entry.contributors.size());
  }
  return list;
}

// Positions outside the line are mirrored back into it: at the start about the first pixel
// (-1 reads 1, the first pixel is not repeated), at the end about the outer edge of the last pixel
// (L reads L - 1, L + 1 reads L - 2). On lines shorter than the kernel's reach one reflection can
// land beyond the other end; such positions are reflected again, as often as needed. That is the
// same as continuing the line as a mirrored pattern with period 2L - 1, and every read stays
// inside the line.
int32_t ReflectIndex(int64_t j, int32_t length) {
  int64_t period = 2 * int64_t{length} - 1;
  int64_t m = j % period;
  if (m < 0) m += period;
  return static_cast<int32_t>(m < length ? m : period - m);
}

void LoadChannelLine(ChannelLine& line, int32_t count, ptrdiff_t step, const uint8_t* first) {
  auto n = static_cast<size_t>(count);
  if (line.red.size() < n) {
    line.red.resize(n);
    line.green.resize(n);
    line.blue.resize(n);
  }
  const uint8_t* p = first;
  for (size_t i = 0; i < n; ++i, p += step) {
    line.blue[i] = p[0];
    line.green[i] = p[1];
    line.red[i] = p[2];
  }
}

void ApplyContributors(const ChannelLine& line, const TContributorEntry& entry, uint8_t* pixel) {
  int32_t sumRed = 0, sumGreen = 0, sumBlue = 0, total = 0;
  for (int32_t k = 0; k < entry.count; ++k) {
    const TContributor& c = entry.contributors[static_cast<size_t>(k)];
    auto p = static_cast<size_t>(c.pixel);
    sumRed += c.weight * line.red[p];
    sumGreen += c.weight * line.green[p];
    sumBlue += c.weight * line.blue[p];
    total += c.weight;
  }
  pixel[0] = ChannelToByte(sumBlue, total);
  pixel[1] = ChannelToByte(sumGreen, total);
  pixel[2] = ChannelToByte(sumRed, total);
}

void ResampleTwoPassReference(KernelFunction kernel, float radius, const TBitmap& source,
                              TBitmap& target) {
  if (!kernel) throw Exception("No resampling kernel");
  if (source.Empty() || target.Empty()) return;  // the target keeps its white pixels
  int32_t sw = source.Width(), sh = source.Height();
  int32_t tw = target.Width(), th = target.Height();

  // Rows first into an intermediate of the target's width; its bytes are clamped before the
  // columns are read from it, so the passes cannot be swapped.
  TBitmap intermediate = CreateWorkingBitmap(tw, sh, kNoColor);
  float horizontalScale = LineScale(sw, tw);
  float verticalScale = LineScale(sh, th);
  ChannelLine line;
  {
    TContributorList columns = BuildContributorList(sw, tw, horizontalScale, kernel, radius);
    for (int32_t r = 0; r < sh; ++r) {
      LoadChannelLine(line, sw, 3, source.ScanLine(r));
      uint8_t* out = intermediate.ScanLine(r);
      for (int32_t i = 0; i < tw; ++i) ApplyContributors(line, columns[static_cast<size_t>(i)], out + 3 * i);
    }
  }
  {
    TContributorList rows = BuildContributorList(sh, th, verticalScale, kernel, radius);
    auto stride = static_cast<ptrdiff_t>(intermediate.Stride());
    for (int32_t x = 0; x < tw; ++x) {
      LoadChannelLine(line, sh, stride, intermediate.ScanLine(0) + 3 * x);
      for (int32_t j = 0; j < th; ++j)
        ApplyContributors(line, rows[static_cast<size_t>(j)], target.ScanLine(j) + 3 * x);
    }
  }
}

void Resample(int32_t newWidth, int32_t newHeight, int kernel, float radius, TBitmap& source,
              TBitmap& target) {
  CheckKernel(kernel, Mitchell);
  if (radius == 0) radius = DefaultKernelRadius[kernel];
  if (!(radius > 0) || !std::isfinite(radius))
    throw Exception(FormatText("Invalid resampling radius %g", static_cast<double>(radius)));
  if (&source == &target) throw Exception("Resample needs a target other than its source");
  // A new picture of the new size; the palette stays. The passes write every pixel, so it is
  // painted white only when they have nothing to read.
  target.SetSize(newWidth, newHeight, /*fillWhite=*/source.Empty());
  ResampleTwoPass(KernelFunctions[kernel], radius, source, target);
}

void ResampleTwoPass(KernelFunction kernel, float radius, const TBitmap& source, TBitmap& target) {
  ResampleTwoPassFast(kernel, radius, source, target);
}

void CheckResizeKernel(int kernel) { CheckKernel(kernel, PlatformStretch); }

void ResizeBitmap(TBitmap* bitmap, int32_t width, int32_t height, int kernel) {
  if (!bitmap) return;
  CheckKernel(kernel, PlatformStretch);
  // Built aside and swapped in only when complete, so an error leaves the bitmap as it was.
  // Resample gives the replacement its size itself; allocating it here as well would cost a
  // second picture's worth of memory and a white fill.
  TBitmap replacement;
  if (kernel == PlatformStretch) replacement = CreateWorkingBitmap(width, height, kNoColor);
  replacement.Palette = bitmap->Palette;
  if (kernel == PlatformStretch)
    StretchNearest(*bitmap, replacement);
  else
    Resample(width, height, kernel, 0, *bitmap, replacement);
  ReplaceInPlace(*bitmap, replacement);
}

void ResizeToRect(TBitmap* bitmap, const TRect& rect, int kernel) {
  if (!bitmap || bitmap->Empty()) return;
  ResizeBitmap(bitmap, rect.Right, rect.Bottom, kernel);
}

}  // namespace pictrim
