// The portable anymap (PBM, PGM, PPM) reader.
#include "pnm.h"

#include "reader_test_support.h"

namespace pictrim {
namespace {

std::vector<uint8_t> File(const std::string& header, std::initializer_list<uint32_t> raster = {}) {
  Bytes b;
  b.Text(header).U8s(raster);
  return b.data;
}

TColor Gray(uint8_t v) { return RGBToColor(v, v, v); }

TEST(PPMReader, AllSixKinds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int width, height;
    std::vector<TColor> expected;
  } cases[] = {
      {"P1, comments, bits without spaces", File("P1\n# a comment\n3 2\n010\n1 1\n#x\n0"), 3, 2,
       {kWhite, kBlack, kWhite, kBlack, kBlack, kWhite}},
      {"P2, maximum 15", File("P2 2 1 15\n0 15"), 2, 1, {kBlack, kWhite}},
      {"P2, maximum 4 rounds", File("P2 3 1 4 1 2 3"), 3, 1, {Gray(64), Gray(128), Gray(191)}},
      {"P3, maximum 65535", File("P3\n2 1\n65535\n65535 0 0  0 0 32896"), 2, 1,
       {kRed, RGBToColor(0, 0, 128)}},
      {"P4, rows padded to bytes", File("P4\n3 2\n", {0b10100000, 0b01011111}), 3, 2,
       {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}},
      {"P5, one byte", File("P5 2 1 255\n", {7, 200}), 2, 1, {Gray(7), Gray(200)}},
      {"P5, two bytes", File("P5 2 1 1000\n", {0x03, 0xE8, 0x01, 0xF4}), 2, 1,
       {kWhite, Gray(128)}},
      {"P6, comment in the header", File("P6\n2 1 # size\n255\n", {255, 0, 0, 1, 2, 3}), 2, 1,
       {kRed, RGBToColor(1, 2, 3)}},
      {"P5, maximum 15", File("P5 2 1 15\n", {15, 7}), 2, 1, {kWhite, Gray(119)}},
      {"P6, maximum 100, a sample above it", File("P6 2 1 100\n", {100, 50, 0, 200, 1, 99}), 2, 1,
       {RGBToColor(255, 128, 0), RGBToColor(255, 3, 252)}},
  };
  for (const Case& c : cases) {
    TGraphic picture = PnmFormat.Read(c.file, "x.ppm");
    ExpectPixels(picture.Image, c.width, c.height, c.expected, c.what);
    EXPECT_FALSE(picture.Transparent);
    EXPECT_TRUE(picture.Image.Palette.empty());
  }
}

TEST(PPMReader, EmptyPictureReadsNoRows) {
  // Zero columns of two billion rows: an empty picture, at once.
  TGraphic picture = PnmFormat.Read(File("P1 0 2000000000\n"), "x.pbm");
  EXPECT_TRUE(picture.Image.Empty());
}

TEST(PPMReader, DamagedFilesFailWithClearErrors) {
  ExpectEveryTruncationInvalid(PnmFormat, File("P6 2 1 255\n", {255, 0, 0, 1, 2, 3}));
  ExpectInvalid(PnmFormat, File("P2 1 1 0 0"), "Cannot load PNM image: the maximum value 0");
  ExpectInvalid(PnmFormat, File("P5 1 1 70000\n", {0, 0}), "maximum value 70000");
  ExpectInvalid(PnmFormat, File("P7\nWIDTH 1\n"), "type P7 is not supported");
  // A byte of the file that is not printable ASCII is quoted escaped.
  ExpectInvalid(PnmFormat, File("P", {0xE3, '\n'}), "type P\\xe3 is not supported");
  ExpectInvalid(PnmFormat, File("P", {0x1B}), "type P\\x1b is not supported");
  ExpectInvalid(PnmFormat, File("P3 1 x 255"), "the height is not a number");
  ExpectInvalid(PnmFormat, File("P1 2 1 0 2"), "neither 0 nor 1");
  ExpectInvalid(PnmFormat, File("P5 99999999999 1 255\n"), "the width is too large");
  ExpectInvalid(PnmFormat, File("P6 100000 100000 255\n"), "larger than");
}

}  // namespace
}  // namespace pictrim
