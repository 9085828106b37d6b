// The ZSoft Paintbrush (PCX) reader.
#include "pcx.h"

#include <algorithm>

#include "reader_test_support.h"

namespace pictrim {
namespace {

const TPalette kHeaderPalette = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 255},
                                 {0, 0, 0},     {10, 20, 30},  {40, 50, 60},  {70, 80, 90},
                                 {1, 2, 3},     {4, 5, 6},     {7, 8, 9},     {11, 12, 13},
                                 {14, 15, 16},  {17, 18, 19},  {20, 21, 22},  {128, 128, 0}};

Bytes PcxHeader(int bits, int width, int height, int planes, int bytesPerLine, int encoding = 1,
                const TPalette& palette = kHeaderPalette) {
  Bytes b;
  b.U8(0x0A).U8(5).U8(encoding).U8(bits);
  b.U16LE(0).U16LE(0).U16LE(width - 1).U16LE(height - 1).U16LE(72).U16LE(72);
  for (size_t i = 0; i < 16; ++i) {
    TPaletteEntry e = i < palette.size() ? palette[i] : TPaletteEntry{};
    b.U8(e.Red).U8(e.Green).U8(e.Blue);
  }
  b.U8(0).U8(planes).U16LE(bytesPerLine).U16LE(1);
  return b.PadTo(128);
}

// One scan line: each plane's bits of the indices, packed with the leftmost pixel high.
std::vector<uint8_t> PackPlanes(const std::vector<int>& indices, int bits, int planes,
                                int bytesPerLine) {
  std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine * planes));
  for (int p = 0; p < planes; ++p)
    for (size_t x = 0; x < indices.size(); ++x) {
      int v = (indices[x] >> (p * bits)) & ((1 << bits) - 1);
      size_t bit = x * bits;
      line[p * bytesPerLine + bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
    }
  return line;
}

// Run-length encoding without runs: bytes that look like counts are escaped as runs of one.
std::vector<uint8_t> EncodeLiterally(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (uint8_t b : bytes) {
    if (b >= 0xC0) out.push_back(0xC1);
    out.push_back(b);
  }
  return out;
}

TColor ColorOf(const TPaletteEntry& e) { return RGBToColor(e.Red, e.Green, e.Blue); }

TEST(PCXReader, IndexedLayoutsUseTheHeaderPalette) {
  // Five pixels in every layout of up to 16 colours; bytes per line padded past the pixels.
  struct Case {
    int bits, planes;
    std::vector<int> indices;
  } cases[] = {
      {1, 1, {0, 1, 1, 0, 1}},    {2, 1, {0, 1, 2, 3, 2}},     {4, 1, {0, 5, 10, 15, 3}},
      {1, 2, {0, 1, 2, 3, 1}},    {1, 3, {7, 6, 5, 4, 0}},     {1, 4, {15, 8, 4, 2, 1}},
      {2, 2, {0, 5, 10, 15, 6}},
  };
  for (const Case& c : cases) {
    int bytesPerLine = (5 * c.bits + 7) / 8 + 1;
    if (bytesPerLine % 2) ++bytesPerLine;  // even, as the format asks
    Bytes b = PcxHeader(c.bits, 5, 2, c.planes, bytesPerLine);
    for (int row = 0; row < 2; ++row) {
      std::vector<int> indices = c.indices;
      if (row == 1) std::reverse(indices.begin(), indices.end());
      b.Append(EncodeLiterally(PackPlanes(indices, c.bits, c.planes, bytesPerLine)));
    }
    std::string what = std::to_string(c.bits) + " bits x " + std::to_string(c.planes) + " planes";
    TGraphic picture = PcxFormat.Read(b.data, "x.pcx");
    std::vector<TColor> expected;
    for (int row = 0; row < 2; ++row)
      for (int x = 0; x < 5; ++x)
        expected.push_back(ColorOf(kHeaderPalette[c.indices[row ? 4 - x : x]]));
    ExpectPixels(picture.Image, 5, 2, expected, what);
    size_t colors = size_t{1} << (c.bits * c.planes);
    EXPECT_EQ(picture.Image.Palette,
              TPalette(kHeaderPalette.begin(), kHeaderPalette.begin() + colors))
        << what;
    EXPECT_FALSE(picture.Transparent);
  }
}

TEST(PCXReader, MonochromeWithBlankHeaderPaletteIsBlackAndWhite) {
  Bytes b = PcxHeader(1, 3, 1, 1, 2, 1, TPalette{});
  b.U8(0b01000000).U8(0);
  ExpectPixels(PcxFormat.Read(b.data, "x.pcx").Image, 3, 1, {kBlack, kWhite, kBlack});
}

TEST(PCXReader, PaletteOf256ColoursAfterThePixels) {
  Bytes b = PcxHeader(8, 3, 1, 1, 4);
  b.U8(0xC3).U8(200).U8(0xC1).U8(0xC5);  // a run of three 200s, then 0xC5 as a run of one
  b.U8(0x0C);
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.U8(i).U8(255 - i).U8(i / 2);
  b.Append(palette.data);
  TGraphic picture = PcxFormat.Read(b.data, "x.pcx");
  TColor c200 = RGBToColor(200, 55, 100);
  ExpectPixels(picture.Image, 3, 1, {c200, c200, c200});
  ASSERT_EQ(picture.Image.Palette.size(), 256u);
  EXPECT_EQ(picture.Image.Palette[0xC5], (TPaletteEntry{0xC5, 255 - 0xC5, 0xC5 / 2}));

  // Six bits in three planes index the palette of 256 colours too.
  Bytes six = PcxHeader(2, 1, 1, 3, 2);
  six.U8s({0x40, 0, 0x80, 0, 0xC1, 0xC0}).U8(0x0C).Append(palette.data);  // index 1 + 8 + 48
  EXPECT_EQ(PcxFormat.Read(six.data, "x.pcx").Image.Pixel(0, 0), RGBToColor(57, 198, 28));

  // Without the marked palette, 8-bit pixels are gray levels.
  Bytes gray = PcxHeader(8, 2, 1, 1, 2);
  gray.U8(7).U8(100);
  ExpectPixels(PcxFormat.Read(gray.data, "x.pcx").Image, 2, 1,
               {RGBToColor(7, 7, 7), RGBToColor(100, 100, 100)});
}

TEST(PCXReader, TrueColourPlanesWithRunsAcrossScanLines) {
  // 2 x 2 in red, green and blue planes of two bytes. A run of four 0xFF bytes covers the blue
  // plane of row 0 and the red plane of row 1.
  Bytes b = PcxHeader(8, 2, 2, 3, 2);
  b.U8(0xC4).U8(0x00).U8(0xC4).U8(0xFF);
  b.U8(0x00).U8(0xC1).U8(0xFF).U8(0xC2).U8(0x00);
  ExpectPixels(PcxFormat.Read(b.data, "x.pcx").Image, 2, 2,
               {kBlue, kBlue, kRed, RGBToColor(255, 255, 0)});
}

TEST(PCXReader, LongLinesOfRunsAndSingleBytes) {
  // 24-bit lines of 300 pixels, long enough for the decoder's eight-byte steps, over 64 KiB in
  // all so that records straddle the reader's buffer: stretches of single bytes (some escaped as
  // runs of one) between runs of 2 to 63, some of them going on into the next scan line.
  const int width = 300, height = 120, planes = 3;
  std::vector<uint8_t> planar(static_cast<size_t>(width) * planes * height);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::vector<uint8_t> encoded;
  for (size_t i = 0; i < planar.size();) {
    const bool run = next() % 4 == 0;
    const size_t length = std::min<size_t>(run ? 2 + next() % 62 : 1 + next() % 20, planar.size() - i);
    for (size_t k = 0; k < length; ++k, ++i) {
      const uint8_t value = static_cast<uint8_t>(run ? 0xF0 - length : next());
      planar[i] = value;
      if (!run && value >= 0xC0) encoded.push_back(0xC1);
      if (!run || k == 0) encoded.push_back(run && k == 0 ? static_cast<uint8_t>(0xC0 | length) : value);
      if (run && k == 0) encoded.push_back(value);
    }
  }
  Bytes b = PcxHeader(8, width, height, planes, width);
  b.data.insert(b.data.end(), encoded.begin(), encoded.end());
  ASSERT_GT(b.data.size(), size_t{64} << 10);
  std::vector<TColor> expected;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* line = planar.data() + static_cast<size_t>(y) * width * planes;
      expected.push_back(RGBToColor(line[x], line[width + x], line[2 * width + x]));
    }
  ExpectPixels(PcxFormat.Read(b.data, "x.pcx").Image, width, height, expected);
}

TEST(PCXReader, FourthPlaneIsAlphaOverWhite) {
  // Uncompressed: red at alpha 0, blue at alpha 128.
  Bytes b = PcxHeader(8, 2, 1, 4, 2, 0);
  b.U8s({255, 0, 0, 0, 0, 255, 0, 128});
  ExpectPixels(PcxFormat.Read(b.data, "x.pcx").Image, 2, 1, {kWhite, RGBToColor(127, 127, 255)});
}

TEST(PCXReader, FilesWrittenByOtherPrograms) {
  std::vector<TColor> expected = {kRed,    kGreen, kBlue, kWhite, kBlack, RGBToColor(128, 64, 32),
                                  RGBToColor(0, 255, 255), RGBToColor(255, 255, 0)};
  ExpectPixels(PcxFormat.Read(ReadTestFile("pcx/rgb_three_planes.pcx"), "x.pcx").Image, 4, 2,
               expected, "ImageMagick, 24-bit");
  TGraphic indexed = PcxFormat.Read(ReadTestFile("pcx/palette_256.pcx"), "x.pcx");
  ExpectPixels(indexed.Image, 4, 2, expected, "netpbm, 256 colours");
  EXPECT_EQ(indexed.Image.Palette.size(), 256u);
}

TEST(PCXReader, DamagedFilesFailWithClearErrors) {
  Bytes b = PcxHeader(8, 2, 2, 3, 2);
  b.U8(0xC6).U8(0x10).U8(0xC6).U8(0x20);
  ExpectEveryTruncationInvalid(PcxFormat, b.data);
  // A palette of 256 colours that the end of the file cuts short: no gray picture in its place.
  std::vector<uint8_t> cut = ReadTestFile("pcx/palette_256.pcx");
  for (size_t missing : {1, 100, 768}) {
    std::vector<uint8_t> part(cut.begin(), cut.end() - static_cast<std::ptrdiff_t>(missing));
    ExpectInvalid(PcxFormat, part, "Cannot load PCX image: the file is truncated");
  }

  Bytes notPcx = PcxHeader(8, 1, 1, 1, 2);
  notPcx.data[0] = 0x0B;
  ExpectInvalid(PcxFormat, notPcx.data, "Cannot load PCX image: the file is not a PCX picture");
  ExpectInvalid(PcxFormat, PcxHeader(8, 5, 1, 1, 4).data, "4 bytes per line cannot hold 5");
  ExpectInvalid(PcxFormat, PcxHeader(8, 1, 1, 2, 2).data, "8 bits per pixel in 2 planes");
  ExpectInvalid(PcxFormat, PcxHeader(4, 1, 1, 3, 2).data, "4 bits per pixel in 3 planes");
  ExpectInvalid(PcxFormat, PcxHeader(1, 1, 1, 6, 2).data, "1 bits per pixel in 6 planes");
}

}  // namespace
}  // namespace pictrim
