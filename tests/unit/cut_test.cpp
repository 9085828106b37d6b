// The Dr. Halo (CUT) reader and its .pal companion.
#include "cut.h"

#include <cstdio>
#include <fstream>

#include "reader_test_support.h"

namespace pictrim {
namespace {

// 4 x 2: row 0 is a run of three 1s and a literal 78; row 1 a literal 79, then the row ends early.
Bytes Cut() {
  Bytes b;
  b.U16LE(4).U16LE(2).U16LE(0);
  b.U16LE(5).U8s({0x83, 1, 0x01, 78, 0});
  b.U16LE(3).U8s({0x01, 79, 0});
  return b;
}

// A Dr. Halo palette of 80 colours at levels of up to 1000: 0 red, 1 green, 78 a dark blue, 79
// white. Colour 78 does not fit in what is left of the first 512-byte block, so it starts the
// second.
Bytes HaloPalette() {
  Bytes b;
  b.Text("AH").U16LE(0xE3).U16LE(0).U8(0x0A).U8(0).U16LE(0).U16LE(0);
  b.U16LE(79).U16LE(1000).U16LE(1000).U16LE(1000).Text("Dr. Halo").Fill(12);
  b.U16LE(1000).U16LE(0).U16LE(0);
  b.U16LE(0).U16LE(1000).U16LE(0);
  b.Fill(76 * 6);
  EXPECT_EQ(b.Size(), 508u);
  b.Fill(4, 0xEE);  // unused rest of the block
  b.U16LE(0).U16LE(0).U16LE(500);
  b.U16LE(1000).U16LE(1000).U16LE(1000);
  return b;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(CUTReader, GrayLevelsWithoutAPaletteFile) {
  TGraphic picture = CutFormat.Read(Cut().data, "/nonexistent/folder/x.cut");
  TColor g1 = RGBToColor(1, 1, 1), g78 = RGBToColor(78, 78, 78), g79 = RGBToColor(79, 79, 79);
  ExpectPixels(picture.Image, 4, 2, {g1, g1, g1, g78, g79, kBlack, kBlack, kBlack});
  EXPECT_EQ(picture.Image.Palette.size(), 256u);
  EXPECT_FALSE(picture.Transparent);
}

TEST(CUTReader, PaletteFromThePalFileBeside) {
  std::string folder = ::testing::TempDir();
  std::string path = folder + "halo.cut";
  WriteFile(folder + "halo.pal", HaloPalette().data);
  TGraphic picture = CutFormat.Read(Cut().data, path);
  TColor blue = RGBToColor(0, 0, 128);
  ExpectPixels(picture.Image, 4, 2, {kGreen, kGreen, kGreen, blue, kWhite, kRed, kRed, kRed});
  EXPECT_EQ(picture.Image.Palette[78], (TPaletteEntry{0, 0, 128}));

  // Another program's .pal (here a text palette) is not ours: gray levels.
  WriteFile(folder + "halo.pal", Bytes().Text("JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n1 1 1\r\n").data);
  EXPECT_EQ(CutFormat.Read(Cut().data, path).Image.Pixel(0, 0), RGBToColor(1, 1, 1));
  std::remove((folder + "halo.pal").c_str());
}

TEST(CUTReader, DamagedFilesFailWithClearErrors) {
  ExpectEveryTruncationInvalid(CutFormat, Cut().data, "x.cut");
  Bytes lying;
  lying.U16LE(1).U16LE(1).U16LE(0).U16LE(4).U8s({0x05, 1, 2});  // five literals, two there
  ExpectInvalid(CutFormat, lying.data, "Cannot load Dr. Halo image: the file is truncated");
}

}  // namespace
}  // namespace pictrim
