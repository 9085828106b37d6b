// The resampler inside the Windows process: Windows and Wine start the x87 unit at 53-bit
// precision (MinGW's start-up code raises it to 64 bits again, other runtimes do not), and the
// kernel values and resampled lines must come out exactly as natively.
#include <cstdint>
#include <vector>

#include "e2e.h"
#include "resample.h"
#include "resample_internal.h"

namespace {

uint16_t ControlWord() {
  uint16_t cw = 0;
#if defined(__i386__) || defined(__x86_64__)
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
#endif
  return cw;
}

void SetControlWord(uint16_t cw) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
#else
  (void)cw;
#endif
}

std::vector<int> ResampleGreyLine(const std::vector<int>& values, int32_t length) {
  auto n = static_cast<int32_t>(values.size());
  pictrim::TBitmap source = pictrim::CreateWorkingBitmap(n, 1, pictrim::kNoColor);
  for (int32_t i = 0; i < n; ++i) {
    auto v = static_cast<uint8_t>(values[static_cast<size_t>(i)]);
    source.SetPixel(i, 0, pictrim::RGBToColor(v, v, v));
  }
  pictrim::TBitmap target;
  pictrim::Resample(length, 1, pictrim::Lanczos3, 0, source, target);
  std::vector<int> result;
  for (int32_t i = 0; i < length; ++i) result.push_back(pictrim::RedOf(target.Pixel(i, 0)));
  return result;
}

}  // namespace

E2E_TEST(resample, exact_under_the_process_precision) {
  const uint16_t start = ControlWord();
  SetControlWord(static_cast<uint16_t>((start & ~0x300) | 0x200));  // as Windows starts a process
  uint16_t cw = ControlWord();
#if defined(__i386__) || defined(__x86_64__)
  CHECK_EQ(cw & 0x300, 0x200);  // 53-bit precision: the case the resampler must shield itself from
#endif
  // At 53 bits this value would come out as -0x1.da828ep-6.
  CHECK(pictrim::MitchellKernel(0x1.4a8p+0f) == -0x1.da828ap-6f);
  CHECK(ResampleGreyLine({0, 0, 0, 255, 0, 0, 0}, 4) == (std::vector<int>{0, 80, 77, 0}));
  CHECK(ResampleGreyLine({10, 20, 30, 40, 50, 60, 70}, 4) == (std::vector<int>{13, 29, 50, 69}));
  CHECK(ResampleGreyLine({0, 255, 255, 0}, 7) == (std::vector<int>{0, 92, 255, 255, 255, 127, 0}));
  CHECK_EQ(ControlWord(), cw);  // restored
  SetControlWord(start);
}

// The fast path's worker threads are plain threads of the C library inside the Windows process:
// they start with whatever x87 setting the platform gives them and call nothing of Win32. A
// photo-sized picture, large enough to be split, must still come out as the reference makes it.
E2E_TEST(resample, worker_threads_match_the_reference) {
  pictrim::TBitmap source = pictrim::CreateWorkingBitmap(640, 480, pictrim::kNoColor);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < source.Height(); ++y)
    for (size_t i = 0; i < source.Stride(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      source.ScanLine(y)[i] = static_cast<uint8_t>(seed >> 24);
    }
  pictrim::TBitmap expected = pictrim::CreateWorkingBitmap(150, 113, pictrim::kNoColor);
  pictrim::ResampleTwoPassReference(pictrim::Lanczos3Kernel, 3, source, expected);
  for (int threads : {2, 1, 0}) {
    pictrim::TBitmap target = pictrim::CreateWorkingBitmap(150, 113, pictrim::kNoColor);
    pictrim::ResampleTwoPassFast(pictrim::Lanczos3Kernel, 3, source, target, pictrim::ResampleOptions{threads});
    bool same = true;
    for (int32_t y = 0; y < 113; ++y)
      for (size_t i = 0; i < target.Stride(); ++i)
        same = same && target.ScanLine(y)[i] == expected.ScanLine(y)[i];
    CHECK(same);
  }
}
