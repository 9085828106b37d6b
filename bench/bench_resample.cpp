// The resampler on the two sizes that matter: a camera photo shrunk to a typical copy, and an
// enlargement; every kernel, one thread and the default count, and the plain reference path for
// comparison. The counters give the time per output and per input pixel (in seconds, so "5n"
// reads 5 ns). Times are wall-clock: with threads the CPU time of the main thread says little.
#include <benchmark/benchmark.h>

#include "bitmapstuff.h"
#include "resample_internal.h"

namespace pictrim {
namespace {

// Smooth gradients with some detail, so that no pass sees a flat picture.
TBitmap PhotoLike(int32_t width, int32_t height) {
  TBitmap b = CreateWorkingBitmap(width, height, kNoColor);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = b.ScanLine(y);
    for (int32_t x = 0; x < width; ++x, p += 3) {
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
    }
  }
  return b;
}

// The 6000 x 4000 photo or the 1000 x 1000 picture, each made once when first asked for.
const TBitmap& Source(int32_t width) {
  if (width == 6000) {
    static TBitmap photo = PhotoLike(6000, 4000);
    return photo;
  }
  static TBitmap small = PhotoLike(1000, 1000);
  return small;
}

void Counters(benchmark::State& state, int32_t sw, int32_t sh, int32_t tw, int32_t th) {
  auto perPixel = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["per_output_pixel"] = benchmark::Counter(double(tw) * th, perPixel);
  state.counters["per_input_pixel"] = benchmark::Counter(double(sw) * sh, perPixel);
}

// Args: source width (6000 or 1000), target width, target height, kernel, threads (0: default).
void ResampleFast(benchmark::State& state) {
  auto sw = static_cast<int32_t>(state.range(0));
  const TBitmap& source = Source(sw);
  auto tw = static_cast<int32_t>(state.range(1)), th = static_cast<int32_t>(state.range(2));
  auto kernel = static_cast<int>(state.range(3));
  ResampleOptions options{static_cast<int>(state.range(4)), true};
  for (auto _ : state) {
    TBitmap target;
    target.SetSize(tw, th, false);
    ResampleTwoPassFast(KernelFunctions[kernel], DefaultKernelRadius[kernel], source, target,
                        options);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  Counters(state, source.Width(), source.Height(), tw, th);
}

void ResampleReference(benchmark::State& state) {
  const TBitmap& source = Source(static_cast<int32_t>(state.range(0)));
  auto tw = static_cast<int32_t>(state.range(1)), th = static_cast<int32_t>(state.range(2));
  for (auto _ : state) {
    TBitmap target;
    target.SetSize(tw, th, false);
    ResampleTwoPassReference(Lanczos3Kernel, 3, source, target);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  Counters(state, source.Width(), source.Height(), tw, th);
}

// The weights alone: both lists of the photo's shrink, on one thread.
void BuildShrinkLists(benchmark::State& state) {
  std::vector<WeightRun> columns(250), rows(167);
  for (auto _ : state) {
    BuildWeightRuns(LineScale(6000, 250), Lanczos3Kernel, 3, 0, 250, columns.data());
    BuildWeightRuns(LineScale(4000, 167), Lanczos3Kernel, 3, 0, 167, rows.data());
    benchmark::DoNotOptimize(columns.data());
  }
}

void FastArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"sw", "tw", "th", "kernel", "threads"});
  for (int kernel = Box; kernel <= Mitchell; ++kernel)
    for (int threads : {1, 0}) {
      b->Args({6000, 250, 167, kernel, threads});
      b->Args({1000, 2000, 2000, kernel, threads});
    }
}

BENCHMARK(ResampleFast)->Apply(FastArgs)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ResampleReference)
    ->Args({6000, 250, 167})
    ->Args({1000, 2000, 2000})
    ->ArgNames({"sw", "tw", "th"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BuildShrinkLists)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pictrim

BENCHMARK_MAIN();
