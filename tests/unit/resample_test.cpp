// The resampler: kernels, contributor lists, the two passes and the entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "bitmapstuff.h"
#include "extended_precision.h"
#include "resample_internal.h"
#include "resample_plan.h"

namespace pictrim {
namespace {

using Contributors = std::vector<TContributor>;

Contributors EntryOf(int32_t sourceLength, int32_t targetLength, int kernel, int32_t index) {
  TContributorList list =
      BuildContributorList(sourceLength, targetLength, LineScale(sourceLength, targetLength),
                           KernelFunctions[kernel], DefaultKernelRadius[kernel]);
  const TContributorEntry& entry = list.at(static_cast<size_t>(index));
  EXPECT_EQ(static_cast<size_t>(entry.count), entry.contributors.size());
  return entry.contributors;
}

// A one-pixel-high (or, vertical, one-pixel-wide) grey line.
TBitmap GreyLine(const std::vector<int>& values, bool vertical = false) {
  auto n = static_cast<int32_t>(values.size());
  TBitmap line = vertical ? CreateWorkingBitmap(1, n, kNoColor) : CreateWorkingBitmap(n, 1, kNoColor);
  for (int32_t i = 0; i < n; ++i) {
    auto v = static_cast<uint8_t>(values[static_cast<size_t>(i)]);
    line.SetPixel(vertical ? 0 : i, vertical ? i : 0, RGBToColor(v, v, v));
  }
  return line;
}

// The pixels of a line, or -1 where the three channels disagree.
std::vector<int> GreyValues(const TBitmap& line) {
  std::vector<int> values;
  bool vertical = line.Width() == 1 && line.Height() > 1;
  int32_t n = vertical ? line.Height() : line.Width();
  for (int32_t i = 0; i < n; ++i) {
    TColor c = vertical ? line.Pixel(0, i) : line.Pixel(i, 0);
    values.push_back(RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c) ? RedOf(c) : -1);
  }
  return values;
}

// Pixels with every byte different, so that swapped channels or shifted pixels show.
TBitmap Pattern(int32_t width, int32_t height) {
  TBitmap b = CreateWorkingBitmap(width, height, kNoColor);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      b.SetPixel(x, y, RGBToColor(static_cast<uint8_t>(x * 37 + y * 11),
                                  static_cast<uint8_t>(x * 5 + y * 71 + 3),
                                  static_cast<uint8_t>((x + 1) * (y + 2) * 13)));
  return b;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
  return true;
}

TEST(ContributorList, WeightsOfTheWorkedExamples) {
  struct Case {
    int32_t source, target;
    int kernel;
    int32_t index;
    Contributors expected;
  } cases[] = {
      // 7 to 4: scale 0.5, centres 0, 2, 4, 6. Pixel 1 twice at the start; the end repeats pixel 6.
      {7, 4, Lanczos3, 0, {{3, 5}, {-17, 3}, {78, 1}, {128, 0}, {78, 1}, {-17, 3}, {3, 5}}},
      {7, 4, Lanczos3, 3, {{3, 1}, {-17, 3}, {78, 5}, {128, 6}, {78, 6}, {-17, 4}, {3, 2}}},
      // 4 to 7: scale 2; centre 0.5 sums to 254, whole centres take one pixel.
      {4, 7, Lanczos3, 1, {{6, 2}, {-35, 1}, {156, 0}, {156, 1}, {-35, 2}, {6, 3}}},
      {4, 7, Lanczos3, 2, {{256, 1}}},
      {4, 7, Lanczos3, 6, {{256, 3}}},
      // Same size: four kernels copy, three soften (BSpline's weights add up to 257).
      {5, 5, Box, 2, {{256, 2}}},
      {5, 5, Triangle, 2, {{256, 2}}},
      {5, 5, Hermite, 2, {{256, 2}}},
      {5, 5, Lanczos3, 2, {{256, 2}}},
      {5, 5, Bell, 2, {{32, 1}, {192, 2}, {32, 3}}},
      {5, 5, BSpline, 2, {{43, 1}, {171, 2}, {43, 3}}},
      {5, 5, Mitchell, 2, {{14, 1}, {228, 2}, {14, 3}}},
      {5, 5, Bell, 0, {{32, 1}, {192, 0}, {32, 1}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EntryOf(c.source, c.target, c.kernel, c.index), c.expected)
        << c.source << " to " << c.target << " kernel " << c.kernel << " entry " << c.index;
}

TEST(ContributorList, Scales) {
  EXPECT_EQ(LineScale(7, 4), 0.5f);
  EXPECT_EQ(LineScale(4, 7), 2.0f);
  EXPECT_EQ(LineScale(1, 5), 5.0f);                        // one-pixel lines: target / source
  EXPECT_EQ(LineScale(7, 1), static_cast<float>(1.0L / 7));
  EXPECT_EQ(LineScale(6000, 250), static_cast<float>(249.0L / 5999));
}

TEST(ContributorList, ReflectionStaysInsideShortLines) {
  // One reflection: -1 reads 1, L reads L - 1. Beyond that the line repeats mirrored (period 2L - 1).
  struct Case {
    int32_t length;
    std::vector<int32_t> fromMinus5;  // positions -5, -4, ..., 7
  } cases[] = {
      {1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {2, {1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1}},
      {3, {0, 1, 2, 2, 1, 0, 1, 2, 2, 1, 0, 1, 2}},
      {7, {5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 6}},
  };
  for (const Case& c : cases)
    for (int64_t j = -5; j <= 7; ++j)
      EXPECT_EQ(ReflectIndex(j, c.length), c.fromMinus5[static_cast<size_t>(j + 5)])
          << "position " << j << " in a line of " << c.length;
}

TEST(Resample, LinesOfTheWorkedExamples) {
  struct Case {
    std::vector<int> source;
    std::vector<int> expected;
  } cases[] = {
      {{0, 0, 0, 255, 0, 0, 0}, {0, 80, 77, 0}},  // the reflected taps fall differently
      {{10, 20, 30, 40, 50, 60, 70}, {13, 29, 50, 69}},
      {{0, 255, 255, 0}, {0, 92, 255, 255, 255, 127, 0}},  // 319 clamps, 127.5 truncates
  };
  for (const Case& c : cases)
    for (bool vertical : {false, true}) {
      TBitmap source = GreyLine(c.source, vertical);
      TBitmap target;
      auto n = static_cast<int32_t>(c.expected.size());
      Resample(vertical ? 1 : n, vertical ? n : 1, Lanczos3, 0, source, target);
      EXPECT_EQ(GreyValues(target), c.expected) << (vertical ? "column" : "row");
    }
}

TEST(Resample, RowsFirstAndClampedBeforeColumns) {
  // Rows 0-1 are the line 0, 255, 255, 0, rows 2-3 black. The rows give 0, 92, 255, 255, 255,
  // 127, 0 with 319 clamped to 255 at column 3; the columns a, a, 0, 0 then give a, 277a / 254,
  // a, 127a / 254, 0, 0, 0. Unclamped, column 3 would show 159 in row 3; columns first would
  // differ as well.
  TBitmap source = CreateWorkingBitmap(4, 4, clBlack);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 1; x < 3; ++x) source.SetPixel(x, y, clWhite);
  TBitmap target;
  Resample(7, 7, Lanczos3, 0, source, target);
  const int expected[7][7] = {
      {0, 92, 255, 255, 255, 127, 0}, {0, 100, 255, 255, 255, 138, 0},
      {0, 92, 255, 255, 255, 127, 0}, {0, 46, 127, 127, 127, 63, 0},
      {0, 0, 0, 0, 0, 0, 0},          {0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0},
  };
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      uint8_t v = static_cast<uint8_t>(expected[y][x]);
      EXPECT_EQ(target.Pixel(x, y), RGBToColor(v, v, v)) << "at " << x << ", " << y;
    }
}

TEST(Resample, SameSizeCopiesOrSoftensByKernel) {
  TBitmap source = Pattern(9, 7);
  for (int kernel = Box; kernel <= Mitchell; ++kernel) {
    TBitmap target;
    Resample(9, 7, kernel, 0, source, target);
    bool copies = kernel == Box || kernel == Triangle || kernel == Hermite || kernel == Lanczos3;
    EXPECT_EQ(SamePixels(source, target), copies) << "kernel " << kernel;
  }
}

TEST(Resample, EmptySidesAndOnePixelLines) {
  TBitmap source = Pattern(5, 4);
  TBitmap target;
  Resample(0, 3, Lanczos3, 0, source, target);
  EXPECT_TRUE(target.Empty());

  TBitmap empty;
  Resample(3, 2, Lanczos3, 0, empty, target);  // nothing to read: the new target stays white
  ASSERT_EQ(BitmapBounds(target), Rect(0, 0, 3, 2));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(target.Pixel(x, y), clWhite);

  // A one-pixel target is centred on the first source pixel, not the middle of the line: both
  // lines average 100, but the one that starts bright comes out bright.
  TBitmap bright = GreyLine({250, 250, 250, 10, 10, 10, 10, 10});
  TBitmap dark = GreyLine({10, 10, 10, 10, 10, 250, 250, 250});
  TBitmap fromBright, fromDark;
  Resample(1, 1, Lanczos3, 0, bright, fromBright);
  Resample(1, 1, Lanczos3, 0, dark, fromDark);
  EXPECT_GT(GreyValues(fromBright)[0], 130);
  EXPECT_LT(GreyValues(fromDark)[0], 60);
}

TEST(Resample, ShortLinesStayInsideAndKeepAFlatColour) {
  // Lines of one to three pixels reach past both ends; a flat line must stay flat (and, under
  // AddressSanitizer, every read inside the line).
  for (int kernel = Box; kernel <= Mitchell; ++kernel)
    for (int32_t from : {1, 2, 3})
      for (int32_t to : {1, 2, 3, 4, 7, 9}) {
        for (auto [a, b] : {std::pair{from, to}, {to, from}}) {
          TBitmap source = CreateWorkingBitmap(a, 1, RGBToColor(200, 100, 50));
          TBitmap target;
          Resample(b, 1, kernel, 0, source, target);
          for (int32_t x = 0; x < b; ++x)
            EXPECT_EQ(target.Pixel(x, 0), RGBToColor(200, 100, 50))
                << a << " to " << b << " kernel " << kernel;
          TBitmap varied = Pattern(a, a);
          Resample(b, b, kernel, 0, varied, target);
          EXPECT_EQ(BitmapBounds(target), Rect(0, 0, b, b));
        }
      }
}

TEST(Resample, StrongShrinkTakesTheNearestPixelInsteadOfBlack) {
  // Below a scale of about 1/512 every weight rounds to 0.
  std::vector<int> halves(1200, 30);
  std::fill(halves.begin() + 500, halves.end(), 220);
  struct Case {
    int32_t target;
    std::vector<int> expected;
  } cases[] = {{1, {30}}, {2, {30, 220}}, {3, {30, 220, 220}}};
  for (const Case& c : cases) {
    TBitmap source = GreyLine(halves);
    TBitmap target;
    Resample(c.target, 1, Lanczos3, 0, source, target);
    EXPECT_EQ(GreyValues(target), c.expected) << "1200 to " << c.target;
  }
  // Just above that scale the few surviving weights average as usual.
  TBitmap source = GreyLine(std::vector<int>(400, 123));
  TBitmap target;
  Resample(1, 1, Lanczos3, 0, source, target);
  EXPECT_EQ(GreyValues(target), std::vector<int>{123});
}

// The kernel of KernelFunctions[K] under another address: the weights are built by evaluating it.
template <int K>
float Evaluated(float x) {
  return KernelFunctions[K](x);
}

TEST(Resample, AShrinkToTheNearestPixelSkipsTheKernelWithTheSameRuns) {
  const KernelFunction evaluated[7] = {Evaluated<0>, Evaluated<1>, Evaluated<2>, Evaluated<3>,
                                       Evaluated<4>, Evaluated<5>, Evaluated<6>};
  // Scales just below and above 1/512 (where a kernel value of 1 gives half a weight), and far below.
  struct Case {
    int32_t source, target;
    bool nearest;
  } cases[] = {{4600, 9, true}, {100000, 3, true}, {4000, 9, false}, {1000, 3, false}};
  for (const Case& c : cases) {
    const float scale = LineScale(c.source, c.target);
    for (int kernel = Box; kernel <= Mitchell; ++kernel) {
      EXPECT_EQ(ShrinksToNearest(KernelFunctions[kernel], scale), c.nearest) << c.source << " to " << c.target;
      EXPECT_FALSE(ShrinksToNearest(evaluated[kernel], scale));
      std::vector<WeightRun> skipped(static_cast<size_t>(c.target)), built(static_cast<size_t>(c.target));
      BuildWeightRuns(scale, KernelFunctions[kernel], DefaultKernelRadius[kernel], 0, c.target, skipped.data());
      BuildWeightRuns(scale, evaluated[kernel], DefaultKernelRadius[kernel], 0, c.target, built.data());
      for (size_t i = 0; i < built.size(); ++i) {
        EXPECT_EQ(skipped[i].first, built[i].first) << c.source << " to " << c.target << ", kernel " << kernel;
        EXPECT_EQ(skipped[i].weights, built[i].weights) << c.source << " to " << c.target << ", kernel " << kernel;
      }
    }
  }
  // A line of 2^28 pixels to 250 takes a weight per target pixel, not millions.
  EXPECT_LT(ResamplePlanBytes(Lanczos3Kernel, 3, 1, 1 << 28, 1, 250), 10000);
}

TEST(ApplyContributors, TotalsOfZeroAndClamping) {
  ChannelLine line;
  const uint8_t pixels[] = {200, 200, 200, 50, 50, 50, 255, 0, 128};  // blue, green, red
  LoadChannelLine(line, 3, 3, pixels);
  ASSERT_EQ(line.blue[2], 255);
  ASSERT_EQ(line.green[2], 0);
  ASSERT_EQ(line.red[2], 128);
  struct Case {
    const char* what;
    Contributors contributors;
    uint8_t expected;  // every channel of pixels 0 and 1
  } cases[] = {
      {"weights cancel, sum 300: 300 >> 8", {{2, 0}, {-2, 1}}, 1},
      {"weights cancel, sum -300: unsigned >> 8, clamped", {{-2, 0}, {2, 1}}, 255},
      {"no contributors", {}, 0},
      {"negative sum over a positive total", {{-3, 0}, {1, 1}, {3, 1}}, 0},
      {"overshoot", {{3, 0}, {-1, 1}}, 255},
      {"a plain average", {{1, 0}, {1, 1}}, 125},
  };
  for (const Case& c : cases) {
    TContributorEntry entry{static_cast<int32_t>(c.contributors.size()), c.contributors};
    uint8_t pixel[3] = {7, 7, 7};
    ApplyContributors(line, entry, pixel);
    EXPECT_EQ(pixel[0], c.expected) << c.what;
    EXPECT_EQ(pixel[1], c.expected) << c.what;
    EXPECT_EQ(pixel[2], c.expected) << c.what;
  }
  // Channels stay apart and land as blue, green, red.
  TContributorEntry third{1, {{256, 2}}};
  uint8_t pixel[3] = {};
  ApplyContributors(line, third, pixel);
  EXPECT_EQ(pixel[0], 255);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 128);

  EXPECT_EQ(ClampToByte(-1), 0);
  EXPECT_EQ(ClampToByte(256), 255);
  EXPECT_EQ(ClampToByte(17), 17);
}

TEST(Resample, BadKernelOrRadiusIsAClearError) {
  TBitmap source = Pattern(4, 4);
  struct Case {
    int kernel;
    float radius;
  } cases[] = {{-1, 0}, {7, 0}, {100, 0}, {Lanczos3, -1}, {Lanczos3, std::nanf("")},
               {Lanczos3, std::numeric_limits<float>::infinity()}};
  for (const Case& c : cases) {
    TBitmap target = Pattern(2, 2);
    EXPECT_THROW(Resample(3, 3, c.kernel, c.radius, source, target), Exception)
        << "kernel " << c.kernel << " radius " << c.radius;
    EXPECT_TRUE(SamePixels(target, Pattern(2, 2)));
  }
  // A radius below the default cuts the kernel short.
  TBitmap cut, full;
  Resample(3, 3, Lanczos3, 1, source, cut);
  Resample(3, 3, Lanczos3, 0, source, full);
  EXPECT_FALSE(SamePixels(cut, full));
}

TEST(ResizeBitmap, ErrorsLeaveTheBitmapAsItWas) {
  for (auto [width, height, kernel] :
       {std::tuple{3, 3, -1}, {3, 3, 8}, {-3, 3, Lanczos3}, {-3, -3, PlatformStretch}}) {
    TBitmap bitmap = Pattern(5, 4);
    bitmap.Palette = {{1, 2, 3}};
    bitmap.Transparent = true;
    EXPECT_THROW(ResizeBitmap(&bitmap, width, height, kernel), Exception);
    EXPECT_TRUE(SamePixels(bitmap, Pattern(5, 4)));
    EXPECT_TRUE(bitmap.Transparent);
    EXPECT_EQ(bitmap.Palette.size(), 1u);
  }
  TBitmap bitmap = Pattern(5, 4);
  EXPECT_THROW(ResizeBitmap(&bitmap, -3, 3, Lanczos3), EOutOfResources);
  ResizeBitmap(nullptr, 3, 3, Lanczos3);
}

TEST(ResizeBitmap, KeepsThePaletteAndDropsTransparency) {
  for (int kernel : {Lanczos3, PlatformStretch}) {
    TBitmap bitmap = Pattern(6, 4);
    bitmap.Palette = {{10, 20, 30}, {40, 50, 60}};
    bitmap.Transparent = true;
    bitmap.SetTransparentColor(clBlack);
    TBitmap* const same = &bitmap;
    ResizeBitmap(same, 3, 2, kernel);
    EXPECT_EQ(BitmapBounds(bitmap), Rect(0, 0, 3, 2));
    EXPECT_EQ(bitmap.Palette, (TPalette{{10, 20, 30}, {40, 50, 60}}));
    EXPECT_FALSE(bitmap.Transparent);
    EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
    EXPECT_EQ(bitmap.StoredTransparentColor(), clDefault);
  }
}

TEST(ResizeBitmap, PlatformStretchRepeatsAndDropsWholePixels) {
  TBitmap bitmap = Pattern(3, 2);
  TBitmap original = bitmap.Clone();
  ResizeBitmap(&bitmap, 6, 1, PlatformStretch);
  ASSERT_EQ(BitmapBounds(bitmap), Rect(0, 0, 6, 1));
  for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(bitmap.Pixel(x, 0), original.Pixel(x / 2, 0));
}

TEST(ResizeToRect, TakesRightAndBottomAndLeavesEmptyBitmapsAlone) {
  TBitmap bitmap = Pattern(8, 6);
  ResizeToRect(&bitmap, Rect(2, 3, 4, 3), Lanczos3);
  EXPECT_EQ(BitmapBounds(bitmap), Rect(0, 0, 4, 3));

  TBitmap empty = CreateWorkingBitmap(0, 5, kNoColor);
  empty.Transparent = true;
  ResizeToRect(&empty, Rect(0, 0, -4, -4), Lanczos3);  // not even an error
  EXPECT_EQ(empty.Height(), 5);
  EXPECT_TRUE(empty.Transparent);
  ResizeToRect(nullptr, Rect(0, 0, 4, 4), Lanczos3);
}

#if defined(__i386__) || defined(__x86_64__)
uint16_t ControlWord() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}
void SetControlWord(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw) : "memory"); }

TEST(ExtendedPrecision, ExactUnderTheWindowsControlWord) {
  // Mitchell at this argument cancels enough that 53-bit rounding changes the result by two
  // units in the last place: -0x1.da828ep-6 instead of -0x1.da828ap-6.
  const float x = 0x1.4a8p+0f;
  ASSERT_EQ(MitchellKernel(x), -0x1.da828ap-6f);

  uint16_t saved = ControlWord();
  const uint16_t windows = 0x27F;  // 53-bit precision, round to nearest, all exceptions masked
  SetControlWord(windows);
  volatile long double one = 1, tiny = 0x1p-60L;
  volatile long double lost = (one + tiny) - one;  // proves the 53-bit setting is in force
  float mitchell = MitchellKernel(x);
  Contributors shrink = EntryOf(7, 4, Lanczos3, 0);
  Contributors enlarge = EntryOf(4, 7, Lanczos3, 1);
  Contributors soft = EntryOf(5, 5, Mitchell, 2);
  float scale = LineScale(6000, 250);
  uint16_t after = ControlWord();
  SetControlWord(saved);

  EXPECT_EQ(lost, 0.0L);
  EXPECT_EQ(after, windows);  // restored after every scope
  EXPECT_EQ(mitchell, -0x1.da828ap-6f);
  EXPECT_EQ(shrink, (Contributors{{3, 5}, {-17, 3}, {78, 1}, {128, 0}, {78, 1}, {-17, 3}, {3, 5}}));
  EXPECT_EQ(enlarge, (Contributors{{6, 2}, {-35, 1}, {156, 0}, {156, 1}, {-35, 2}, {6, 3}}));
  EXPECT_EQ(soft, (Contributors{{14, 1}, {228, 2}, {14, 3}}));
  EXPECT_EQ(scale, static_cast<float>(249.0L / 5999));
}
#endif

TEST(Kernels, ValuesAtTheirTurningPoints) {
  struct Case {
    KernelFunction kernel;
    float x, expected;
  } cases[] = {
      {BoxKernel, 0.5f, 1},       {BoxKernel, -0.5f, 0},      {BoxKernel, 0, 1},
      {TriangleKernel, -0.25f, 0.75f}, {TriangleKernel, 1, 0},
      {HermiteKernel, 0.5f, 0.5f}, {HermiteKernel, -1, 0},
      {BellKernel, 0.5f, 0.5f},   {BellKernel, 1, 0.125f},    {BellKernel, 1.5f, 0},
      {BSplineKernel, 0, static_cast<float>(2.0L / 3)},       {BSplineKernel, 1, 1.0f / 6},
      {BSplineKernel, 2, 0},
      {Lanczos3Kernel, 0, 1},     {Lanczos3Kernel, 3, 0},     {Lanczos3Kernel, -3.5f, 0},
      {MitchellKernel, 2, 0},
      {NormalizedSinc, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kernel(c.x), c.expected) << "x = " << c.x;
  // The sine is reduced and summed by the resampler itself beyond pi / 4; a sample of every float
  // in that range against the C library's sine (all of them were compared once).
  for (uint32_t bits = 0x3E800000u; bits < 0x40400000u; bits += 997) {  // 0.25 up to 3
    float x;
    std::memcpy(&x, &bits, sizeof x);
    for (float signedX : {x, -x}) {
      auto y = static_cast<float>(static_cast<long double>(signedX) * 3.14159265358979323846264L);
      auto expected = static_cast<float>(std::sin(static_cast<long double>(y)) / y);
      ASSERT_EQ(NormalizedSinc(signedX), expected) << "x = " << signedX;
    }
  }
  // Symmetric kernels give the same value on both sides.
  for (KernelFunction k : KernelFunctions) {
    if (k == BoxKernel) continue;
    for (float x : {0.3f, 1.1f, 2.7f}) EXPECT_EQ(k(x), k(-x));
  }
}

// Lanczos3 weights come from a double-precision estimate unless it lies too near a half; the
// kernel called through another pointer is never screened, so the two lists must agree.
float Lanczos3Unscreened(float x) { return Lanczos3Kernel(x); }

TEST(Kernels, ScreenedLanczos3WeightsAreTheKernelsOwn) {
  // Weights across the kernel for factors of photo-sized shrinks and of enlarging (256), as the
  // lists round them: each must be screened to the kernel's own weight, or left to the kernel.
  int screened = 0, total = 0;
  for (float factor : {256.0f, LineScale(6000, 250) * 256, LineScale(4000, 167) * 256,
                       LineScale(3, 2) * 256, LineScale(1000, 999) * 256, 0.7f, 9.99f}) {
    ExtendedPrecision scope;
    for (uint32_t bits = 0x36000000u; bits <= 0x40400000u; bits += 4099) {  // 1.9e-6 up to 3
      float x;
      std::memcpy(&x, &bits, sizeof x);
      // Both products are exact in long double (24 times 24 bits), so lrint rounds the same way.
      auto exact = static_cast<int32_t>(
          std::lrint(static_cast<long double>(Lanczos3Kernel(x)) * factor));
      int32_t weight = 0;
      ++total;
      if (!ScreenKernelWeight(Lanczos3Kernel, x, factor, weight)) continue;
      ++screened;
      ASSERT_EQ(weight, exact) << "x = " << x << ", factor " << factor;
    }
  }
  EXPECT_GT(screened, total - total / 1000);  // the estimate decides nearly every weight
  // Whole lists, screened and not, over sizes that shrink, enlarge and keep.
  for (auto [from, to] : {std::pair{6000, 250}, {4000, 167}, {250, 6000}, {7, 4}, {4, 7}, {333, 333},
                          {1001, 97}, {97, 1001}, {20000, 1000}}) {
    float scale = LineScale(from, to);
    std::vector<WeightRun> screenedRuns(to), plainRuns(to);
    BuildWeightRuns(scale, Lanczos3Kernel, 3, 0, to, screenedRuns.data());
    BuildWeightRuns(scale, Lanczos3Unscreened, 3, 0, to, plainRuns.data());
    for (int32_t i = 0; i < to; ++i) {
      ASSERT_EQ(screenedRuns[i].first, plainRuns[i].first) << from << " -> " << to << " at " << i;
      ASSERT_EQ(screenedRuns[i].weights, plainRuns[i].weights) << from << " -> " << to << " at " << i;
    }
  }
}

}  // namespace
}  // namespace pictrim
