// The TIFF reader over files written by libtiff.
#include <gtest/gtest.h>

#include <tiffio.h>

#include "errors.h"
#include "loader.h"
#include "picture_fixtures.h"
#include "registry.h"
#include "tiff_format.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::EncodeTiff;
using fixtures::TiffPage;

TBitmap Load(const Bytes& file, const char* name = "scan.tif") { return fixtures::LoadAs(file, name); }

TEST(TiffReader, ColourTypesAndDepths) {
  struct Case {
    const char* name;
    TiffPage page;
    std::vector<TColor> expected;  // the pixels, rows from the top
  } cases[] = {
      {"RGB 8-bit", {2, 1, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, 0, 0, 0, {}, {255, 0, 0, 1, 2, 3}},
       {RGBToColor(255, 0, 0), RGBToColor(1, 2, 3)}},
      {"RGB 16-bit deflate",
       {1, 2, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, 0, 0, 0, {},
        {0xFF, 0xFF, 0, 0, 0x80, 0x80, 0, 0, 0, 0, 0xFF, 0xFF}},  // native (little-endian) samples
       {RGBToColor(255, 0, 128), RGBToColor(0, 0, 255)}},
      {"gray 8-bit LZW", {3, 1, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, 0, 0, 0, {}, {0, 100, 255}},
       {RGBToColor(0, 0, 0), RGBToColor(100, 100, 100), RGBToColor(255, 255, 255)}},
      {"bilevel, 0 is white", {3, 1, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 1, 0, 0, 0, {}, {0x40}},
       {clWhite, clBlack, clWhite}},
      {"CCITT group 4 fax", {3, 1, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, 0, 0, 0, {}, {0xA0}},
       {clBlack, clWhite, clBlack}},
      {"CCITT group 3 fax", {3, 1, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 1, 0, 0, 0, {}, {0x20}},
       {clWhite, clWhite, clBlack}},
      {"RGBA, unassociated alpha over white",
       {2, 1, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1, EXTRASAMPLE_UNASSALPHA, 0, 0, {},
        {255, 0, 0, 0, 0, 0, 255, 128}},
       {clWhite, RGBToColor(127, 127, 255)}},
      {"separated CMYK", {2, 1, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 1, 0, 0, 0, {},
        {0, 255, 255, 0, 0, 0, 0, 255}},
       {RGBToColor(255, 0, 0), clBlack}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap = Load(EncodeTiff({c.page}));
    ASSERT_EQ(bitmap.Width(), static_cast<int32_t>(c.page.width));
    ASSERT_EQ(bitmap.Height(), static_cast<int32_t>(c.page.height));
    for (size_t i = 0; i < c.expected.size(); ++i) {
      int32_t x = static_cast<int32_t>(i % c.page.width), y = static_cast<int32_t>(i / c.page.width);
      EXPECT_EQ(bitmap.Pixel(x, y), c.expected[i]) << x << "," << y;
    }
    EXPECT_TRUE(bitmap.Palette.empty());
    EXPECT_FALSE(bitmap.Transparent);
  }
}

TEST(TiffReader, PaletteKeepsItsColourMap) {
  TiffPage page{4, 1, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 1, 0, 0, 0, {}, {0x01, 0x2F}};
  page.colormap.assign(48, 0);
  page.colormap[1] = 0xFFFF;               // entry 1: red
  page.colormap[16 + 2] = 0xFFFF;          // entry 2: green
  page.colormap[32 + 15] = 0x8000;         // entry 15: mid blue
  TBitmap bitmap = Load(EncodeTiff({page}), "scan.fax");
  EXPECT_EQ(bitmap.Pixel(0, 0), clBlack);
  EXPECT_EQ(bitmap.Pixel(1, 0), RGBToColor(255, 0, 0));
  EXPECT_EQ(bitmap.Pixel(2, 0), RGBToColor(0, 255, 0));
  EXPECT_EQ(bitmap.Pixel(3, 0), RGBToColor(0, 0, 128));
  ASSERT_EQ(bitmap.Palette.size(), 16u);
  EXPECT_EQ(bitmap.Palette[1], (TPaletteEntry{255, 0, 0}));
  EXPECT_EQ(bitmap.Palette[15], (TPaletteEntry{0, 0, 128}));
}

// A gradient of rows, so that every row shows where it landed.
TiffPage RowGradient(uint32_t width, uint32_t height) {
  TiffPage page{width, height, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, 0, 0, 0, {}, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) page.rows.push_back(static_cast<uint8_t>(y + x));
  return page;
}

TEST(TiffReader, StripsAndTilesOfAnyCountLandInPlace) {
  for (uint32_t rowsPerStrip : {1u, 7u, 64u, 100u, 0u}) {
    TiffPage page = RowGradient(5, 150);
    page.rowsPerStrip = rowsPerStrip;
    TBitmap bitmap = Load(EncodeTiff({page}));
    for (int32_t y = 0; y < 150; ++y)
      ASSERT_EQ(bitmap.Pixel(4, y) & 0xFF, (y + 4) & 0xFF) << "rows per strip " << rowsPerStrip << ", row " << y;
  }
  TiffPage tiled = RowGradient(40, 150);
  tiled.tileSize = 16;
  TBitmap bitmap = Load(EncodeTiff({tiled}));
  for (int32_t y = 0; y < 150; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(bitmap.Pixel(x, y) & 0xFF, (x + y) & 0xFF) << x << "," << y;
}

TEST(TiffReader, TakesTheFirstPageAndHonoursItsOrientation) {
  TiffPage first{2, 1, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, ORIENTATION_RIGHTTOP, 0, 0, 0, {},
                 {255, 0, 0, 0, 0, 255}};
  TiffPage second{5, 5, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, 0, 0, 0, {}, Bytes(25, 0)};
  TBitmap bitmap = Load(EncodeTiff({first, second}));
  // Stored as one row, red then blue; orientation 6 turns it right: red on top.
  ASSERT_EQ(bitmap.Width(), 1);
  ASSERT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Pixel(0, 0), RGBToColor(255, 0, 0));
  EXPECT_EQ(bitmap.Pixel(0, 1), RGBToColor(0, 0, 255));

  first.orientation = ORIENTATION_BOTRIGHT;  // turned half round
  bitmap = Load(EncodeTiff({first}));
  ASSERT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Pixel(0, 0), RGBToColor(0, 0, 255));
}

// A little-endian TIFF of one 8-bit gray strip, with the size it declares.
Bytes HandMadeTiff(uint32_t width, uint32_t height) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    u16(tag), u16(type), u32(1);
    if (type == 3) {
      u16(value), u16(0);
    } else {
      u32(value);
    }
  };
  u16(7);
  entry(256, 4, width);
  entry(257, 4, height);
  entry(258, 3, 8);
  entry(262, 3, 1);
  entry(273, 4, 8 + 2 + 7 * 12 + 4);
  entry(278, 4, height);
  entry(279, 4, 4);
  u32(0);
  b.insert(b.end(), {1, 2, 3, 4});
  return b;
}

TEST(TiffReader, DamagedFilesRaiseInvalidGraphic) {
  Bytes good = EncodeTiff({RowGradient(5, 150)});
  Bytes truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
  Bytes strange = {'I', 'I', 43, 0, 8, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"not a TIFF", Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'},
       "Not a TIFF or MDI file, bad magic number 28526 (0x6f6e)"},
      {"empty", Bytes{}, "Cannot read TIFF header"},
      {"truncated strip", truncated, nullptr},
      {"too large", HandMadeTiff(100000, 5000),
       "100000 x 5000 pixels is larger than the 268435456 pixels a picture may have"},
      {"strip beyond the data", HandMadeTiff(4, 4), nullptr},
      {"BigTIFF without its header", strange, nullptr},
  };
  for (const Case& c : cases) {
    const std::string error = fixtures::LoadErrorOf(c.file, "scan.tif");
    if (c.message)
      EXPECT_EQ(error, std::string("EInvalidGraphic: Cannot load TIFF image: ") + c.message) << c.name;
    else
      EXPECT_TRUE(error.starts_with("EInvalidGraphic: Cannot load TIFF image: ")) << c.name << ": " << error;
  }
  EXPECT_EQ(Load(HandMadeTiff(2, 2)).Pixel(1, 1), RGBToColor(4, 4, 4));
}

TEST(TiffReader, ReadsAFileInMemoryForOtherReaders) {
  TGraphic picture = ReadTiff(EncodeTiff({RowGradient(3, 2)}));
  EXPECT_EQ(picture.Image.Width(), 3);
  EXPECT_FALSE(picture.Transparent);
}

}  // namespace
}  // namespace pictrim
