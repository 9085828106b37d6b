// The Truevision TGA reader and writer.
#include "tga.h"

#include "reader_test_support.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

Bytes TgaHeader(int type, int width, int height, int bits, int descriptor, int mapFirst = 0,
                int mapLength = 0, int mapBits = 0) {
  Bytes b;
  b.U8(0).U8(mapLength ? 1 : 0).U8(type);
  b.U16LE(mapFirst).U16LE(mapLength).U8(mapBits);
  b.U16LE(0).U16LE(0).U16LE(width).U16LE(height).U8(bits).U8(descriptor);
  return b;
}

constexpr int kTopLeft = 0x20;

TEST(TargaReader, TrueColorRowsInEachOfTheFourOrigins) {
  // Four pixels in file order: red, green, blue, white.
  struct Case {
    int descriptor;
    std::vector<TColor> expected;  // as shown, rows from the top
  } cases[] = {
      {0x00, {kBlue, kWhite, kRed, kGreen}},   // bottom-left
      {0x10, {kWhite, kBlue, kGreen, kRed}},   // bottom-right
      {0x20, {kRed, kGreen, kBlue, kWhite}},   // top-left
      {0x30, {kGreen, kRed, kWhite, kBlue}},   // top-right
  };
  for (const Case& c : cases) {
    Bytes b = TgaHeader(2, 2, 2, 24, c.descriptor);
    b.U8s({0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255});
    TGraphic picture = TgaFormat.Read(b.data, "x.tga");
    ExpectPixels(picture.Image, 2, 2, c.expected, "descriptor " + std::to_string(c.descriptor));
    EXPECT_FALSE(picture.Transparent);
    EXPECT_TRUE(picture.Image.Palette.empty());
  }
}

TEST(TargaReader, RunLengthPacketsCrossRowEnds) {
  // 3 x 2 true colour: a run of four reds covers row 0 and the start of row 1, then a raw packet.
  Bytes b = TgaHeader(10, 3, 2, 24, kTopLeft);
  b.U8(0x80 | 3).U8s({0, 0, 255});
  b.U8(1).U8s({0, 255, 0, 255, 0, 0});
  ExpectPixels(TgaFormat.Read(b.data, "x.tga").Image, 3, 2,
               {kRed, kRed, kRed, kRed, kGreen, kBlue});

  // The same across the rows of a bottom-up gray picture (type 11).
  Bytes g = TgaHeader(11, 2, 2, 8, 0);
  g.U8(0x80 | 2).U8(10).U8(0).U8(200);
  TColor dark = RGBToColor(10, 10, 10), light = RGBToColor(200, 200, 200);
  ExpectPixels(TgaFormat.Read(g.data, "x.tga").Image, 2, 2, {dark, light, dark, dark});
}

TEST(TargaReader, AlphaIsCompositedOverWhiteWhenTheFileDeclaresIt) {
  // 32-bit pixels: opaque red, transparent green, half-covered blue.
  std::vector<uint32_t> pixels = {0, 0, 255, 255, 0, 255, 0, 0, 255, 0, 0, 128};
  TColor halfBlue = RGBToColor(127, 127, 255);
  struct Case {
    int descriptor;
    std::vector<TColor> expected;
  } cases[] = {
      {kTopLeft | 8, {kRed, kWhite, halfBlue}},
      // No alpha bits in the descriptor: the fourth byte is not alpha.
      {kTopLeft, {kRed, kGreen, kBlue}},
  };
  for (const Case& c : cases) {
    Bytes b = TgaHeader(2, 3, 1, 32, c.descriptor);
    for (uint32_t v : pixels) b.U8(v);
    TGraphic picture = TgaFormat.Read(b.data, "x.tga");
    ExpectPixels(picture.Image, 3, 1, c.expected);
    EXPECT_FALSE(picture.Transparent);
  }

  // An alpha channel that is zero everywhere is taken as unused, as old writers leave it.
  Bytes zero = TgaHeader(2, 2, 1, 32, kTopLeft | 8);
  zero.U8s({0, 0, 255, 0, 0, 255, 0, 0});
  ExpectPixels(TgaFormat.Read(zero.data, "x.tga").Image, 2, 1, {kRed, kGreen});
}

TEST(TargaReader, ExtensionAreaDecidesAboutAlpha) {
  // A half-covered, premultiplied gray (64 of 128) and an opaque red.
  auto file = [](int attributes) {
    Bytes b = TgaHeader(2, 2, 1, 32, kTopLeft | 8);
    b.U8s({64, 64, 64, 128, 0, 0, 255, 255});
    size_t extension = b.Size();
    b.U16LE(495).Fill(492).U8(attributes);
    b.U32LE(static_cast<uint32_t>(extension)).U32LE(0).Text("TRUEVISION-XFILE.").U8(0);
    return b.data;
  };
  TColor premultiplied = RGBToColor(191, 191, 191);  // 64 + (255 - 128)
  TColor straight = RGBToColor(159, 159, 159);       // 64 over white at 128
  ExpectPixels(TgaFormat.Read(file(4), "x.tga").Image, 2, 1, {premultiplied, kRed});
  ExpectPixels(TgaFormat.Read(file(3), "x.tga").Image, 2, 1, {straight, kRed});
  TColor asStored = RGBToColor(64, 64, 64);
  ExpectPixels(TgaFormat.Read(file(0), "x.tga").Image, 2, 1, {asStored, kRed});
}

TEST(TargaReader, FifteenAndSixteenBitColour) {
  // 5-5-5: red, green, blue, and white with its top (alpha) bit clear.
  std::vector<uint32_t> values = {0x7C00 | 0x8000, 0x03E0 | 0x8000, 0x001F | 0x8000, 0x7FFF};
  struct Case {
    int bits, descriptor;
    TColor last;
  } cases[] = {
      {15, kTopLeft, kWhite},
      {16, kTopLeft, kWhite},      // no alpha bit declared
      {16, kTopLeft | 1, kWhite},  // declared: the clear bit makes it transparent, over white
  };
  for (const Case& c : cases) {
    Bytes b = TgaHeader(2, 4, 1, c.bits, c.descriptor);
    for (uint32_t v : values) b.U16LE(v);
    ExpectPixels(TgaFormat.Read(b.data, "x.tga").Image, 4, 1, {kRed, kGreen, kBlue, c.last});
  }
  // With the alpha bit declared, a clear bit on a dark colour shows as white.
  Bytes b = TgaHeader(2, 2, 1, 16, kTopLeft | 1);
  b.U16LE(0x0000).U16LE(0x801F);
  ExpectPixels(TgaFormat.Read(b.data, "x.tga").Image, 2, 1, {kWhite, kBlue});
}

TEST(TargaReader, ColourMappedPicturesWithEachEntrySize) {
  // Map entries red, green, blue (the map starts at index 2); pixels 4, 2, 3.
  struct Case {
    int mapBits;
    std::vector<uint32_t> map;  // bytes
  } cases[] = {
      {24, {0, 0, 255, 0, 255, 0, 255, 0, 0}},
      {32, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}},
      {16, {0x00, 0x7C | 0x80, 0xE0, 0x03 | 0x80, 0x1F, 0x80}},
      {15, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}},
  };
  for (const Case& c : cases) {
    for (int type : {1, 9}) {
      Bytes b = TgaHeader(type, 3, 1, 8, kTopLeft, 2, 3, c.mapBits);
      for (uint32_t v : c.map) b.U8(v);
      if (type == 1)
        b.U8s({4, 2, 3});
      else
        b.U8(0x80).U8(4).U8(1).U8s({2, 3});  // a run of one, then a raw packet of two
      TGraphic picture = TgaFormat.Read(b.data, "x.tga");
      std::string what = "map bits " + std::to_string(c.mapBits) + " type " + std::to_string(type);
      ExpectPixels(picture.Image, 3, 1, {kBlue, kRed, kGreen}, what);
      TPalette expected = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
      EXPECT_EQ(picture.Image.Palette, expected) << what;
      EXPECT_FALSE(picture.Transparent);
    }
  }
}

TEST(TargaReader, GrayWithAlpha) {
  Bytes b = TgaHeader(3, 2, 1, 16, kTopLeft | 8);
  b.U8s({0, 255, 0, 0});  // opaque black, transparent black
  ExpectPixels(TgaFormat.Read(b.data, "x.tga").Image, 2, 1, {kBlack, kWhite});
}

TEST(TargaReader, FileWrittenByAnotherProgram) {
  // Run-length encoded, bottom-up, as ImageMagick writes it.
  ExpectPixels(TgaFormat.Read(ReadTestFile("tga/rle_bottom_up.tga"), "x.tga").Image, 4, 2,
               {kRed, kGreen, kBlue, kWhite, kBlack, RGBToColor(128, 64, 32),
                RGBToColor(0, 255, 255), RGBToColor(255, 255, 0)});
}

TEST(TargaReader, EmptyPictureIsNoError) {
  TGraphic picture = TgaFormat.Read(TgaHeader(2, 0, 5, 24, 0).data, "x.tga");
  EXPECT_TRUE(picture.Image.Empty());
}

TEST(TargaReader, DamagedFilesFailWithClearErrors) {
  Bytes rle = TgaHeader(10, 3, 2, 24, kTopLeft);
  rle.U8(0x80 | 3).U8s({0, 0, 255}).U8(1).U8s({0, 255, 0, 255, 0, 0});
  ExpectEveryTruncationInvalid(TgaFormat, rle.data);

  Bytes outside = TgaHeader(1, 1, 1, 8, kTopLeft, 0, 2, 24);
  outside.Fill(6).U8(2);
  ExpectInvalid(TgaFormat, outside.data, "Cannot load TGA image: pixel value 2 lies outside");

  ExpectInvalid(TgaFormat, TgaHeader(32, 1, 1, 8, 0).data, "image type 32 is not supported");
  ExpectInvalid(TgaFormat, TgaHeader(2, 1, 1, 8, 0).data, "8 bits per pixel do not fit");
  ExpectInvalid(TgaFormat, TgaHeader(1, 1, 1, 8, 0).data, "has no colour map");
  ExpectInvalid(TgaFormat, TgaHeader(2, 60000, 60000, 24, 0).data, "larger than");
}

// The writer of TGA copies: the fixed header and the per-row raw/run packets.

using namespace test;

// The packets of the pixel data as (run?, pixel count) pairs.
std::vector<std::pair<bool, int>> WrittenPackets(const std::vector<uint8_t>& file) {
  std::vector<std::pair<bool, int>> packets;
  for (size_t at = 18; at < file.size();) {
    bool run = file[at] & 0x80;
    int count = (file[at] & 0x7F) + 1;
    packets.emplace_back(run, count);
    at += 1 + 3 * static_cast<size_t>(run ? 1 : count);
  }
  return packets;
}

// Decodes the pixel data, checking that no packet crosses the end of a row.
TBitmap DecodeRowByRow(const std::vector<uint8_t>& file) {
  TBitmap bitmap;
  bitmap.SetSize(static_cast<int32_t>(U16LE(file, 12)), static_cast<int32_t>(U16LE(file, 14)));
  size_t at = 18;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* out = bitmap.ScanLine(y);
    int32_t left = bitmap.Width();
    while (left > 0) {
      bool run = file.at(at) & 0x80;
      int count = (file.at(at++) & 0x7F) + 1;
      EXPECT_LE(count, left) << "packet crosses row " << y;
      for (int i = 0; i < count; ++i, out += 3) {
        std::copy_n(file.begin() + static_cast<ptrdiff_t>(at), 3, out);
        if (!run) at += 3;
      }
      if (run) at += 3;
      left -= count;
    }
  }
  EXPECT_EQ(at, file.size());
  return bitmap;
}

TEST(TargaWriter, HeaderExactly) {
  std::vector<uint8_t> file = BitmapToTarga(GradientBitmap(300, 2));
  const std::vector<uint8_t> header(file.begin(), file.begin() + 18);
  EXPECT_EQ(header, (std::vector<uint8_t>{0, 0, 10, 0, 0, 0, 1, 24, 0, 0, 0, 0, 44, 1, 2, 0, 24, 0x20}));
}

TEST(TargaWriter, RowsPackedByTheRawRunRule) {
  const TColor a = 0x102030, b = 0x405060, c = 0x708090;
  struct Case {
    const char* name;
    std::vector<TColor> row;
    std::vector<std::pair<bool, int>> packets;
  } cases[] = {
      {"300 identical", std::vector<TColor>(300, a), {{true, 128}, {true, 128}, {true, 44}}},
      {"one pixel", {a}, {{false, 1}}},
      {"two equal", {a, a}, {{true, 2}}},
      {"raw before a run", {a, b, b, b, c}, {{false, 1}, {true, 3}, {false, 1}}},
      {"run then raw", {a, a, b, c}, {{true, 2}, {false, 2}}},
      {"alternating pairs", {a, a, b, b, a}, {{true, 2}, {true, 2}, {false, 1}}},
  };
  for (const Case& test : cases) {
    TBitmap bitmap = BitmapOf(static_cast<int32_t>(test.row.size()), 1,
                              [&test](int32_t x, int32_t) { return test.row[static_cast<size_t>(x)]; });
    std::vector<uint8_t> file = BitmapToTarga(bitmap);
    EXPECT_EQ(WrittenPackets(file), test.packets) << test.name;
  }

  // 200 pixels whose neighbours all differ: raw 128, raw 72.
  TBitmap different = BitmapOf(200, 1, [](int32_t x, int32_t) { return TColor(x * 3 + 1); });
  EXPECT_EQ(WrittenPackets(BitmapToTarga(different)),
            (std::vector<std::pair<bool, int>>{{false, 128}, {false, 72}}));
}

TEST(TargaWriter, DecodesToThePixelsRowByRow) {
  // Runs that reach the end of a row must stop there; noise mixes in raw packets.
  TBitmap bitmap = BitmapOf(150, 7, [](int32_t x, int32_t y) {
    if (y % 2 == 0) return TColor(x < 140 ? 0x00FF00 : 0x0000FF);
    return TColor((x * 2654435761u >> (y % 5)) & 0xFFFFFF);
  });
  bitmap.SetPixel(149, 6, 0x00FF00);
  std::vector<uint8_t> file = BitmapToTarga(bitmap);
  TBitmap decoded = DecodeRowByRow(file);
  TBitmap read = ReadTarga(file, "copy.tga").Image;
  for (int32_t y = 0; y < 7; ++y) {
    ASSERT_TRUE(std::equal(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Stride(), decoded.ScanLine(y)))
        << "row " << y;
    ASSERT_TRUE(std::equal(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Stride(), read.ScanLine(y)))
        << "row " << y << " as the reader reads it";
  }
}

TEST(TargaWriter, EmptyGivesNoBytesAndOversizeIsRefused) {
  EXPECT_TRUE(BitmapToTarga(TBitmap()).empty());
  EXPECT_EQ(BitmapToTarga(GradientBitmap(1, 1)).size(), 18u + 4);
  TBitmap wide;
  wide.SetSize(65536, 1);
  EXPECT_THROW(BitmapToTarga(wide), Exception);
}

}  // namespace
}  // namespace pictrim
