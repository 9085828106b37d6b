// The icon reader over hand-made icons.
#include <gtest/gtest.h>

#include <png.h>

#include "picture_fixtures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;

const TColor kRed = RGBToColor(255, 0, 0), kBlue = RGBToColor(0, 0, 255);

void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

// An icon image as a DIB: colour rows bottom-up in `color` (BGR or BGRA, each row padded), then
// the AND mask (1 bit per pixel, rows padded to 32 bits, bottom-up); every pixel the same colour
// unless `pixels` says otherwise.
Bytes IconDib(int32_t size, uint16_t bits, const Bytes& pixels, const Bytes& mask) {
  Bytes dib;
  Put32(dib, 40), Put32(dib, static_cast<uint32_t>(size)), Put32(dib, static_cast<uint32_t>(2 * size));
  Put16(dib, 1), Put16(dib, bits);
  for (int i = 0; i < 6; ++i) Put32(dib, 0);
  dib.insert(dib.end(), pixels.begin(), pixels.end());
  dib.insert(dib.end(), mask.begin(), mask.end());
  return dib;
}

// A square image of one colour and an empty mask.
Bytes PlainDib(int32_t size, uint16_t bits, TColor color) {
  const size_t bytes = bits / 8u, stride = (static_cast<size_t>(size) * bytes + 3) & ~size_t{3};
  Bytes pixels(stride * static_cast<size_t>(size), 0);
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) {
      uint8_t* p = &pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes];
      p[0] = BlueOf(color), p[1] = GreenOf(color), p[2] = RedOf(color);
      if (bytes == 4) p[3] = 0;
    }
  return IconDib(size, bits, pixels, Bytes(static_cast<size_t>(size) * ((static_cast<size_t>(size) + 31) / 32) * 4, 0));
}

struct Entry {
  uint8_t width, height;
  uint16_t bits;
  Bytes data;
};

Bytes Icon(const std::vector<Entry>& entries) {
  Bytes file;
  Put16(file, 0), Put16(file, 1), Put16(file, static_cast<uint32_t>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
  for (const Entry& e : entries) {
    file.insert(file.end(), {e.width, e.height, 0, 0});
    Put16(file, 1), Put16(file, e.bits);
    Put32(file, static_cast<uint32_t>(e.data.size())), Put32(file, offset);
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) file.insert(file.end(), e.data.begin(), e.data.end());
  return file;
}

TEST(IconReader, TakesTheLargestImageThenTheDeepest) {
  TBitmap bitmap = fixtures::LoadAs(
      Icon({{16, 16, 24, PlainDib(16, 24, kRed)}, {32, 32, 24, PlainDib(32, 24, kBlue)},
            {24, 24, 32, PlainDib(24, 32, kRed)}}),
      "app.ico");
  EXPECT_EQ(bitmap.Width(), 32);
  EXPECT_EQ(bitmap.Height(), 32);
  EXPECT_EQ(bitmap.Pixel(31, 31), kBlue);
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
  EXPECT_TRUE(bitmap.Palette.empty());

  // Equally large: the deeper one, whatever the directory says of the depths.
  bitmap = fixtures::LoadAs(Icon({{16, 16, 32, PlainDib(16, 24, kRed)}, {16, 16, 0, PlainDib(16, 32, kBlue)}}),
                            "app.ico");
  EXPECT_EQ(bitmap.Pixel(0, 0), kBlue);
}

TEST(IconReader, MaskedPixelsAreWhite) {
  // 2 x 2, 24 bits, rows bottom-up and padded to 8 bytes: red, red below; blue, blue on top.
  Bytes pixels = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};
  // AND mask rows bottom-up: bottom row masks its left pixel, top row its right one.
  Bytes mask = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
  TBitmap bitmap = fixtures::LoadAs(Icon({{2, 2, 24, IconDib(2, 24, pixels, mask)}}), "app.ico");
  EXPECT_EQ(bitmap.Pixel(0, 0), kBlue);
  EXPECT_EQ(bitmap.Pixel(1, 0), clWhite);
  EXPECT_EQ(bitmap.Pixel(0, 1), clWhite);
  EXPECT_EQ(bitmap.Pixel(1, 1), kRed);
  EXPECT_TRUE(bitmap.Transparent);

  // 32 bits with alpha: the alpha decides and the mask is not needed.
  Bytes alpha = {0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 0, 128, 255, 0, 0, 255};
  bitmap = fixtures::LoadAs(Icon({{2, 2, 32, IconDib(2, 32, alpha, {})}}), "app.ico");
  EXPECT_EQ(bitmap.Pixel(0, 1), kRed);
  EXPECT_EQ(bitmap.Pixel(1, 1), clWhite);
  EXPECT_EQ(bitmap.Pixel(0, 0), RGBToColor(127, 127, 255));
  EXPECT_EQ(bitmap.Pixel(1, 0), kBlue);
}

TEST(IconReader, PngImagesInsideIcons) {
  fixtures::PngLayout png;
  png.width = 2, png.height = 1, png.colorType = PNG_COLOR_TYPE_RGBA;
  png.rows = {255, 0, 0, 255, 0, 0, 255, 0};
  TBitmap bitmap = fixtures::LoadAs(Icon({{16, 16, 32, PlainDib(16, 32, kBlue)}, {0, 0, 32, EncodePng(png)}}),
                                    "app.ico");
  // Chosen by the size its own header gives (2 x 1), not the directory's 256 x 256.
  EXPECT_EQ(bitmap.Width(), 16);
  bitmap = fixtures::LoadAs(Icon({{1, 1, 32, PlainDib(1, 32, kBlue)}, {0, 0, 32, EncodePng(png)}}), "app.ico");
  ASSERT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Pixel(0, 0), kRed);
  EXPECT_EQ(bitmap.Pixel(1, 0), clWhite);
  EXPECT_TRUE(bitmap.Transparent);
}

TEST(IconReader, DamagedIconsRaiseInvalidGraphic) {
  Bytes good = Icon({{4, 4, 24, PlainDib(4, 24, kRed)}});
  Bytes pointingNowhere = good;
  pointingNowhere[18] = 0xFF;  // the image's offset
  Bytes notAnIcon = good;
  notAnIcon[2] = 3;
  Bytes cursor = good;
  cursor[2] = 2;
  Bytes cutMask = PlainDib(4, 24, kRed);
  cutMask.resize(cutMask.size() - 4);
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not an icon", notAnIcon, "Cannot load ICO image: the file is not an icon"},
      {"empty", Bytes{}, "Cannot load ICO image: the file is truncated"},
      {"no images", Icon({}), "Cannot load ICO image: the icon holds no image"},
      {"directory cut", Bytes(good.begin(), good.begin() + 12), "Cannot load ICO image: an offset points beyond the end of the file"},
      {"image beyond the end", pointingNowhere, "Cannot load ICO image: the file is truncated"},
      {"mask cut", Icon({{4, 4, 24, cutMask}}),
       "Cannot load ICO image: the file is truncated"},
      {"huge image", Icon({{0, 0, 24, IconDib(40000, 24, {}, {})}}),
       "Cannot load ICO image: 40000 x 40000 pixels is larger than the 268435456 pixels a picture may have"},
      {"broken PNG inside", Icon({{0, 0, 32, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                                   0, 0, 0, 2, 0, 0, 0, 1, 8, 6}}}),
       "Cannot load PNG image: the file is truncated"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixtures::LoadErrorOf(c.file, "app.ico"), std::string("EInvalidGraphic: ") + c.error) << c.name;

  // A cut file never falls back on a smaller image: the largest, last, is refused when rows of its
  // pixels are missing, and so is a file cut before it starts; one whose stated size runs past the
  // end of the file but whose pixels are all there loads.
  Bytes two = Icon({{2, 2, 24, PlainDib(2, 24, kRed)}, {4, 4, 24, PlainDib(4, 24, kBlue)}});
  const size_t largeSize = PlainDib(4, 24, kBlue).size();
  for (size_t cut : {size_t{20}, largeSize - 40, largeSize - 10, largeSize})
    EXPECT_EQ(fixtures::LoadErrorOf(Bytes(two.begin(), two.end() - static_cast<ptrdiff_t>(cut)), "app.ico"),
              "EInvalidGraphic: Cannot load ICO image: the file is truncated") << cut;
  Bytes overlong = two;
  overlong[6 + 16 + 8] += 10;  // the size of the last image
  TBitmap large = fixtures::LoadAs(overlong, "app.ico");
  ASSERT_EQ(large.Width(), 4);
  EXPECT_EQ(large.Pixel(3, 3), kBlue);
  EXPECT_EQ(fixtures::LoadAs(cursor, "app.ico").Pixel(0, 0), kRed);  // a cursor file reads the same way
}

}  // namespace
}  // namespace pictrim
