// Working bitmaps, MulDiv and size fitting.
#include <gtest/gtest.h>

#include "bitmapstuff.h"

namespace pictrim {
namespace {

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFlagsFailures) {
  struct Case {
    int32_t a, b, c, expected;
  } cases[] = {
      {5, 1, 2, 3},      {-5, 1, 2, -3},   {5, -1, 2, -3},  {-5, -1, 2, 3},
      {5, 1, -2, -3},    {2, 1, 4, 1},     {666, 1, 10, 67}, {664, 1, 10, 66},
      {7, 3, 0, -1},     {0, 100, 0, -1},  {INT32_MAX, 2, 1, -1},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},  // exact 64-bit product
      {INT32_MIN, 1, 1, INT32_MIN},  {INT32_MIN, -1, 1, -1},  // 2^31 does not fit
      {INT32_MIN, 1, -1, -1},        {1, 1, 3, 0},   {2, 1, 3, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(FitRect, ModesAndTheirEdges) {
  struct Case {
    int32_t w, h;
    int mode;
    int32_t size;
    TRect expected;
  } cases[] = {
      {400, 300, FitLongerSide, 200, Rect(0, 0, 200, 150)},
      {300, 400, FitLongerSide, 200, Rect(0, 0, 150, 200)},
      {250, 250, FitLongerSide, 100, Rect(0, 0, 100, 100)},
      {4, 2, FitLongerSide, 1, Rect(0, 0, 1, 1)},
      {333, 500, FitLongerSide, 100, Rect(0, 0, 67, 100)},
      {640, 480, FitPercent, 50, Rect(0, 0, 320, 240)},
      {101, 101, FitPercent, 33, Rect(0, 0, 33, 33)},
      {0, 0, FitLongerSide, 100, Rect(0, 0, 100, -1)},
      {0, 50, FitLongerSide, 100, Rect(0, 0, 0, 100)},
      {50, 0, FitLongerSide, 100, Rect(0, 0, 100, 0)},
      {0, 10, FitWidth, 100, Rect(0, 0, 100, -1)},
      {10, 0, FitHeight, 100, Rect(0, 0, -1, 100)},
      {200, 100, FitWidth, 50, Rect(0, 0, 50, 25)},
      {200, 100, FitHeight, 50, Rect(0, 0, 100, 50)},
      {200, 100, FitLongerSide, 0, Rect(0, 0, 0, 0)},
      {200, 100, FitLongerSide, -10, Rect(0, 0, -10, -5)},
      {10, 5, FitLongerSide, 1000, Rect(0, 0, 1000, 500)},  // enlarges; callers decide
  };
  for (const Case& c : cases) {
    TBitmap b;
    b.SetSize(c.w, c.h);
    EXPECT_EQ(FitRect(b, c.mode, c.size), c.expected) << c.w << "x" << c.h << " mode " << c.mode;
  }
  TBitmap b = CreateWorkingBitmap(10, 10, kNoColor);
  EXPECT_EQ(FitRect(b, 4, 5, Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));  // unknown mode: unchanged
}

TEST(CreateWorkingBitmap, WhiteFilledOrEmpty) {
  TBitmap white = CreateWorkingBitmap(3, 2, kNoColor);
  ASSERT_EQ(white.Width(), 3);
  ASSERT_EQ(white.Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(white.Pixel(x, y), clWhite);

  TBitmap red = CreateWorkingBitmap(3, 2, 0x0000FF);
  const uint8_t* p = red.ScanLine(1) + 2 * 3;
  EXPECT_EQ(p[0], 0);  // blue
  EXPECT_EQ(p[1], 0);  // green
  EXPECT_EQ(p[2], 255);  // red

  EXPECT_TRUE(CreateWorkingBitmap(0, 5, 0x123456).Empty());
  EXPECT_TRUE(CreateWorkingBitmap(-4, 0, kNoColor).Empty());
  EXPECT_TRUE(CreateWorkingBitmapForRect(Rect(5, 5, 5, 9), kNoColor).Empty());
  EXPECT_EQ(BitmapBounds(CreateWorkingBitmapForRect(Rect(-2, -3, 4, 5), kNoColor)),
            Rect(0, 0, 6, 8));
}

TEST(CreateWorkingBitmap, PhotoSizedBitmapsBehaveLikeSmallOnes) {
  // 9 MB: the storage that is offered for huge pages; its last byte is white, a clone equal.
  TBitmap big = CreateWorkingBitmap(2000, 1500, kNoColor);
  EXPECT_EQ(big.Pixel(1999, 1499), clWhite);
  big.SetPixel(1999, 1499, 0x123456);
  TBitmap copy = big.Clone();
  EXPECT_EQ(copy.Pixel(1999, 1499), 0x123456);
  EXPECT_EQ(copy.Pixel(0, 0), clWhite);
}

#ifdef _WIN32
// The Windows build keeps a large picture's storage for the next picture of the thread: a like
// size takes it over (painted white as asked), a far smaller or a larger one does not.
TEST(CreateWorkingBitmap, NextLargePictureOfTheThreadTakesOverTheStorage) {
  const uint8_t* storage = nullptr;
  {
    TBitmap first = CreateWorkingBitmap(2000, 1500, 0x123456);
    storage = first.ScanLine(0);
  }
  TBitmap second = CreateWorkingBitmap(1900, 1500, kNoColor);
  EXPECT_EQ(second.ScanLine(0), storage);
  EXPECT_EQ(second.Pixel(0, 0), clWhite);
  EXPECT_EQ(second.Pixel(1899, 1499), clWhite);
  TBitmap third = CreateWorkingBitmap(2000, 1500, kNoColor);  // nothing kept while second lives
  EXPECT_NE(third.ScanLine(0), storage);
  EXPECT_EQ(third.Pixel(1999, 1499), clWhite);
}
#endif

TEST(CreateWorkingBitmap, NegativeSideWithNonZeroOtherIsRefused) {
  for (auto [w, h] : {std::pair{-1, 5}, {5, -1}, {-3, -3}}) {
    try {
      CreateWorkingBitmap(w, h, kNoColor);
      ADD_FAILURE() << w << "x" << h << " was accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EOutOfResources");
      EXPECT_EQ(e.Message(), "Out of system resources");
    }
  }
}

TEST(Bitmap, TheLimitCountsEverySideAZeroSideAsOne) {
  struct Case {
    int64_t width, height;
    bool accepted;
  } cases[] = {
      {16384, 16384, true},   {16385, 16384, false}, {1, 1 << 28, true},  {0, 1 << 28, true},
      {0, (1 << 28) + 1, false}, {(1 << 28) + 1, 0, false}, {0, 0, true}, {1 << 20, 1 << 20, false},
      {-5, 1 << 30, true},  // negative sides are SetSize's to refuse
  };
  for (const Case& c : cases) {
    try {
      kPictureLimits.CheckBitmap(c.width, c.height);
      EXPECT_TRUE(c.accepted) << c.width << " x " << c.height;
    } catch (const EOutOfResources& e) {
      EXPECT_FALSE(c.accepted) << c.width << " x " << c.height;
      EXPECT_EQ(e.Message(), FormatText("A bitmap of %lld x %lld pixels is larger than the 268435456 pixels a "
                                        "picture may have",
                                        static_cast<long long>(c.width), static_cast<long long>(c.height)));
    }
  }
  // Allocation refuses a bitmap beyond the limit (about 3 GB) before it takes any memory; an empty
  // one of any size has nothing to allocate.
  TBitmap b;
  EXPECT_THROW(b.SetSize(10, 100000010), EOutOfResources);
  b.SetSize(0, 2000000000);
  EXPECT_TRUE(b.Empty());
}

TEST(Bitmap, SystemColorsPaintTheirRgbValue) {
  TBitmap b = CreateWorkingBitmap(1, 1, static_cast<TColor>(0x8000000F));  // button face
  EXPECT_EQ(b.Pixel(0, 0), RGBToColor(240, 240, 240));
}

TEST(Transparency, ReportedColourFollowsModeAndBottomLeftPixel) {
  TBitmap b = CreateWorkingBitmap(2, 2, kNoColor);
  b.SetPixel(0, 1, 0x123456);  // bottom-left
  EXPECT_EQ(b.TransparentMode(), tmAuto);
  EXPECT_EQ(b.StoredTransparentColor(), clDefault);
  EXPECT_EQ(b.TransparentColor(), 0x123456 | kReportedColorFlag);

  b.SetTransparentMode(tmFixed);  // fixes what it reports now
  b.SetPixel(0, 1, 0x000000);
  EXPECT_EQ(b.TransparentColor(), 0x123456 | kReportedColorFlag);

  b.SetTransparentMode(tmAuto);
  EXPECT_EQ(b.StoredTransparentColor(), clDefault);
  EXPECT_EQ(b.TransparentColor(), 0x000000 | kReportedColorFlag);

  b.SetTransparentColor(0x00FF00);
  EXPECT_EQ(b.TransparentMode(), tmFixed);
  b.SetTransparentColor(clDefault);
  EXPECT_EQ(b.TransparentMode(), tmAuto);
}

TEST(CopyPaletteAndTransparency, TargetEndsFixedWithTheSourcesReportedColour) {
  TBitmap source = CreateWorkingBitmap(2, 2, 0x0000FF);
  source.Palette = {{1, 2, 3}, {4, 5, 6}};
  source.Transparent = true;
  TBitmap target = CreateWorkingBitmap(4, 4, kNoColor);
  CopyPaletteAndTransparency(source, target);
  EXPECT_EQ(target.Palette, source.Palette);
  EXPECT_TRUE(target.Transparent);
  EXPECT_EQ(target.TransparentMode(), tmFixed);
  EXPECT_EQ(target.StoredTransparentColor(), 0x0000FF | kReportedColorFlag);

  // The target already holds exactly that colour: nothing changes, mode included.
  TBitmap same = CreateWorkingBitmap(1, 1, kNoColor);
  TBitmap fixed = CreateWorkingBitmap(1, 1, kNoColor);
  fixed.SetTransparentColor(0x0000FF | kReportedColorFlag);
  source.SetTransparentColor(0x0000FF | kReportedColorFlag);
  CopyPaletteAndTransparency(source, fixed);
  EXPECT_EQ(fixed.TransparentMode(), tmFixed);
  (void)same;
}

TEST(ReplaceInPlace, MovesStorageWithoutCopying) {
  TBitmap bitmap = CreateWorkingBitmap(2, 2, kNoColor);
  bitmap.Transparent = true;
  TBitmap& reference = bitmap;
  TBitmap replacement = CreateWorkingBitmap(5, 3, 0x00FF00);
  replacement.Palette = {{9, 9, 9}};
  const uint8_t* storage = replacement.ScanLine(0);
  ReplaceInPlace(bitmap, replacement);
  EXPECT_EQ(&reference, &bitmap);
  EXPECT_EQ(reference.Width(), 5);
  EXPECT_EQ(reference.Height(), 3);
  EXPECT_EQ(reference.ScanLine(0), storage);  // the same pixels, not a copy
  EXPECT_EQ(reference.Palette.size(), 1u);
  EXPECT_FALSE(reference.Transparent);  // the replacement's settings
  EXPECT_TRUE(replacement.Empty());
}

TEST(DrawBitmap, ClipsAndSkipsTheTransparentColour) {
  TBitmap target = CreateWorkingBitmap(4, 4, 0x000000);
  TBitmap picture = CreateWorkingBitmap(3, 3, 0x0000FF);
  picture.SetPixel(1, 1, 0x00FF00);
  DrawBitmap(target, 2, -1, picture);
  EXPECT_EQ(target.Pixel(1, 0), 0x000000);
  EXPECT_EQ(target.Pixel(2, 0), 0x0000FF);  // picture row 1 lands on row 0
  EXPECT_EQ(target.Pixel(3, 0), 0x00FF00);
  EXPECT_EQ(target.Pixel(3, 1), 0x0000FF);
  EXPECT_EQ(target.Pixel(2, 2), 0x000000);

  picture.Transparent = true;
  picture.SetTransparentColor(0x0000FF);
  TBitmap keyed = CreateWorkingBitmap(3, 3, 0x000000);
  DrawBitmap(keyed, 0, 0, picture);
  EXPECT_EQ(keyed.Pixel(0, 0), 0x000000);
  EXPECT_EQ(keyed.Pixel(1, 1), 0x00FF00);
}

}  // namespace
}  // namespace pictrim
