// The TIFF reader over files written by libtiff.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include <filesystem>
#include <functional>
#include <memory>

#include "errors.h"
#include "fileio.h"
#include "loader.h"
#include "picture_fixtures.h"
#include "registry.h"
#include "sizing_job.h"
#include "test_pictures.h"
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
      {"empty", Bytes{}, "the file is truncated"},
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

Bytes Noise(size_t count) {
  Bytes bytes(count);
  uint32_t state = 99;
  for (uint8_t& b : bytes) b = uint8_t((state = state * 1103515245 + 12345) >> 16);
  return bytes;
}

struct CompressionCase {
  const char* name;
  TiffPage page;
};

// Small pictures of noise in three strips (or four tiles) under each compression.
std::vector<CompressionCase> Compressions() {
  const Bytes rgb = Noise(24 * 24 * 3), bits = Noise(64 / 8 * 24);
  return {
      {"uncompressed", {24, 24, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, 0, 8, 0, {}, rgb}},
      {"LZW", {24, 24, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, 0, 8, 0, {}, rgb}},
      {"deflate", {24, 24, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, 0, 8, 0, {}, rgb}},
      {"PackBits", {24, 24, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1, 0, 8, 0, {}, rgb}},
      {"JPEG", {24, 24, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 1, 0, 8, 0, {}, rgb}},
      {"fax group 3", {64, 24, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 1, 0, 8, 0, {}, bits}},
      {"fax group 4", {64, 24, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, 0, 8, 0, {}, bits}},
      {"deflate tiles", {24, 24, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, 0, 0, 16, {}, rgb}},
  };
}

// A file cut anywhere is refused, whatever the compression. The directory comes first, as many
// writers put it, so that most cuts fall in the strips or tiles.
TEST(TiffReader, ATruncatedPictureIsRefused) {
  for (const CompressionCase& c : Compressions()) {
    SCOPED_TRACE(c.name);
    const Bytes file = fixtures::TiffDirectoryFirst(EncodeTiff({c.page}));
    const TBitmap whole = Load(file), original = Load(EncodeTiff({c.page}));
    for (int32_t y = 0; y < whole.Height(); ++y)
      ASSERT_EQ(std::memcmp(whole.ScanLine(y), original.ScanLine(y), whole.Stride()), 0) << "row " << y;
    for (size_t size = 0; size < file.size(); ++size) {
      const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
      ASSERT_EQ(fixtures::LoadErrorOf(cut, "scan.tif"), "EInvalidGraphic: Cannot load TIFF image: the file is truncated")
          << "cut to " << size << " of " << file.size() << " bytes";
    }
  }
}

// A complete file whose last strip holds fewer bytes than its rows need is refused, read whole or
// streamed; the group 4 fax decoder would fill the missing rows with white, and libjpeg inside
// libtiff with gray, and only warn.
TEST(TiffReader, AStripThatEndsBeforeItsRowsIsRefused) {
  for (const CompressionCase& c : Compressions()) {
    // Left as it is: the group 3 decoder reads the missing bits as zeros, which end the row as a
    // damaged one, and damaged rows are accepted.
    if (c.page.compression == COMPRESSION_CCITTFAX3) continue;
    SCOPED_TRACE(c.name);
    const Bytes file = fixtures::TiffDirectoryFirst(EncodeTiff({c.page}), 6);
    const std::string error = fixtures::LoadErrorOf(file, "scan.tif");
    EXPECT_TRUE(error.starts_with("EInvalidGraphic: Cannot load TIFF image: ")) << error;
    if (c.page.compression == COMPRESSION_CCITTFAX4 || c.page.compression == COMPRESSION_JPEG) {
      EXPECT_EQ(error, "EInvalidGraphic: Cannot load TIFF image: the file is truncated");
      EXPECT_EQ(fixtures::CopyOf(file, "scan.tif", 10, true, ".png"), error) << "streamed";
    }
  }
}

// A little-endian TIFF of gray with an alpha sample, deflated in one strip or one tile of the whole
// picture, whose header promises far more than its four bytes of data. (libtiff cuts a large
// uncompressed strip into small ones itself.)
Bytes HandMadeGrayAlphaTiff(uint32_t width, uint32_t height, uint16_t bits, bool tiled = false) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag), u16(type), u32(count);
    if (type == 3 && count == 1) u16(value), u16(0);
    else u32(value);
  };
  const uint32_t entries = tiled ? 11 : 10, data = 8 + 2 + entries * 12 + 4;
  u16(entries);
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 2, bits | uint32_t{bits} << 16);
  entry(259, 3, 1, COMPRESSION_ADOBE_DEFLATE);
  entry(262, 3, 1, PHOTOMETRIC_MINISBLACK);
  if (!tiled) entry(273, 4, 1, data);
  entry(277, 3, 1, 2);
  if (!tiled) {
    entry(278, 4, 1, height);
    entry(279, 4, 1, 4);
  } else {
    entry(322, 4, 1, width);
    entry(323, 4, 1, height);
    entry(324, 4, 1, data);
    entry(325, 4, 1, 4);
  }
  entry(338, 3, 1, EXTRASAMPLE_UNASSALPHA);
  u32(0);
  b.insert(b.end(), {1, 2, 3, 4});
  return b;
}

TEST(TiffReader, RefusesAPictureOverTheWorkingMemoryBudget) {
  // 16384 x 16384 pixels of two 16-bit samples in one tile of 1 GiB, which libtiff decodes whole,
  // plus the rows it converts.
  EXPECT_EQ(fixtures::LoadErrorOf(HandMadeGrayAlphaTiff(16384, 16384, 16, true), "scan.tif"),
            "EOutOfMemory: Cannot load TIFF image: decoding it needs more than the 1024 MiB of "
            "working memory a picture may use");
  // The same in one strip is read by scanline, a row at a time: decoding starts (and meets the
  // four bytes that are no deflate stream).
  EXPECT_EQ(fixtures::LoadErrorOf(HandMadeGrayAlphaTiff(16384, 16384, 16), "scan.tif"),
            "EInvalidGraphic: Cannot load TIFF image: Decoding error at scanline 0, incorrect header check");
}

// Rows are converted in parts no larger than the limit for packed pixels: a row of tiles taller than
// the limit in parts, which libtiff decodes again from its start; a strip taller than it by
// scanline.
TEST(TiffReader, RowsBeyondTheRasterLimitGoInPartsOrByScanline) {
  TiffPage oneStrip = RowGradient(5, 150);
  TiffPage tiles = RowGradient(40, 150);
  tiles.tileSize = 64;
  for (const TiffPage& page : {oneStrip, tiles}) {
    const Bytes file = EncodeTiff({page});
    const TGraphic whole = ReadTiff(file);
    for (uint64_t rows : {1u, 7u, 64u, 100u}) {
      SCOPED_TRACE(testing::Message() << page.width << " pixels wide, parts of " << rows << " rows");
      const TGraphic parts = ReadTiff(file, rows * 4 * page.width);
      ASSERT_EQ(parts.Image.Height(), 150);
      for (int32_t y = 0; y < 150; ++y)
        ASSERT_EQ(std::memcmp(parts.Image.ScanLine(y), whole.Image.ScanLine(y), whole.Image.Stride()), 0) << "row " << y;
    }
  }
}

// The copy of a picture whose rows stream through the job is the copy of the whole picture, byte
// for byte: strips of any height, tiles, every orientation (the rows come as stored), palettes,
// alpha, 16-bit samples, CMYK, L*a*b*, fax, JPEG inside, a colour profile.
TEST(TiffReader, RowsStreamedThroughTheSizingJobMakeTheCopyOfTheWholePicture) {
  const Bytes rgb = Noise(37 * 23 * 4 * 2);
  TiffPage palette{37, 23, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 1, 0, 5, 0, {}, Noise(19 * 23)};
  palette.colormap = std::vector<uint16_t>(48);
  for (size_t i = 0; i < palette.colormap.size(); ++i) palette.colormap[i] = uint16_t(i * 1361);
  struct Case {
    const char* name;
    TiffPage page;
    Bytes profile;
  } cases[] = {
      {"RGB, strips of 1 row", {37, 23, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, 0, 1, 0, {}, rgb}, {}},
      {"RGB, strips of 7 rows, a profile", {37, 23, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, 0, 7, 0, {}, rgb},
       fixtures::SrgbProfile()},
      {"RGB deflate, one strip", {37, 23, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, 0, 0, 0, {}, rgb}, {}},
      {"RGB deflate, tiles of 16", {37, 23, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, 0, 0, 16, {}, rgb}, {}},
      {"RGBA", {37, 23, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1, EXTRASAMPLE_UNASSALPHA, 4, 0, {}, rgb}, {}},
      {"RGB 16-bit", {37, 23, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, 0, 9, 0, {}, rgb}, {}},
      {"gray, tiles of 16", {37, 23, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, 0, 0, 16, {}, rgb}, {}},
      {"palette", palette, {}},
      {"CMYK", {37, 23, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 1, 0, 3, 0, {}, rgb}, {}},
      {"L*a*b*", {37, 23, 3, 8, PHOTOMETRIC_CIELAB, COMPRESSION_NONE, 1, 0, 5, 0, {}, rgb}, {}},
      {"JPEG", {37, 23, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 1, 0, 16, 0, {}, rgb}, {}},
      {"fax group 4", {64, 23, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, 0, 8, 0, {}, rgb}, {}},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (uint16_t orientation = 2; orientation <= 8; ++orientation) {
    TiffPage turned{37, 23, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, orientation, 0, 5, 0, {}, rgb};
    all.push_back({"turned", turned, {}});
  }
  TiffPage tiledAndTurned{37, 23, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, ORIENTATION_LEFTBOT, 0, 0, 16, {}, rgb};
  all.push_back({"tiles, turned", tiledAndTurned, {}});
  for (const Case& c : all) {
    SCOPED_TRACE(testing::Message() << c.name << ", orientation " << c.page.orientation);
    TiffPage page = c.page;
    page.rows.resize((size_t{page.width} * page.samples * page.bits + 7) / 8 * page.height);
    const Bytes file = EncodeTiff({page}, c.profile);
    const std::string whole = fixtures::CopyOf(file, "scan.tif", 10, false, ".png");
    ASSERT_TRUE(whole.starts_with("\x89PNG")) << whole;
    EXPECT_TRUE(fixtures::CopyOf(file, "scan.tif", 10, true, ".png") == whole);
  }
}

// A file cut short fails with the same error whether its rows stream or the picture is loaded
// whole.
TEST(TiffReader, StreamedRowsFailAsTheWholePictureDoes) {
  for (const CompressionCase& c : Compressions()) {
    SCOPED_TRACE(c.name);
    const Bytes file = fixtures::TiffDirectoryFirst(EncodeTiff({c.page}));
    for (size_t size = 8; size < file.size(); size += file.size() / 7) {
      SCOPED_TRACE(testing::Message() << "cut to " << size << " of " << file.size() << " bytes");
      const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
      EXPECT_EQ(fixtures::CopyOf(cut, "scan.tif", 10, false, ".png"), "EInvalidGraphic: Cannot load TIFF image: the file is truncated");
      EXPECT_EQ(fixtures::CopyOf(cut, "scan.tif", 10, true, ".png"), "EInvalidGraphic: Cannot load TIFF image: the file is truncated");
    }
  }
}

// A read that fails is the source's error, not a damaged picture, in the directory and in the
// strips; a picture whose strips would need more than the working memory of a decoder is refused
// before they are allocated.
TEST(TiffReader, StreamedRowsRaiseTheSourcesReadErrorAndKeepToTheBudget) {
  const Bytes file = fixtures::TiffDirectoryFirst(EncodeTiff({Compressions()[1].page}));
  for (size_t limit : {size_t{20}, file.size() - 10}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(fixtures::ErrorOf([&] {
                std::unique_ptr<ByteSource> source = std::make_unique<fixtures::FailingSource>(file, limit, "scan.tif");
                std::unique_ptr<PictureRows> rows = TiffFormat.OpenRows(source, "scan.tif");
                std::vector<uint8_t> row(3 * size_t(rows->Width));
                for (int32_t y = 0; y < rows->Height; ++y) rows->ReadRow(row.data());
              }),
              "EFOpenError: Cannot open file \"scan.tif\". Input/output error.");
  }

  // 2^31 - 1 columns of gray and alpha in one strip: far beyond the budget, yet only its size is
  // known when it opens.
  const Bytes wide = HandMadeGrayAlphaTiff(0x7FFFFFFF, 1, 8);
  std::unique_ptr<ByteSource> source = std::make_unique<MemorySource>(wide);
  std::unique_ptr<PictureRows> rows = TiffFormat.OpenRows(source, "scan.tif");
  EXPECT_EQ(rows->Width, 0x7FFFFFFF);
  EXPECT_EQ(fixtures::ErrorOf([&] { rows->ReadRow(nullptr); }),
            "EOutOfMemory: Cannot load TIFF image: decoding it needs more than the 1024 MiB of working "
            "memory a picture may use");
}

// CIE L*a*b* (D50) to sRGB by the textbook: XYZ, Bradford adaptation to D65, the sRGB matrix and
// curve; independent of the colour management the reader uses.
TColor LabToSrgb(double L, double a, double b) {
  const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  auto f = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
  const double x50 = 0.9642 * f(fx), y50 = f(fy), z50 = 0.8249 * f(fz);
  const double x = 0.9555766 * x50 - 0.0230393 * y50 + 0.0631636 * z50;
  const double y = -0.0282895 * x50 + 1.0099416 * y50 + 0.0210077 * z50;
  const double z = 0.0122982 * x50 - 0.0204830 * y50 + 1.3299098 * z50;
  const double linear[3] = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                            -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
                            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
  int c[3];
  for (int i = 0; i < 3; ++i) {
    const double v = std::clamp(linear[i], 0.0, 1.0);
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    c[i] = static_cast<int>(std::lround(255 * encoded));
  }
  return RGBToColor(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
}

TEST(TiffReader, CieLabIsConvertedToSrgbWithWhiteStayingWhite) {
  // L*, a*, b*: white, black, grays down to the darkest tones, the sRGB primaries and
  // secondaries as D50 L*a*b* has them, and a few colours between.
  const double colours[][3] = {
      {100, 0, 0},        {0, 0, 0},          {50, 0, 0},          {20, 0, 0},        {5, 0, 0},
      {1, 0, 0},          {54.29, 80.8, 69.9}, {87.82, -79.27, 80.99}, {29.57, 68.3, -112.03},
      {97.61, -15.75, 93.39}, {90.67, -50.67, -14.96}, {60.17, 93.55, -60.5}, {30, 20, -40},
      {70, -30, 25},      {10, 5, -5},
  };
  const int count = static_cast<int>(std::size(colours));
  for (const uint16_t bits : {uint16_t{8}, uint16_t{16}}) {
    SCOPED_TRACE(testing::Message() << bits << "-bit");
    TiffPage page{uint32_t(count), 1, 3, bits, PHOTOMETRIC_CIELAB, COMPRESSION_NONE, 1, 0, 0, 0, {}, {}};
    std::vector<TColor> expected;
    for (const auto& lab : colours) {
      if (bits == 8) {
        const int L = int(std::lround(lab[0] * 255 / 100)), a = int(std::lround(lab[1])), b = int(std::lround(lab[2]));
        page.rows.insert(page.rows.end(), {uint8_t(L), uint8_t(int8_t(a)), uint8_t(int8_t(b))});
        expected.push_back(LabToSrgb(L * 100.0 / 255, a, b));
      } else {
        const int L = int(std::lround(lab[0] * 65535 / 100)), a = int(std::lround(lab[1] * 256)),
                  b = int(std::lround(lab[2] * 256));
        for (int v : {L, a, b}) page.rows.insert(page.rows.end(), {uint8_t(v), uint8_t(uint16_t(v) >> 8)});
        expected.push_back(LabToSrgb(L * 100.0 / 65535, a / 256.0, b / 256.0));
      }
    }
    const TBitmap bitmap = Load(EncodeTiff({page}));
    EXPECT_EQ(bitmap.Pixel(0, 0), RGBToColor(255, 255, 255));
    EXPECT_EQ(bitmap.Pixel(1, 0), RGBToColor(0, 0, 0));
    for (int i = 0; i < count; ++i) {
      const TColor got = bitmap.Pixel(i, 0), want = expected[size_t(i)];
      for (int shift : {0, 8, 16})
        EXPECT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), 1)
            << "L*a*b* " << colours[i][0] << ", " << colours[i][1] << ", " << colours[i][2];
    }
  }
}

// libtiff's own conversion of the whole picture (TIFFReadRGBAImage), rows from the top, drawn over
// white as the reader draws packed pixels.
TBitmap LibtiffsConversion(const Bytes& file) {
  test::TempFolder folder;
  WriteWholeFile(folder.Path("scan.tif"), file);
  TIFF* tif = TIFFOpen(folder.Path("scan.tif").c_str(), "r");
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> raster(size_t{width} * height);
  EXPECT_EQ(TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
  TIFFClose(tif);
  return test::BitmapOf(int32_t(width), int32_t(height), [&](int32_t x, int32_t y) {
    const uint32_t p = raster[size_t(y) * width + size_t(x)], a = TIFFGetA(p);
    auto over = [a](uint32_t c) { return uint8_t(std::min<uint32_t>(255, c + 255 - a)); };
    return RGBToColor(over(TIFFGetR(p)), over(TIFFGetG(p)), over(TIFFGetB(p)));
  });
}

// Strips taller than the raster limit (here one row) are read by scanline and each row converted by
// libtiff's routine for its kind: the pixels are libtiff's own conversion of the whole picture, in
// strips of every height, one strip for the whole picture included.
TEST(TiffReader, RowsReadByScanlineAreLibtiffsConversion) {
  const Bytes noise = Noise(61 * 45 * 4 * 2);
  TiffPage palette{61, 45, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 1, 0, 0, 0, {}, noise};
  palette.colormap = std::vector<uint16_t>(48);
  for (size_t i = 0; i < palette.colormap.size(); ++i) palette.colormap[i] = uint16_t(i * 1361);
  TiffPage palette8 = palette;
  palette8.bits = 8;
  palette8.colormap = std::vector<uint16_t>(768);
  for (size_t i = 0; i < palette8.colormap.size(); ++i) palette8.colormap[i] = uint16_t(i * 977);
  struct Case {
    const char* name;
    TiffPage page;
  } cases[] = {
      {"RGB deflate", {61, 45, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, 0, 0, 0, {}, noise}},
      {"RGB uncompressed, strips of 5", {61, 45, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, 0, 5, 0, {}, noise}},
      {"RGB and an unspecified sample, LZW", {61, 45, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, EXTRASAMPLE_UNSPECIFIED, 7, 0, {}, noise}},
      {"RGBA unassociated, PackBits", {61, 45, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1, EXTRASAMPLE_UNASSALPHA, 16, 0, {}, noise}},
      {"RGBA associated, deflate", {61, 45, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, EXTRASAMPLE_ASSOCALPHA, 0, 0, {}, noise}},
      {"RGB 16-bit LZW", {61, 45, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, 0, 9, 0, {}, noise}},
      {"gray deflate", {61, 45, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 1, 0, 0, 0, {}, noise}},
      {"gray 16-bit PackBits", {61, 45, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 1, 0, 5, 0, {}, noise}},
      {"gray 4-bit, 0 is white, LZW", {61, 45, 1, 4, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 1, 0, 0, 0, {}, noise}},
      {"gray and alpha", {61, 45, 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 1, EXTRASAMPLE_UNASSALPHA, 0, 0, {}, noise}},
      {"palette of 4 bits", palette},
      {"palette of 8 bits", palette8},
      {"CMYK deflate", {61, 45, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_ADOBE_DEFLATE, 1, 0, 0, 0, {}, noise}},
      {"JPEG", {61, 45, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 1, 0, 16, 0, {}, noise}},
      {"fax group 3", {61, 45, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 1, 0, 0, 0, {}, noise}},
      {"fax group 4", {61, 45, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, 0, 0, 0, {}, noise}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffPage page = c.page;
    page.rows.resize((size_t{page.width} * page.samples * page.bits + 7) / 8 * page.height);
    const Bytes file = EncodeTiff({page});
    const TBitmap expected = LibtiffsConversion(file);
    const TBitmap bitmap = BitmapFromPicture(ReadTiff(file, 4 * uint64_t{page.width}));
    ASSERT_EQ(bitmap.Width(), expected.Width());
    ASSERT_EQ(bitmap.Height(), expected.Height());
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), expected.ScanLine(y), bitmap.Stride()), 0) << "row " << y;
  }
}

TEST(TiffReader, ReadsAFileInMemoryForOtherReaders) {
  TGraphic picture = ReadTiff(EncodeTiff({RowGradient(3, 2)}));
  EXPECT_EQ(picture.Image.Width(), 3);
  EXPECT_FALSE(picture.Transparent);
}

}  // namespace
}  // namespace pictrim
