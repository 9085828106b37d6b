// The BMP reader over hand-made bitmaps, and the writer of BMP copies.
#include <gtest/gtest.h>

#include "bmp.h"
#include "picture_fixtures.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;

const TColor kRed = RGBToColor(255, 0, 0), kGreen = RGBToColor(0, 255, 0), kBlue = RGBToColor(0, 0, 255);

struct Bmp {
  uint32_t headerSize = 40;
  int32_t width = 0, height = 0;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> masks;  // after a 40-byte header, inside a longer one
  Bytes palette;                // the colour table as stored
  Bytes pixels;                 // as stored
  bool fileHeader = true;
  int64_t pixelOffset = -1;     // as the file header says; -1: where the pixels are
};

void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

Bytes Build(const Bmp& bmp) {
  Bytes dib;
  Put32(dib, bmp.headerSize);
  if (bmp.headerSize == 12) {
    Put16(dib, static_cast<uint32_t>(bmp.width)), Put16(dib, static_cast<uint32_t>(bmp.height));
    Put16(dib, 1), Put16(dib, bmp.bitCount);
  } else {
    Put32(dib, static_cast<uint32_t>(bmp.width)), Put32(dib, static_cast<uint32_t>(bmp.height));
    Put16(dib, 1), Put16(dib, bmp.bitCount);
    Put32(dib, bmp.compression), Put32(dib, static_cast<uint32_t>(bmp.pixels.size()));
    Put32(dib, 2835), Put32(dib, 2835), Put32(dib, bmp.colorsUsed), Put32(dib, 0);
    for (uint32_t mask : bmp.masks) Put32(dib, mask);
    if (bmp.headerSize > 40) dib.resize(bmp.headerSize, 0);
  }
  dib.insert(dib.end(), bmp.palette.begin(), bmp.palette.end());
  const uint32_t pixelOffset = static_cast<uint32_t>(14 + dib.size());
  dib.insert(dib.end(), bmp.pixels.begin(), bmp.pixels.end());
  if (!bmp.fileHeader) return dib;
  Bytes file = {'B', 'M'};
  Put32(file, static_cast<uint32_t>(14 + dib.size())), Put32(file, 0);
  Put32(file, bmp.pixelOffset < 0 ? pixelOffset : static_cast<uint32_t>(bmp.pixelOffset));
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// Red, green, blue, black as a colour table of 4-byte entries.
const Bytes kTable = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};

void ExpectPixels(const TBitmap& bitmap, int32_t width, const std::vector<TColor>& expected) {
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(static_cast<size_t>(bitmap.Height()) * static_cast<size_t>(width), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(width)), y = static_cast<int32_t>(i / static_cast<size_t>(width));
    EXPECT_EQ(bitmap.Pixel(x, y), expected[i]) << "pixel " << x << "," << y;
  }
}

TEST(BmpReader, DepthsHeadersAndRowOrders) {
  const TColor gray132 = RGBToColor(132, 132, 132);
  struct Case {
    const char* name;
    Bmp bmp;
    std::vector<TColor> expected;  // seen from the top
    size_t paletteSize;
  } cases[] = {
      {"1 bit, bottom-up", {40, 2, 2, 1, 0, 2, {}, Bytes(kTable.begin(), kTable.begin() + 8),
                            {0x80, 0, 0, 0, 0x40, 0, 0, 0}},
       {kRed, kGreen, kGreen, kRed}, 2},
      {"4 bits", {40, 3, 1, 4, 0, 4, {}, kTable, {0x12, 0x00, 0, 0}}, {kGreen, kBlue, kRed}, 4},
      {"8 bits, 3 colours used", {40, 2, 1, 8, 0, 3, {}, Bytes(kTable.begin(), kTable.begin() + 12), {2, 1, 0, 0}},
       {kBlue, kGreen}, 3},
      {"8 bits, top-down", {40, 1, -2, 8, 0, 4, {}, kTable, {0, 0, 0, 0, 1, 0, 0, 0}}, {kRed, kGreen}, 4},
      {"16 bits 5-5-5", {40, 4, 1, 16, 0, 0, {}, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x42}},
       {kRed, kGreen, kBlue, gray132}, 0},
      {"16 bits 5-6-5 bit fields", {40, 2, 1, 16, 3, 0, {0xF800, 0x07E0, 0x001F}, {}, {0x00, 0xF8, 0x10, 0x04}},
       {kRed, RGBToColor(0, 130, 132)}, 0},
      {"24 bits, last row without padding", {40, 1, 2, 24, 0, 0, {}, {}, {255, 0, 0, 0, 0, 0, 255}},
       {kRed, kBlue}, 0},
      {"32 bits, the fourth byte ignored", {40, 2, 1, 32, 0, 0, {}, {}, {0, 255, 0, 0, 0, 0, 255, 77}},
       {kGreen, kRed}, 0},
      {"32 bits, V5 with alpha", {124, 2, 1, 32, 3, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {},
                                  {255, 0, 0, 128, 0, 0, 255, 0}},
       {RGBToColor(127, 127, 255), clWhite}, 0},
      {"32 bits, V5 alpha all zero: opaque", {124, 1, 1, 32, 3, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {},
                                               {255, 0, 0, 0}},
       {kBlue}, 0},
      {"V4 header, 24 bits", {108, 1, 1, 24, 0, 0, {}, {}, {0, 255, 0, 0}}, {kGreen}, 0},
      {"core header, 8 bits", {12, 2, 1, 8, 0, 0, {}, Bytes{0, 0, 255, 0, 255, 0}, {1, 0, 0, 0}},
       {kGreen, kRed}, 256},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bmp.headerSize == 12 && c.bmp.bitCount == 8) c.bmp.palette.resize(3 * 256, 0);
    TBitmap bitmap = fixtures::LoadAs(Build(c.bmp), "picture.bmp");
    ExpectPixels(bitmap, c.bmp.width, c.expected);
    EXPECT_EQ(bitmap.Palette.size(), c.paletteSize);
    EXPECT_FALSE(bitmap.Transparent);
  }
}

TEST(BmpReader, PaletteIsKeptAndADibNeedsNoFileHeader) {
  Bmp bmp{40, 2, 1, 8, 0, 4, {}, kTable, {3, 2, 0, 0}};
  bmp.fileHeader = false;
  TBitmap bitmap = fixtures::LoadAs(Build(bmp), "picture.dib");
  ExpectPixels(bitmap, 2, {clBlack, kBlue});
  ASSERT_EQ(bitmap.Palette.size(), 4u);
  EXPECT_EQ(bitmap.Palette[0], (TPaletteEntry{255, 0, 0}));
  EXPECT_EQ(bitmap.Palette[2], (TPaletteEntry{0, 0, 255}));
}

TEST(BmpReader, RunLengthEncodedPictures) {
  // RLE8, 4 x 3. File rows from the bottom: two green, end of line; an absolute run of blue, red,
  // green (padded), end of line; a move two pixels right, one blue, end of picture.
  Bmp rle8{40, 4, 3, 8, 1, 4, {}, kTable,
           {2, 1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 2, 2, 0, 1, 2, 0, 1}};
  ExpectPixels(fixtures::LoadAs(Build(rle8), "picture.rle"), 4,
               {clWhite, clWhite, kBlue, clWhite,  //
                kBlue, kRed, kGreen, clWhite,      //
                kGreen, kGreen, clWhite, clWhite});
  // RLE4, 5 x 2: an encoded run alternating green and blue; an absolute run of three.
  Bmp rle4{40, 5, 2, 4, 2, 4, {}, kTable, {5, 0x12, 0, 0, 0, 3, 0x12, 0x30, 0, 1}};
  ExpectPixels(fixtures::LoadAs(Build(rle4), "picture.bmp"), 5,
               {kGreen, kBlue, clBlack, clWhite, clWhite,  //
                kGreen, kBlue, kGreen, kBlue, kGreen});
  // Moves and runs beyond the picture are clipped; a missing end marker ends the picture too.
  Bmp wild{40, 2, 2, 8, 1, 4, {}, kTable, {0, 2, 200, 0, 9, 1, 0, 2, 0, 200, 3, 2}};
  ExpectPixels(fixtures::LoadAs(Build(wild), "picture.bmp"), 2, {clWhite, clWhite, clWhite, clWhite});
}

TEST(BmpReader, PixelOffsetInsideTheColourTable) {
  // The file header points at the colour table that the picture needs: the pixels follow it.
  Bmp intoTable{40, 2, 1, 8, 0, 4, {}, kTable, {2, 1, 0, 0}};
  intoTable.pixelOffset = 14 + 40;
  ExpectPixels(fixtures::LoadAs(Build(intoTable), "picture.bmp"), 2, {kBlue, kGreen});
  intoTable.pixelOffset = 14 + 40 + 8;
  ExpectPixels(fixtures::LoadAs(Build(intoTable), "picture.bmp"), 2, {kBlue, kGreen});

  // An OS/2 1.x header cannot say how many colours it has: a table of two ends where the pixels
  // start.
  Bmp shortCore{12, 2, 1, 8, 0, 0, {}, Bytes{0, 0, 255, 0, 255, 0}, {1, 0, 0, 0}};
  TBitmap core = fixtures::LoadAs(Build(shortCore), "picture.bmp");
  ExpectPixels(core, 2, {kGreen, kRed});
  EXPECT_EQ(core.Palette.size(), 2u);

  // A 24-bit picture does not use its colour table, which may be shorter than the header says.
  Bmp unusedTable{40, 1, 1, 24, 0, 16, {}, {}, {0, 255, 0, 0}};
  ExpectPixels(fixtures::LoadAs(Build(unusedTable), "picture.bmp"), 1, {kGreen});
}

TEST(BmpReader, RunLengthDataMustReachThePicturesEnd) {
  // RLE8, 3 x 3, rows from the bottom: three green, line end; an absolute run of blue, red, green
  // (padded), line end; an absolute run of red, blue, green (padded), end of picture.
  const Bytes stream = {3, 1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 3, 0, 2, 1, 0, 0, 1};
  const std::vector<TColor> picture = {kRed, kBlue, kGreen, kBlue, kRed, kGreen, kGreen, kGreen, kGreen};
  struct Case {
    const char* name;
    size_t length;  // of the stream
    bool loads;
  } cases[] = {
      {"whole", 20, true},
      {"cut inside the end of picture", 19, true},
      {"without the end of picture", 18, true},
      {"without the last run's padding", 17, true},
      {"cut inside the last row's run", 16, false},
      {"cut before the last row", 12, false},
      {"cut inside the first row", 1, false},
      {"no records at all", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp bmp{40, 3, 3, 8, 1, 4, {}, kTable, Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(c.length))};
    if (c.loads)
      ExpectPixels(fixtures::LoadAs(Build(bmp), "picture.rle"), 3, picture);
    else
      EXPECT_EQ(fixtures::LoadErrorOf(Build(bmp), "picture.rle"), "EInvalidGraphic: Cannot load BMP image: the file is truncated");
  }

  // 120 bytes that declare 16384 x 16384 pixels in RLE4 and hold one run of them: refused before
  // the bitmap of 768 MB is made.
  Bytes table(64, 0);
  Bmp huge{40, 16384, 16384, 4, 2, 16, {}, table, {4, 0x12}};
  const Bytes file = Build(huge);
  ASSERT_EQ(file.size(), 120u);
  EXPECT_EQ(fixtures::LoadErrorOf(file, "picture.bmp"), "EInvalidGraphic: Cannot load BMP image: the file is truncated");
}

TEST(BmpReader, DamagedFilesRaiseInvalidGraphic) {
  Bmp good{40, 4, 4, 24, 0, 0, {}, {}, Bytes(48, 0)};
  Bytes truncated = Build(good);
  truncated.resize(truncated.size() - 13);
  Bmp oddHeader = good;
  oddHeader.headerSize = 41;
  Bmp oddDepth = good;
  oddDepth.bitCount = 7;
  Bmp jpeg = good;  // JPEG and PNG data leave the bit count 0
  jpeg.compression = 4;
  jpeg.bitCount = 0;
  Bmp png = jpeg;
  png.compression = 5;
  Bmp huge = good;
  huge.width = huge.height = 70000;
  Bmp negative = good;
  negative.width = -5;
  Bmp rleDepth = good;
  rleDepth.compression = 1;
  Bmp shortTable{40, 2, 1, 8, 0, 0, {}, Bytes(kTable), {}};  // 256 colours promised, 4 given
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not a bitmap", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0}, "the file is not a Windows bitmap"},
      {"empty", Bytes{}, "the file is not a Windows bitmap"},
      {"file header only", Bytes{'B', 'M', 0, 0}, "the file is truncated"},
      {"pixels cut", truncated, "the file is truncated"},
      {"unknown header", Build(oddHeader), "unknown header size 41"},
      {"7 bits", Build(oddDepth), "7 bits per pixel are not supported"},
      {"JPEG inside", Build(jpeg), "bitmaps holding JPEG data are not supported"},
      {"PNG inside", Build(png), "bitmaps holding PNG data are not supported"},
      {"too large", Build(huge), "70000 x 70000 pixels is larger than the 268435456 pixels a picture may have"},
      {"negative width", Build(negative), "invalid width -5"},
      {"RLE8 at 24 bits", Build(rleDepth), "RLE8 compression needs 8 bits per pixel"},
      {"colour table cut", Build(shortTable), "the file is truncated"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixtures::LoadErrorOf(c.file, "picture.bmp"), std::string("EInvalidGraphic: Cannot load BMP image: ") + c.error)
        << c.name;

  // A side of 0 is an empty picture, not an error.
  Bmp empty = good;
  empty.height = 0;
  empty.pixels.clear();
  TBitmap bitmap = fixtures::LoadAs(Build(empty), "picture.bmp");
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.Width(), 4);
}

// The writer of BMP copies: headers, bottom-up padded rows, the palette as a colour table.

using namespace test;

TEST(BmpWriter, HeadersAndBottomUpPaddedRows) {
  TBitmap bitmap = GradientBitmap(5, 3);  // 15 bytes a row, padded to 16
  std::vector<uint8_t> file = BitmapToBmp(bitmap);
  ASSERT_EQ(file.size(), 14u + 40 + 16 * 3);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(U32LE(file, 2), file.size());
  EXPECT_EQ(U32LE(file, 6), 0u);
  EXPECT_EQ(U32LE(file, 10), 54u);
  const uint32_t info[] = {40, 5, 3};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(U32LE(file, 14 + 4 * i), info[i]);
  EXPECT_EQ(U16LE(file, 26), 1u);
  EXPECT_EQ(U16LE(file, 28), 24u);
  EXPECT_EQ(U32LE(file, 30), 0u);       // no compression
  EXPECT_EQ(U32LE(file, 34), 48u);      // pixel data size
  for (size_t at : {38, 42, 46, 50}) EXPECT_EQ(U32LE(file, at), 0u) << at;

  for (int32_t row = 0; row < 3; ++row) {
    const size_t at = 54 + 16 * static_cast<size_t>(row);
    const uint8_t* expected = bitmap.ScanLine(2 - row);
    EXPECT_TRUE(std::equal(expected, expected + 15, file.begin() + static_cast<ptrdiff_t>(at))) << row;
    EXPECT_EQ(file[at + 15], 0) << row;
  }
}

TEST(BmpWriter, PaletteBecomesTheColourTable) {
  TBitmap bitmap = GradientBitmap(4, 1);  // rows need no padding
  bitmap.Palette = {{1, 2, 3}, {200, 100, 50}, {0, 0, 255}};
  std::vector<uint8_t> file = BitmapToBmp(bitmap);
  ASSERT_EQ(file.size(), 14u + 40 + 3 * 4 + 12);
  EXPECT_EQ(U32LE(file, 10), 66u);  // pixel offset counts the table
  EXPECT_EQ(U32LE(file, 46), 3u);   // colours used
  const std::vector<uint8_t> table(file.begin() + 54, file.begin() + 66);
  EXPECT_EQ(table, (std::vector<uint8_t>{3, 2, 1, 0, 50, 100, 200, 0, 255, 0, 0, 0}));
  EXPECT_TRUE(std::equal(bitmap.ScanLine(0), bitmap.ScanLine(0) + 12, file.begin() + 66));

  // The reader takes the pixels back past the colour table.
  TGraphic read = ReadBmp(file);
  EXPECT_TRUE(std::equal(bitmap.ScanLine(0), bitmap.ScanLine(0) + 12, read.Image.ScanLine(0)));
}

TEST(BmpWriter, EmptyBitmapGivesNoBytes) {
  EXPECT_TRUE(BitmapToBmp(TBitmap()).empty());
}

}  // namespace
}  // namespace pictrim
