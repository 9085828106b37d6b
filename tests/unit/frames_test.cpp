// The border line, the rectangle painter, the frame band and the two frames.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "bitmapstuff.h"

namespace pictrim {
namespace {

constexpr TColor kBorder = 0x0000C0;   // dark red
constexpr TColor kBack = 0x00A000;     // green
constexpr TColor kPicture = 0x996633;  // a flat picture colour

using PixelRule = std::function<TColor(int32_t x, int32_t y)>;

// Every pixel of the bitmap against the rule; reports the first difference only.
::testing::AssertionResult PixelsFollow(const TBitmap& bitmap, const PixelRule& rule) {
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      if (bitmap.Pixel(x, y) != rule(x, y))
        return ::testing::AssertionFailure()
               << "pixel " << x << ", " << y << " is " << std::hex << bitmap.Pixel(x, y)
               << ", expected " << rule(x, y);
  return ::testing::AssertionSuccess();
}

bool InRing(const TBitmap& b, int32_t x, int32_t y) {
  return x == 0 || y == 0 || x == b.Width() - 1 || y == b.Height() - 1;
}

TBitmap Pattern(int32_t width, int32_t height) {
  TBitmap b = CreateWorkingBitmap(width, height, kNoColor);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      b.SetPixel(x, y, RGBToColor(static_cast<uint8_t>(x * 23 + 1), static_cast<uint8_t>(y * 41 + 2),
                                  static_cast<uint8_t>(x * y + 3)));
  return b;
}

TEST(DrawBorder, PaintsTheRingOnly) {
  struct Case {
    int32_t width, height, ringPixels;
  } cases[] = {{5, 4, 14}, {2, 7, 14}, {1, 1, 1}, {0, 0, 0}, {6, 0, 0}};
  for (const Case& c : cases) {
    TBitmap original = Pattern(c.width, c.height);
    TBitmap b = original.Clone();
    DrawBorder(&b, kBorder);
    EXPECT_TRUE(PixelsFollow(b, [&](int32_t x, int32_t y) {
      return InRing(b, x, y) ? kBorder : original.Pixel(x, y);
    })) << c.width << "x" << c.height;
    int32_t painted = 0;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) painted += b.Pixel(x, y) == kBorder;
    EXPECT_EQ(painted, c.ringPixels) << c.width << "x" << c.height;
  }
  DrawBorder(nullptr, kBorder);
}

TEST(PaintBitmapRectangle, PenRingBrushInteriorAndClearParts) {
  struct Case {
    const char* what;
    TColor brush, pen;
    PixelRule rule;  // on a 5 x 4 white bitmap
  } cases[] = {
      {"both", kBack, kBorder,
       [](int32_t x, int32_t y) { return x == 0 || y == 0 || x == 4 || y == 3 ? kBorder : kBack; }},
      {"clear brush", kNoColor, kBorder,
       [](int32_t x, int32_t y) { return x == 0 || y == 0 || x == 4 || y == 3 ? kBorder : clWhite; }},
      {"clear pen: last column and row left out", kBack, kNoColor,
       [](int32_t x, int32_t y) { return x < 4 && y < 3 ? kBack : clWhite; }},
      {"both clear", kNoColor, kNoColor, [](int32_t, int32_t) { return clWhite; }},
  };
  for (const Case& c : cases) {
    TBitmap b = CreateWorkingBitmap(5, 4, kNoColor);
    PaintBitmapRectangle(&b, c.brush, c.pen);
    EXPECT_TRUE(PixelsFollow(b, c.rule)) << c.what;
  }
  TBitmap empty;
  PaintBitmapRectangle(&empty, kBack, kBorder);
  PaintBitmapRectangle(nullptr, kBack, kBorder);
}

TEST(DrawFrameBand, BandWithinFrameSizeRingOnTop) {
  const TBitmap original = Pattern(7, 6);
  for (int32_t f : {2, 1, 0, -3, 100}) {
    TBitmap b = original.Clone();
    DrawFrameBand(&b, kBack, kBorder, f);
    EXPECT_TRUE(PixelsFollow(b, [&](int32_t x, int32_t y) {
      if (InRing(b, x, y)) return kBorder;
      if (x < f || y < f || x >= 7 - f || y >= 6 - f) return kBack;
      return original.Pixel(x, y);
    })) << "frame size " << f;
  }
}

// The plain frame's pixel rule: the picture where it lands, else the ring in the border colour,
// the band within F of an edge in the background colour, and white where nothing was drawn.
PixelRule PlainFrameRule(const TBitmap& framed, const TBitmap& picture, int32_t f) {
  return [&framed, &picture, f](int32_t x, int32_t y) {
    int32_t px = x - f, py = y - f;
    if (px >= 0 && py >= 0 && px < picture.Width() && py < picture.Height())
      return picture.Pixel(px, py);
    if (InRing(framed, x, y)) return kBorder;
    if (x < f || y < f || x >= framed.Width() - f || y >= framed.Height() - f) return kBack;
    return clWhite;
  };
}

TEST(AddPlainFrame, GrowsByTheFrameOrShiftsForNegativeSizes) {
  struct Case {
    int32_t width, height, frame;
    TRect expected;
  } cases[] = {
      {10, 6, 3, Rect(0, 0, 16, 12)},  // border ring, two background rows and columns, picture
      {10, 6, 1, Rect(0, 0, 12, 8)},   // only the ring around the picture
      {10, 6, 0, Rect(0, 0, 10, 6)},   // the picture covers everything
      {10, 6, -2, Rect(0, 0, 10, 6)},  // shifted up and left; white, then the ring, uncovered
      {10, 6, -20, Rect(0, 0, 10, 6)},
      {0, 0, 3, Rect(0, 0, 6, 6)},     // an empty picture still gets its frame
      {0, 0, 0, Rect(0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    TBitmap picture = Pattern(c.width, c.height);
    TBitmap b = picture.Clone();
    TBitmap* const same = &b;
    AddPlainFrame(same, kBack, kBorder, c.frame);
    EXPECT_EQ(BitmapBounds(b), c.expected) << "frame " << c.frame;
    EXPECT_TRUE(PixelsFollow(b, PlainFrameRule(b, picture, c.frame))) << "frame " << c.frame;
  }
  AddPlainFrame(nullptr, kBack, kBorder, 3);
}

TEST(AddPlainFrame, KeepsPaletteAndTransparencyAndLeavesKeyPixelsUnpainted) {
  // Transparent in automatic mode: the bottom-left pixel's colour is the key.
  TBitmap b = CreateWorkingBitmap(4, 3, kPicture);
  b.SetPixel(0, 2, clBlack);
  b.SetPixel(2, 1, clBlack);
  b.Palette = {{1, 2, 3}, {4, 5, 6}};
  b.Transparent = true;
  AddPlainFrame(&b, kBack, kBorder, 2);
  ASSERT_EQ(BitmapBounds(b), Rect(0, 0, 8, 7));
  EXPECT_EQ(b.Pixel(2, 4), clWhite);  // the key pixels show the white new bitmap
  EXPECT_EQ(b.Pixel(4, 3), clWhite);
  EXPECT_EQ(b.Pixel(3, 3), kPicture);
  EXPECT_EQ(b.Palette, (TPalette{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_TRUE(b.Transparent);
  EXPECT_EQ(b.TransparentMode(), tmFixed);
  EXPECT_EQ(b.StoredTransparentColor(), clBlack | kReportedColorFlag);
}

TEST(AddPlainFrame, AFrameTooLargeForAnyBitmapLeavesThePicture) {
  const TBitmap original = Pattern(10, 6);
  TBitmap b = original.Clone();
  EXPECT_THROW(AddPlainFrame(&b, kBack, kBorder, INT32_MAX / 2), EOutOfResources);
  EXPECT_TRUE(PixelsFollow(b, [&](int32_t x, int32_t y) { return original.Pixel(x, y); }));
}

TEST(AddPlainFrame, AnEmptyPictureWithAHugeSideGetsNoFrameOfGigabytes) {
  // 0 x 100,000,000 has no pixels; framed it would have a billion. Refused before allocating.
  TBitmap empty;
  empty.SetSize(0, 100000000);
  try {
    AddPlainFrame(&empty, kBack, kBorder, 5);
    ADD_FAILURE() << "framed";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), "A bitmap of 10 x 100000010 pixels is larger than the 268435456 pixels a picture may have");
  }
  EXPECT_EQ(empty.Height(), 100000000);
}

TEST(AddSquareFrame, RefitsAndCentresOnTheSquare) {
  struct Case {
    int32_t width, height, side, frame;
    TRect picture;  // where the refitted picture lands, clipped; empty when it vanishes
  } cases[] = {
      {100, 60, 100, 5, Rect(5, 23, 95, 77)},   // 90 x 54 at (5, 23)
      {100, 61, 100, 5, Rect(5, 22, 95, 77)},   // 90 x 55: the odd pixel goes below
      {60, 100, 100, 5, Rect(23, 5, 77, 95)},   // portrait: centred across
      {100, 60, 100, -5, Rect(0, 17, 100, 83)}, // 110 x 66 at (-5, 17) passes the edges
      {100, 60, 10, 5, Rect(0, 0, 0, 0)},       // refit size 0: no picture
      {100, 1, 100, 30, Rect(0, 0, 0, 0)},      // 40 x 0 vanishes
      {100, 1, 100, 10, Rect(10, 49, 90, 50)},  // 80 x 1 stays
      {100, 1, 10, 10, Rect(0, 0, 0, 0)},       // -10 x 0: empty, not an error
  };
  for (const Case& c : cases) {
    TBitmap b = CreateWorkingBitmap(c.width, c.height, kPicture);
    AddSquareFrame(&b, kBack, kBorder, c.side, c.frame);
    ASSERT_EQ(BitmapBounds(b), Rect(0, 0, c.side, c.side));
    const TRect& p = c.picture;
    EXPECT_TRUE(PixelsFollow(b, [&](int32_t x, int32_t y) {
      if (x >= p.Left && x < p.Right && y >= p.Top && y < p.Bottom) return kPicture;
      return InRing(b, x, y) ? kBorder : kBack;
    })) << c.width << "x" << c.height << " into " << c.side << ", frame " << c.frame;
  }
  AddSquareFrame(nullptr, kBack, kBorder, 100, 5);
}

TEST(AddSquareFrame, LongerSideAlreadyFittingIsCopiedEdgeToEdge) {
  TBitmap picture = Pattern(100, 60);
  TBitmap b = picture.Clone();
  AddSquareFrame(&b, kBack, kBorder, 100, 0);
  ASSERT_EQ(BitmapBounds(b), Rect(0, 0, 100, 100));
  EXPECT_TRUE(PixelsFollow(b, [&](int32_t x, int32_t y) {
    if (y >= 20 && y < 80) return picture.Pixel(x, y - 20);  // hides the ring at both sides
    return InRing(b, x, y) ? kBorder : kBack;
  }));
}

TEST(AddSquareFrame, DropsPaletteAndTransparency) {
  TBitmap b = CreateWorkingBitmap(40, 30, kPicture);
  b.Palette = {{1, 2, 3}};
  b.Transparent = true;  // key = the flat colour itself; resampling clears the flag first
  b.SetTransparentColor(kPicture);
  AddSquareFrame(&b, kBack, kBorder, 20, 2);
  EXPECT_TRUE(b.Palette.empty());
  EXPECT_FALSE(b.Transparent);
  EXPECT_EQ(b.TransparentMode(), tmAuto);
  EXPECT_EQ(b.StoredTransparentColor(), clDefault);
  EXPECT_EQ(b.Pixel(10, 10), kPicture);  // drawn opaque
}

TEST(AddSquareFrame, RefusedSizesLeaveThePictureUnchanged) {
  struct Case {
    int32_t side, frame;
    std::string message;
  } cases[] = {
      // refit to -10 x -6
      {10, 10, "A square frame of 10 pixels leaves no room for the picture on a side of 10 pixels"},
      {-5, 0, "A square frame cannot be made with a side of -5 pixels"},
      // a refit size beyond 32 bits
      {100, INT32_MAX, "A square frame of 2147483647 pixels leaves no room for the picture on a side of 100 pixels"},
      {20000, 0, "A bitmap of 20000 x 20000 pixels is larger than the 268435456 pixels a picture may have"},
  };
  const TBitmap original = Pattern(100, 60);
  for (const Case& c : cases) {
    TBitmap b = original.Clone();
    b.Palette = {{7, 8, 9}};
    b.Transparent = true;
    try {
      AddSquareFrame(&b, kBack, kBorder, c.side, c.frame);
      ADD_FAILURE() << c.side << ", " << c.frame << " was framed";
    } catch (const EOutOfResources& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_TRUE(PixelsFollow(b, [&](int32_t x, int32_t y) { return original.Pixel(x, y); }));
    EXPECT_EQ(b.Palette.size(), 1u);
    EXPECT_TRUE(b.Transparent);
  }
  TBitmap b = Pattern(10, 6);
  AddSquareFrame(&b, kBack, kBorder, 0, 0);
  EXPECT_TRUE(b.Empty());
}

}  // namespace
}  // namespace pictrim
