// The fast resampler against the reference: byte for byte, on random pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitmapstuff.h"
#include "resample_internal.h"
#include "resample_loops.h"
#include "resample_plan.h"

namespace pictrim {
namespace {

TBitmap RandomPicture(int32_t width, int32_t height, std::mt19937& random) {
  TBitmap b = CreateWorkingBitmap(width, height, kNoColor);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* p = b.ScanLine(y);
    for (size_t i = 0; i < b.Stride(); ++i) p[i] = static_cast<uint8_t>(byte(random));
  }
  return b;
}

// The first differing byte, or "" when the pictures are the same.
std::string FirstDifference(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return "sizes differ";
  for (int32_t y = 0; y < a.Height(); ++y)
    for (size_t i = 0; i < a.Stride(); ++i)
      if (a.ScanLine(y)[i] != b.ScanLine(y)[i])
        return "row " + std::to_string(y) + " byte " + std::to_string(i) + ": " +
               std::to_string(a.ScanLine(y)[i]) + " instead of " +
               std::to_string(b.ScanLine(y)[i]);
  return "";
}

struct Variant {
  int threads;
  bool simd;
  ResampleSchedule schedule;
};

// Every kernel, every variant of the fast path, one source and target size.
void ExpectSameAsReference(int32_t sw, int32_t sh, int32_t tw, int32_t th, std::mt19937& random,
                           float radius = 0) {
  TBitmap source = RandomPicture(sw, sh, random);
  for (int kernel = Box; kernel <= Mitchell; ++kernel) {
    float r = radius == 0 ? DefaultKernelRadius[kernel] : radius;
    TBitmap expected = CreateWorkingBitmap(tw, th, kNoColor);
    ResampleTwoPassReference(KernelFunctions[kernel], r, source, expected);
    for (Variant v : {Variant{1, false, ResampleSchedule::Ring},
                      Variant{1, true, ResampleSchedule::Whole},
                      Variant{2, true, ResampleSchedule::Ring},
                      Variant{3, false, ResampleSchedule::Whole}}) {
      TBitmap fast;
      fast.SetSize(tw, th, false);
      ResampleTwoPassFast(KernelFunctions[kernel], r, source, fast,
                          ResampleOptions{v.threads, v.simd, v.schedule});
      ASSERT_EQ(FirstDifference(fast, expected), "")
          << sw << "x" << sh << " to " << tw << "x" << th << ", kernel " << kernel << ", radius "
          << r << ", " << v.threads << " threads" << (v.simd ? ", vector loops" : "")
          << (v.schedule == ResampleSchedule::Ring ? ", ring" : ", whole");
    }
  }
}

TEST(FastResample, SameBytesAsTheReference) {
  std::mt19937 random(20240611);
  // Lines of one to three pixels (reflected more than once), odd widths for the vector tails,
  // shrinking and enlarging each way, the same size.
  const int32_t sizes[] = {1, 2, 3, 4, 5, 7, 13, 33, 50};
  for (int32_t from : sizes)
    for (int32_t to : sizes) ExpectSameAsReference(from, to, to, from, random);
  struct Case {
    int32_t sw, sh, tw, th;
  } cases[] = {
      {97, 61, 31, 19},    // shrink by about three
      {200, 150, 11, 9},   // strong shrink: long runs, more than 16 taps
      {61, 47, 190, 150},  // enlarge
      {90, 3, 7, 40},      // wide to narrow, short to tall
      {1, 80, 5, 2},
      {1200, 2, 2, 3},     // scale below 1/512: every weight rounds to 0
      {43, 37, 43, 37},
  };
  for (const Case& c : cases) ExpectSameAsReference(c.sw, c.sh, c.tw, c.th, random);
  // Radii other than the kernel's own: cut short, and far wider than any kernel reaches.
  ExpectSameAsReference(29, 23, 13, 40, random, 1.3f);
  ExpectSameAsReference(29, 23, 13, 40, random, 9);
}

// Kernels that no caller uses but that reach the paths the seven kernels never take: weights that
// cancel to totals of 0 or below, and weights beyond 16 bits (the reference does that work).
float OddKernel(float x) { return x > -2 && x < 2 ? x : 0; }
float HugeKernel(float x) { return x > -1.5f && x < 1.5f ? 1000 : 0; }

TEST(FastResample, UnusualWeightsGiveTheReferenceBytes) {
  std::mt19937 random(3);
  TBitmap source = RandomPicture(23, 19, random);
  for (KernelFunction kernel : {OddKernel, HugeKernel})
    for (auto [tw, th] : {std::pair{9, 40}, {23, 19}, {50, 7}}) {
      TBitmap expected = CreateWorkingBitmap(tw, th, kNoColor);
      ResampleTwoPassReference(kernel, 2, source, expected);
      for (bool simd : {false, true}) {
        TBitmap fast = CreateWorkingBitmap(tw, th, kNoColor);
        ResampleTwoPassFast(kernel, 2, source, fast, ResampleOptions{2, simd});
        EXPECT_EQ(FirstDifference(fast, expected), "") << tw << "x" << th;
      }
    }
}

// The plan alone, as a reader that gets the source a few rows at a time would use it: each
// intermediate row made once, in source order, as soon as its row arrives, and each target row as
// soon as the last row it reads is there, keeping only the rows that later target rows still need.
TBitmap RunPlanRowByRow(const ResamplePlan& plan, const TBitmap& source, bool simd) {
  const PixelLoops& loops = ResampleLoops(ResampleOptions{1, simd});
  TBitmap target = CreateWorkingBitmap(plan.targetWidth, plan.targetHeight, kNoColor);
  std::vector<uint8_t> planes(3 * plan.PlaneSize(), 0);
  std::vector<std::vector<uint8_t>> made(static_cast<size_t>(plan.sourceHeight));
  std::vector<const uint8_t*> pointers;
  std::vector<int32_t> lowestStillRead(plan.rows.lowRow);
  for (size_t k = lowestStillRead.size(); k-- > 1;)
    lowestStillRead[k - 1] = std::min(lowestStillRead[k - 1], lowestStillRead[k]);
  int32_t j = 0;
  for (int32_t r = 0; r < plan.sourceHeight; ++r) {
    made[static_cast<size_t>(r)].assign(plan.rowStride, 0);
    MakeIntermediateRow(plan, loops, source.ScanLine(r), planes.data(), made[static_cast<size_t>(r)].data());
    for (; j < plan.targetHeight && plan.rows.highRow[static_cast<size_t>(j)] <= r; ++j) {
      pointers.clear();
      for (int32_t k = plan.rows.first[static_cast<size_t>(j)]; k < plan.rows.first[static_cast<size_t>(j) + 1]; ++k)
        pointers.push_back(made[static_cast<size_t>(plan.rows.rows[static_cast<size_t>(k)])].data());
      MakeTargetRow(plan, loops, j, pointers.data(), target.ScanLine(j));
    }
    // Rows below the windows of all target rows still to come are done with.
    if (j < plan.targetHeight)
      for (int32_t old = 0; old < lowestStillRead[static_cast<size_t>(j)]; ++old) made[static_cast<size_t>(old)] = {};
  }
  EXPECT_EQ(j, plan.targetHeight);
  return target;
}

TEST(FastResample, APlanRunRowByRowGivesTheSameBytes) {
  std::mt19937 random(15);
  struct Case {
    int32_t sw, sh, tw, th;
  } cases[] = {{97, 61, 31, 19}, {61, 47, 190, 150}, {1, 80, 5, 2}, {3, 2, 40, 1}, {200, 150, 11, 9}};
  for (const Case& c : cases) {
    TBitmap source = RandomPicture(c.sw, c.sh, random);
    for (int kernel : {Box, Lanczos3, Mitchell}) {
      float radius = DefaultKernelRadius[kernel];
      std::optional<ResamplePlan> plan = BuildResamplePlan(KernelFunctions[kernel], radius, c.sw, c.sh, c.tw, c.th);
      ASSERT_TRUE(plan);
      TBitmap expected = CreateWorkingBitmap(c.tw, c.th, kNoColor);
      ResampleTwoPassReference(KernelFunctions[kernel], radius, source, expected);
      for (bool simd : {false, true})
        EXPECT_EQ(FirstDifference(RunPlanRowByRow(*plan, source, simd), expected), "")
            << c.sw << "x" << c.sh << " to " << c.tw << "x" << c.th << ", kernel " << kernel;
      // The same plan serves any number of runs over whole bitmaps.
      for (ResampleSchedule schedule : {ResampleSchedule::Whole, ResampleSchedule::Ring}) {
        TBitmap target = CreateWorkingBitmap(c.tw, c.th, kNoColor);
        RunResamplePlan(*plan, source, target, ResampleOptions{2, true, schedule});
        EXPECT_EQ(FirstDifference(target, expected), "");
      }
    }
  }
  // Weights beyond the loops' form give no plan: the caller takes the reference.
  EXPECT_FALSE(BuildResamplePlan(HugeKernel, 2, 23, 19, 9, 40));
}

TEST(FastResample, ResampleAndEveryThreadCountUseTheFastPathExactly) {
  std::mt19937 random(7);
  TBitmap source = RandomPicture(640, 480, random);
  TBitmap expected = CreateWorkingBitmap(150, 113, kNoColor);
  ResampleTwoPassReference(Lanczos3Kernel, 3, source, expected);
  TBitmap target;
  Resample(150, 113, Lanczos3, 0, source, target);
  EXPECT_EQ(FirstDifference(target, expected), "");
  for (int threads : {1, 2, 0}) {
    TBitmap threaded = CreateWorkingBitmap(150, 113, kNoColor);
    ResampleTwoPassFast(Lanczos3Kernel, 3, source, threaded, ResampleOptions{threads});
    EXPECT_EQ(FirstDifference(threaded, expected), "") << threads << " threads";
  }
}

TEST(FastResample, DivisionByMultiplicationIsExact) {
  std::vector<int32_t> totals;
  for (int32_t d = 1; d <= 1024; ++d) totals.push_back(d);
  for (int32_t d : {4095, 4097, 32767, 40000, 65534, 65535}) totals.push_back(d);
  for (int32_t d : totals) {
    Divisor divisor = MakeDivisor(d);
    ASSERT_NE(divisor.multiplier, 0u) << d;
    // Just below, at and just above every quotient's edges, and far outside the byte range.
    for (int32_t q = -1; q <= 257; ++q)
      for (int32_t sum : {q * d - 1, q * d, q * d + d - 1, q * d + d / 2})
        ASSERT_EQ(DivideToByte(sum, divisor), ChannelToByte(sum, d)) << sum << " / " << d;
    for (int32_t sum : {INT32_MIN, -5000000, 90000000, INT32_MAX})
      ASSERT_EQ(DivideToByte(sum, divisor), ChannelToByte(sum, d)) << sum << " / " << d;
  }
  // Totals the multiplication does not serve go the reference's way.
  for (int32_t d : {0, -1, -300, 65536, 1 << 20}) {
    EXPECT_EQ(MakeDivisor(d).multiplier, 0u) << d;
    for (int32_t sum : {-300, 0, 300, 70000})
      EXPECT_EQ(DivideToByte(sum, MakeDivisor(d)), ChannelToByte(sum, d)) << sum << " / " << d;
  }
}

TEST(FastResample, VectorLoopsMatchThePortableOnes) {
  if (!ResampleHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // Random weights, so that the totals also come out 0, negative or above the byte range; 8-bit
  // weights up to their limit of 64, also on bright pixels where a pair of products comes closest
  // to overflowing 16 bits.
  std::mt19937 random(99);
  std::uniform_int_distribution<int> weight(-300, 300), byte(0, 255);
  struct Case {
    int32_t taps;
    int limit;      // weights within -limit..limit
    bool narrow;    // also as 8-bit weights
    bool bright;    // every pixel 255
  } cases[] = {{8, 300, false, false},  {16, 300, false, false}, {24, 300, false, false},
               {40, 300, false, false}, {16, 64, true, false},   {48, 64, true, false},
               {32, 64, true, true},    {40, 64, false, true}};
  for (const Case& c : cases) {
    const int32_t width = 37, span = 60;
    std::uniform_int_distribution<int> caseWeight(-c.limit, c.limit);
    PackedRuns runs;
    runs.taps = c.taps;
    runs.span = span;
    if (c.narrow) runs.narrowTaps = (c.taps + 15) / 16 * 16;
    for (int32_t i = 0; i < width; ++i) {
      int32_t length = 1 + i % c.taps;
      int32_t total = 0;
      runs.start.push_back(i % (span - length + 1));
      runs.length.push_back(length);
      for (int32_t k = 0; k < std::max(c.taps, runs.narrowTaps); ++k) {
        int32_t w = k < length ? caseWeight(random) : 0;
        if (c.bright && k < length) w = i % 2 ? c.limit : -c.limit;
        if (i % 5 == 0 && k == length - 1) w = -total;  // weights that cancel
        if (w > c.limit || w < -c.limit) w = 0;
        if (k < c.taps) runs.weights.push_back(static_cast<int16_t>(w));
        if (k < runs.narrowTaps) runs.narrowWeights.push_back(static_cast<int8_t>(w));
        total += w;
      }
      runs.divisors.push_back(MakeDivisor(total));
    }
    auto planeSize = static_cast<size_t>(span + runs.Slack());
    std::vector<uint8_t> planes(3 * planeSize, 0);
    for (size_t i = 0; i < planes.size(); ++i)
      if (i % planeSize < static_cast<size_t>(span))
        planes[i] = c.bright ? 255 : static_cast<uint8_t>(byte(random));
    const uint8_t* blue = planes.data();
    const uint8_t* green = blue + planeSize;
    const uint8_t* red = green + planeSize;
    std::vector<uint8_t> portable(3 * width + 1), vector(3 * width + 1);
    kPortableLoops.horizontal(blue, green, red, runs, width, portable.data());
    kAvx2Loops.horizontal(blue, green, red, runs, width, vector.data());
    portable.pop_back();
    vector.pop_back();
    EXPECT_EQ(vector, portable) << c.taps << " taps, weights up to " << c.limit
                                << (c.narrow ? " in 8 bits" : "");
  }
  for (int32_t count : {2, 6, 30}) {
    const int32_t bytes = 3 * 23;  // not a multiple of 32
    std::vector<std::vector<uint8_t>> source(static_cast<size_t>(count), std::vector<uint8_t>(96));
    std::vector<const uint8_t*> rows;
    std::vector<int16_t> weights;
    for (auto& row : source) {
      for (uint8_t& b : row) b = static_cast<uint8_t>(byte(random));
      rows.push_back(row.data());
      weights.push_back(static_cast<int16_t>(weight(random)));
    }
    int32_t total = 0;
    for (int16_t w : weights) total += w;
    for (int32_t t : {total, 0, -total, 70000}) {
      std::vector<uint8_t> portable(bytes), vector(bytes);
      kPortableLoops.vertical(rows.data(), weights.data(), count, MakeDivisor(t), bytes,
                              portable.data());
      kAvx2Loops.vertical(rows.data(), weights.data(), count, MakeDivisor(t), bytes, vector.data());
      EXPECT_EQ(vector, portable) << count << " rows, total " << t;
    }
  }
  // The split into planes: 32 pixels at a time, then 16, then a tail shorter than a vector.
  for (int32_t n : {37, 53, 64, 15}) {
    auto size = static_cast<size_t>(3 * n);
    std::vector<uint8_t> pixels(size);
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(byte(random));
    std::vector<uint8_t> portable(size), vector(size);
    kPortableLoops.split(pixels.data(), n, &portable[0], &portable[n], &portable[2 * n]);
    kAvx2Loops.split(pixels.data(), n, &vector[0], &vector[n], &vector[2 * n]);
    EXPECT_EQ(vector, portable) << n << " pixels";
    EXPECT_EQ(portable[n - 1], pixels[3 * (n - 1)]);
    EXPECT_EQ(portable[3 * n - 1], pixels[3 * n - 1]);
  }
}

}  // namespace
}  // namespace pictrim
