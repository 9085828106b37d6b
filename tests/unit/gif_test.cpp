// The GIF reader over files written by giflib.
#include <gtest/gtest.h>

#include "picture_fixtures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::GifFrame;
using fixtures::GifLayout;

const TColor kRed = RGBToColor(255, 0, 0), kGreen = RGBToColor(0, 255, 0), kBlue = RGBToColor(0, 0, 255);
const std::vector<uint8_t> kColors = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};  // red green blue black

GifLayout OneImage(int width, int height, Bytes indices) {
  GifLayout layout;
  layout.width = width, layout.height = height, layout.globalColors = kColors;
  GifFrame frame;
  frame.width = width, frame.height = height, frame.indices = std::move(indices);
  layout.frames.push_back(frame);
  return layout;
}

TEST(GifReader, FirstImageWithItsPalette) {
  GifLayout layout = OneImage(3, 2, {0, 1, 2, 3, 2, 1});
  GifFrame second = layout.frames[0];
  second.indices.assign(6, 3);
  layout.frames.push_back(second);  // an animation: only the first image counts
  TBitmap bitmap = fixtures::LoadAs(EncodeGif(layout), "anim.gif");
  ASSERT_EQ(bitmap.Width(), 3);
  ASSERT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Pixel(0, 0), kRed);
  EXPECT_EQ(bitmap.Pixel(1, 0), kGreen);
  EXPECT_EQ(bitmap.Pixel(2, 0), kBlue);
  EXPECT_EQ(bitmap.Pixel(0, 1), clBlack);
  EXPECT_FALSE(bitmap.Transparent);
  ASSERT_EQ(bitmap.Palette.size(), 4u);
  EXPECT_EQ(bitmap.Palette[2], (TPaletteEntry{0, 0, 255}));
}

TEST(GifReader, TransparentIndexLocalTableInterlaceAndPlacement) {
  // A 4 x 3 screen with a 2 x 2 image at (1, 1) that has its own colours and a transparent index.
  GifLayout placed = OneImage(4, 3, {0, 1, 1, 0});
  GifFrame& frame = placed.frames[0];
  frame.left = 1, frame.top = 1, frame.width = 2, frame.height = 2;
  frame.localColors = {0, 0, 255, 9, 9, 9};
  frame.transparentIndex = 1;
  TBitmap bitmap = fixtures::LoadAs(EncodeGif(placed), "anim.gif");
  ASSERT_EQ(bitmap.Width(), 4);
  ASSERT_EQ(bitmap.Height(), 3);
  EXPECT_EQ(bitmap.Pixel(0, 0), clWhite);  // outside the image
  EXPECT_EQ(bitmap.Pixel(1, 1), kBlue);
  EXPECT_EQ(bitmap.Pixel(2, 1), clWhite);  // transparent
  EXPECT_EQ(bitmap.Pixel(2, 2), kBlue);
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
  ASSERT_EQ(bitmap.Palette.size(), 2u);  // the local table
  EXPECT_EQ(bitmap.Palette[1], (TPaletteEntry{9, 9, 9}));

  // An image reaching beyond a too small screen grows the picture.
  GifLayout beyond = OneImage(1, 1, {2, 2, 2, 2});
  beyond.frames[0].width = beyond.frames[0].height = 2;
  beyond.frames[0].left = 1;
  bitmap = fixtures::LoadAs(EncodeGif(beyond), "anim.gif");
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Pixel(2, 1), kBlue);

  Bytes rows;
  for (int y = 0; y < 19; ++y) rows.insert(rows.end(), {uint8_t(y % 4), uint8_t((y + 1) % 4)});
  GifLayout interlaced = OneImage(2, 19, rows);
  interlaced.frames[0].interlaced = true;
  bitmap = fixtures::LoadAs(EncodeGif(interlaced), "anim.gif");
  const TColor byIndex[] = {kRed, kGreen, kBlue, clBlack};
  for (int32_t y = 0; y < 19; ++y) {
    EXPECT_EQ(bitmap.Pixel(0, y), byIndex[y % 4]) << "row " << y;
    EXPECT_EQ(bitmap.Pixel(1, y), byIndex[(y + 1) % 4]) << "row " << y;
  }
}

TEST(GifReader, DamagedFilesRaiseInvalidGraphic) {
  Bytes good = EncodeGif(OneImage(40, 40, Bytes(1600, 1)));
  // giflib writes no image without colours: take its global table out by hand.
  Bytes noColors = EncodeGif(OneImage(2, 1, {0, 1}));
  ASSERT_EQ(noColors[10] & 0x87, 0x81);  // a global table of 4 entries
  noColors[10] &= 0x7F;
  noColors.erase(noColors.begin() + 13, noColors.begin() + 13 + 12);
  GifLayout noImage = OneImage(2, 1, {0, 1});
  noImage.frames.clear();
  Bytes huge = good;
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;  // a 65535 x 65535 screen
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Data is not in GIF format"},
      {"empty", Bytes{}, "the file is truncated"},
      {"cut in the pixels", Bytes(good.begin(), good.end() - 10), "the file is truncated"},
      {"no colour table", noColors, "the file has no colour table"},
      {"no image", EncodeGif(noImage), "the file holds no image"},
      {"too large", huge, "65535 x 65535 pixels is larger than the 268435456 pixels a picture may have"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixtures::LoadErrorOf(c.file, "anim.gif"), std::string("EInvalidGraphic: Cannot load GIF image: ") + c.error)
        << c.name;
}

}  // namespace
}  // namespace pictrim
