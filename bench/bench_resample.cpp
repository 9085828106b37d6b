// The resampler on the two sizes that matter: a camera photo shrunk to a typical copy, and an
// enlargement. The counters give the time per output and per input pixel (in seconds, so "5n"
// reads 5 ns).
#include <benchmark/benchmark.h>

#include "bitmapstuff.h"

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

void ResampleLanczos3(benchmark::State& state) {
  auto sw = static_cast<int32_t>(state.range(0)), sh = static_cast<int32_t>(state.range(1));
  auto tw = static_cast<int32_t>(state.range(2)), th = static_cast<int32_t>(state.range(3));
  TBitmap source = PhotoLike(sw, sh);
  for (auto _ : state) {
    TBitmap target;
    Resample(tw, th, Lanczos3, 0, source, target);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  auto perPixel = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["per_output_pixel"] = benchmark::Counter(double(tw) * th, perPixel);
  state.counters["per_input_pixel"] = benchmark::Counter(double(sw) * sh, perPixel);
}

BENCHMARK(ResampleLanczos3)
    ->Args({6000, 4000, 250, 167})
    ->Args({1000, 1000, 2000, 2000})
    ->ArgNames({"sw", "sh", "tw", "th"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pictrim

BENCHMARK_MAIN();
