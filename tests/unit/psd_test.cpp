// The Photoshop (PSD) reader: the merged image in each colour mode.
#include "psd.h"

#include "reader_test_support.h"

namespace pictrim {
namespace {

Bytes Psd(int channels, int width, int height, int depth, int mode,
          const std::vector<uint8_t>& modeData = {}, const std::vector<uint8_t>& resources = {},
          int version = 1, const std::vector<uint8_t>& layersAndMasks = {}) {
  Bytes b;
  b.Text("8BPS").U16BE(version).Fill(6).U16BE(channels).U32BE(height).U32BE(width);
  b.U16BE(depth).U16BE(mode);
  b.U32BE(static_cast<uint32_t>(modeData.size())).Append(modeData);
  b.U32BE(static_cast<uint32_t>(resources.size())).Append(resources);
  b.U32BE(static_cast<uint32_t>(layersAndMasks.size())).Append(layersAndMasks);
  return b;
}

const std::vector<TColor> kFixtureColors = {
    kRed,   kGreen, kBlue, kWhite, kBlack, RGBToColor(128, 64, 32), RGBToColor(0, 255, 255),
    RGBToColor(255, 255, 0)};

TEST(PSDReader, FilesWrittenByAnotherProgram) {
  ExpectPixels(PsdFormat.Read(ReadTestFile("psd/rgb_packbits.psd"), "x.psd").Image, 4, 2,
               kFixtureColors, "RGB, PackBits");
  ExpectPixels(PsdFormat.Read(ReadTestFile("psd/rgb_16bit.psd"), "x.psd").Image, 4, 2,
               kFixtureColors, "RGB, 16 bits");
  ExpectPixelsNear(PsdFormat.Read(ReadTestFile("psd/cmyk.psd"), "x.psd").Image, 4, 2,
                   kFixtureColors, 1, "CMYK");
  std::vector<TColor> grays;
  for (uint8_t v : std::initializer_list<uint8_t>{54, 182, 18, 255, 0, 75, 201, 237})
    grays.push_back(RGBToColor(v, v, v));
  ExpectPixels(PsdFormat.Read(ReadTestFile("psd/gray.psd"), "x.psd").Image, 4, 2, grays, "gray");
}

TEST(PSDReader, MergedTransparencyIsDrawnOverWhite) {
  // Red, red, blue at alpha 255, 0, 128: a raw fourth plane after red, green and blue.
  const std::vector<uint32_t> planes = {255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 128};
  const std::vector<TColor> overWhite = {kRed, kWhite, RGBToColor(127, 127, 255)};
  const std::vector<TColor> ignored = {kRed, kRed, kBlue};
  Bytes names;  // image resource 1006: the names of further channels (saved selections)
  names.Text("8BIM").U16BE(1006).U8(0).U8(0).U32BE(8).U8(7).Text("Alpha 1");
  struct Case {
    const char* name;
    std::vector<uint8_t> resources, layersAndMasks;
    const std::vector<TColor>& expected;
  } cases[] = {
      {"no layers: the further channel is the transparency", {}, {}, overWhite},
      {"a negative layer count says so", {}, Bytes().U32BE(2).U16BE(0xFFFF).data, overWhite},
      {"a positive layer count: a channel of its own", {}, Bytes().U32BE(2).U16BE(1).data, ignored},
      {"a named channel: a saved selection", names.data, {}, ignored},
  };
  for (const Case& c : cases) {
    Bytes b = Psd(4, 3, 1, 8, 3, {}, c.resources, 1, c.layersAndMasks);
    b.U16BE(0);
    for (uint32_t v : planes) b.U8(v);
    TGraphic picture = PsdFormat.Read(b.data, "x.psd");
    ExpectPixels(picture.Image, 3, 1, c.expected, c.name);
    EXPECT_FALSE(picture.Transparent);
  }

  // Colours already flattened over white, as Photoshop stores them, stay as they are.
  Bytes flattened = Psd(4, 3, 1, 8, 3);
  flattened.U16BE(0).U8s({255, 255, 127, 0, 255, 127, 0, 255, 255, 255, 0, 128});
  ExpectPixels(PsdFormat.Read(flattened.data, "x.psd").Image, 3, 1, overWhite, "flattened");

  // Gray with transparency, PackBits, 16 bits: black at half alpha, then opaque black.
  Bytes gray = Psd(2, 2, 1, 16, 1);
  gray.U16BE(1).U16BE(2).U16BE(5).U8s({0xFD, 0}).U8s({3, 0x80, 0x80, 0xFF, 0xFF});
  ExpectPixels(PsdFormat.Read(gray.data, "x.psd").Image, 2, 1, {RGBToColor(127, 127, 127), kBlack}, "gray");
}

TEST(PSDReader, BitmapGrayscaleAndDuotone) {
  Bytes bitmap = Psd(1, 10, 1, 1, 0);
  bitmap.U16BE(0).U8s({0b10000000, 0b01000000});  // set bits are black
  std::vector<TColor> expected(10, kWhite);
  expected[0] = expected[9] = kBlack;
  ExpectPixels(PsdFormat.Read(bitmap.data, "x.psd").Image, 10, 1, expected, "bitmap");

  for (int mode : {1, 8}) {  // grayscale, duotone (which keeps its gray data)
    Bytes gray = Psd(1, 2, 1, 16, mode, mode == 8 ? std::vector<uint8_t>(20, 1) : std::vector<uint8_t>{});
    gray.U16BE(0).U16BE(0x8080).U16BE(0xFFFF);
    ExpectPixels(PsdFormat.Read(gray.data, "x.pdd").Image, 2, 1,
                 {RGBToColor(128, 128, 128), kWhite}, "mode " + std::to_string(mode));
  }
}

TEST(PSDReader, IndexedWithItsColourTableAndTransparentIndex) {
  std::vector<uint8_t> table(768);
  table[1] = 255;        // index 1: red
  table[256 + 2] = 255;  // index 2: green
  table[512 + 3] = 200;  // index 3: blue 200
  Bytes plain = Psd(1, 3, 1, 8, 2, table);
  plain.U16BE(0).U8s({1, 2, 3});
  TGraphic picture = PsdFormat.Read(plain.data, "x.psd");
  ExpectPixels(picture.Image, 3, 1, {kRed, kGreen, RGBToColor(0, 0, 200)});
  ASSERT_EQ(picture.Image.Palette.size(), 256u);
  EXPECT_EQ(picture.Image.Palette[3], (TPaletteEntry{0, 0, 200}));
  EXPECT_FALSE(picture.Transparent);

  // Image resource 1047 names index 2 transparent: its pixels are white and it is reported.
  Bytes resource;
  resource.Text("8BIM").U16BE(1005).U8(0).U8(0).U32BE(3).U8s({9, 9, 9}).U8(0);  // padded
  resource.Text("8BIM").U16BE(1047).U8(0).U8(0).U32BE(2).U16BE(2);
  Bytes transparent = Psd(1, 3, 1, 8, 2, table, resource.data);
  transparent.U16BE(0).U8s({1, 2, 3});
  picture = PsdFormat.Read(transparent.data, "x.psd");
  ExpectPixels(picture.Image, 3, 1, {kRed, kWhite, RGBToColor(0, 0, 200)});
  EXPECT_TRUE(picture.Transparent);
}

TEST(PSDReader, LabWithPackBitsRuns) {
  // White, black, and sRGB red as L*a*b* (D50): 54.3, 80.8, 69.9.
  Bytes b = Psd(3, 3, 1, 8, 9);
  b.U16BE(1);                           // PackBits
  b.U16BE(4).U16BE(4).U16BE(5);         // bytes of each row: L, a, b
  b.U8s({2, 255, 0, 138});              // L: three literals
  b.U8s({0xFF, 128, 0, 209});           // a: 128 twice, then one literal
  b.U8s({0x80, 0xFF, 128, 0, 198});     // b: a no-op first
  ExpectPixelsNear(PsdFormat.Read(b.data, "x.psd").Image, 3, 1, {kWhite, kBlack, kRed}, 4);
}

TEST(PSDReader, PackBitsRowsOfDifferentLengthsInEveryChannel) {
  // 2 x 2 RGB with transparency; the table counts each channel's rows, channel after channel.
  Bytes b = Psd(4, 2, 2, 8, 3);
  b.U16BE(1);
  b.U16BE(3).U16BE(2).U16BE(2).U16BE(3).U16BE(3).U16BE(3).U16BE(2).U16BE(3);
  b.U8s({1, 255, 0}).U8s({0xFF, 0});         // red: 255 0, then 0 0
  b.U8s({0xFF, 0}).U8s({1, 255, 0});         // green: 0 0, then 255 0
  b.U8s({1, 0, 255}).U8s({0x80, 0xFF, 0});   // blue: 0 255, then (a no-op) 0 0
  b.U8s({0xFF, 255}).U8s({1, 255, 0});       // alpha: 255 255, then 255 0
  ExpectPixels(PsdFormat.Read(b.data, "x.psd").Image, 2, 2, {kRed, kBlue, kGreen, kWhite});
}

TEST(PSDReader, DamagedFilesFailWithClearErrors) {
  Bytes raw = Psd(3, 2, 1, 8, 3);
  raw.U16BE(0).U8s({1, 2, 3, 4, 5, 6});
  ExpectEveryTruncationInvalid(PsdFormat, raw.data);

  ExpectInvalid(PsdFormat, Psd(3, 1, 1, 8, 3, {}, {}, 2).data,
                "Cannot load Photoshop image: large document (PSB) files are not supported");
  ExpectInvalid(PsdFormat, Psd(3, 1, 1, 32, 3).data, "32 bits per channel are not supported");
  ExpectInvalid(PsdFormat, Psd(2, 1, 1, 8, 3).data, "2 channels are too few");
  ExpectInvalid(PsdFormat, Psd(1, 1, 1, 8, 7).data, "colour mode 7 is not supported");
  Bytes zip = Psd(3, 1, 1, 8, 3);
  zip.U16BE(2);
  ExpectInvalid(PsdFormat, zip.data, "compression 2 is not supported");
  // PackBits rows that cannot hold a row of the picture, or that end early.
  Bytes tooShort = Psd(1, 300, 1, 8, 1);
  tooShort.U16BE(1).U16BE(4).U8s({0x81, 0, 0x81, 0});
  ExpectInvalid(PsdFormat, tooShort.data, "a row of packed data is too short");
  Bytes endsEarly = Psd(1, 4, 1, 8, 1);
  endsEarly.U16BE(1).U16BE(2).U8s({0xFF, 9});
  ExpectInvalid(PsdFormat, endsEarly.data, "a row of packed data ends early");
  Bytes noTable = Psd(1, 1, 1, 8, 2);
  noTable.U16BE(0).U8(0);
  ExpectInvalid(PsdFormat, noTable.data, "the colour table is missing");
}

}  // namespace
}  // namespace pictrim
