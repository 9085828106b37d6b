// Resampling rows as they arrive, against the fast path over the whole upright picture.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmapstuff.h"
#include "orientation.h"
#include "resample_internal.h"
#include "resample_loops.h"
#include "resample_plan.h"
#include "resample_rows.h"
#include "row_pump.h"

namespace pictrim {
namespace {

TBitmap RandomPicture(int32_t width, int32_t height, std::mt19937& random) {
  TBitmap b = CreateWorkingBitmap(width, height, kNoColor);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int32_t y = 0; y < height; ++y)
    for (size_t i = 0; i < b.Stride(); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(byte(random));
  return b;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.Stride(), b.ScanLine(y))) return false;
  return true;
}

// The stored picture resampled row by row, as a decoder would hand it over.
TBitmap Streamed(const TBitmap& stored, int orientation, int kernel, int32_t tw, int32_t th, bool simd) {
  int32_t uw = OrientedWidth(orientation, stored.Width(), stored.Height());
  int32_t uh = OrientedHeight(orientation, stored.Width(), stored.Height());
  ResampleOptions options;
  options.simd = simd;
  std::optional<ResamplePlan> plan =
      BuildResamplePlan(KernelFunctions[kernel], DefaultKernelRadius[kernel], uw, uh, tw, th, options);
  EXPECT_TRUE(plan);
  TBitmap target;
  target.SetSize(tw, th, false);
  RowResampler resampler(*plan, ResampleLoops(options), orientation);
  resampler.Start(target);
  for (int32_t y = 0; y < stored.Height(); ++y) resampler.AddRow(stored.ScanLine(y));
  return target;
}

TEST(RowResampler, EveryOrientationSizeAndKernelGivesTheWholePicturesBytes) {
  std::mt19937 random(16);
  struct Size {
    int32_t sw, sh, tw, th;
  } sizes[] = {
      {61, 47, 17, 13},   // shrinking, odd sizes
      {40, 30, 250, 3},   // wider, and flatter
      {9, 7, 20, 15},     // enlarging
      {5, 3, 1, 1},       // to one pixel: each window reads the lines several times over
      {3, 2, 2, 1},       // lines shorter than the kernel's reach
      {200, 3, 7, 2},     // a long narrow picture
      {3, 1300, 2, 2},    // shrunk to the nearest rows: most rows are read by none
      {1, 1, 4, 4},
  };
  for (const Size& s : sizes) {
    const TBitmap stored = RandomPicture(s.sw, s.sh, random);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      TBitmap upright = stored.Clone();
      ApplyOrientation(upright, orientation);
      for (int kernel = Box; kernel <= Mitchell; ++kernel) {
        TBitmap expected;
        expected.SetSize(s.tw, s.th, false);
        ResampleTwoPassFast(KernelFunctions[kernel], DefaultKernelRadius[kernel], upright, expected);
        for (bool simd : {false, true})
          EXPECT_TRUE(SamePixels(Streamed(stored, orientation, kernel, s.tw, s.th, simd), expected))
              << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th << ", orientation " << orientation
              << ", kernel " << kernel << (simd ? ", vector loops" : ", portable loops");
      }
    }
  }
}

TEST(RowResampler, HoldsAWindowOfRowsNotThePicture) {
  struct Case {
    int32_t uw, uh, tw, th;
    uint64_t most;
  } cases[] = {
      // 4000 rows to 100: a window of about a hundred intermediate rows, not 4000.
      {3000, 4000, 75, 100, uint64_t{3000} * 4000 * 3 / 8},
      // Ten million rows (or columns) to five: what those five read, not a word per row.
      {1, 10000000, 1, 5, 4096},
      {10000000, 1, 5, 1, 4096},
  };
  for (const Case& c : cases)
    for (int orientation : {1, 3, 6}) {
      const bool turned = orientation == 6;
      if ((c.uw == 10000000 && !turned) || (c.uh == 10000000 && turned)) continue;  // a row that long is held
      std::optional<ResamplePlan> plan =
          BuildResamplePlan(KernelFunctions[Lanczos3], DefaultKernelRadius[Lanczos3], c.uw, c.uh, c.tw, c.th);
      ASSERT_TRUE(plan);
      RowResampler resampler(*plan, ResampleLoops({}), orientation);
      EXPECT_LT(resampler.WorkingBytes(), c.most) << c.uw << " x " << c.uh << ", orientation " << orientation;
    }
}

TEST(RowStretcher, EveryOrientationGivesTheWholePicturesStretch) {
  std::mt19937 random(26);
  struct Size {
    int32_t sw, sh, tw, th;
  } sizes[] = {{61, 47, 17, 13}, {9, 7, 20, 15}, {5, 3, 1, 1}, {200, 3, 7, 2}, {1, 1, 4, 3}};
  for (const Size& s : sizes) {
    const TBitmap stored = RandomPicture(s.sw, s.sh, random);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      TBitmap expected = stored.Clone();
      ApplyOrientation(expected, orientation);
      ResizeBitmap(&expected, s.tw, s.th, PlatformStretch);
      TBitmap target;
      target.SetSize(s.tw, s.th, false);
      RowStretcher stretcher(orientation, s.sw, s.sh, target);
      for (int32_t y = 0; y < s.sh; ++y) stretcher.AddRow(stored.ScanLine(y));
      EXPECT_TRUE(SamePixels(target, expected))
          << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th << ", orientation " << orientation;
    }
  }
}

TEST(PumpRows, HandsOverEveryRowInOrderOnOneThreadOrTwo) {
  for (int threads : {1, 2}) {
    for (int32_t count : {0, 1, kPumpBlockRows, 5 * kPumpBlockRows * kPumpBlocks + 3}) {
      // (Eight bytes a row: full blocks.)
      int32_t produced = 0;
      std::vector<int32_t> seen;
      bool prepared = false;
      PumpRows(count, 8, threads, [&](uint8_t* row) { std::fill_n(row, 8, static_cast<uint8_t>(produced++)); },
               [&] { prepared = true; },
               [&](const uint8_t* row) {
                 EXPECT_TRUE(prepared);
                 seen.push_back(row[0] | (row[7] << 8));
               });
      EXPECT_TRUE(prepared);
      ASSERT_EQ(seen.size(), static_cast<size_t>(count)) << threads;
      for (int32_t y = 0; y < count; ++y) EXPECT_EQ(seen[static_cast<size_t>(y)] & 0xFF, y & 0xFF);
    }
  }
}

// The rows that the pump holds are the row buffers it hands to produce: counted by their addresses
// over a run that goes through every block, they are what PumpBytes reports to the memory budget.
TEST(PumpRows, VeryWideRowsTravelInSmallerBlocksAndPumpBytesIsWhatIsHeld) {
  struct Case {
    size_t rowBytes;
    size_t rowsHeld;  // with two threads; one thread holds one row
  } cases[] = {
      {8, 64},                        // four blocks of 16 rows
      {18000, 64},
      {kPumpBlockBytes / 3, 12},      // blocks of 3 rows
      {kPumpBlockBytes + 1, 4},       // a row a block: four rows ahead, not 64
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      std::set<const uint8_t*> rows;
      PumpRows(3 * kPumpBlocks * kPumpBlockRows, c.rowBytes, threads, [&](uint8_t* row) { rows.insert(row); },
               [] {}, [](const uint8_t*) {});
      const size_t held = threads == 1 ? 1 : c.rowsHeld;
      EXPECT_EQ(rows.size(), held) << c.rowBytes << " bytes a row, " << threads << " threads";
      EXPECT_EQ(PumpBytes(c.rowBytes, threads), rows.size() * c.rowBytes)
          << c.rowBytes << " bytes a row, " << threads << " threads";
    }
  }
}

TEST(PumpRows, AnErrorOnEitherSideStopsBothAndReachesTheCaller) {
  for (int threads : {1, 2}) {
    std::atomic<int32_t> produced{0};
    EXPECT_THROW(PumpRows(1000, 4, threads,
                          [&](uint8_t*) {
                            if (++produced == 300) throw std::runtime_error("damaged row");
                          },
                          [] {}, [](const uint8_t*) {}),
                 std::runtime_error);
    EXPECT_EQ(produced, 300);

    produced = 0;
    int32_t consumed = 0;
    EXPECT_THROW(PumpRows(100000, 4, threads, [&](uint8_t*) { ++produced; }, [] {},
                          [&](const uint8_t*) {
                            if (++consumed == 50) throw std::runtime_error("no memory");
                          }),
                 std::runtime_error);
    // The decoder stopped a few blocks ahead at most.
    EXPECT_LE(produced, 50 + (kPumpBlocks + 1) * kPumpBlockRows);

    // So does an error while preparing, before any row was consumed.
    produced = 0;
    EXPECT_THROW(PumpRows(100000, 4, threads, [&](uint8_t*) { ++produced; },
                          [] { throw std::runtime_error("over budget"); }, [](const uint8_t*) {}),
                 std::runtime_error);
    EXPECT_LE(produced, (kPumpBlocks + 1) * kPumpBlockRows);
  }
}

}  // namespace
}  // namespace pictrim
