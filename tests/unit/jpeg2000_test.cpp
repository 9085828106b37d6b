// The JPEG 2000 reader over files written by OpenJPEG (losslessly, so samples come back exact).
#include <gtest/gtest.h>

#include <algorithm>

#include <openjpeg.h>

#include "picture_fixtures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::J2kComponent;
using fixtures::J2kLayout;

J2kLayout Layout(uint32_t width, uint32_t height, int precision, std::vector<std::vector<int32_t>> planes) {
  J2kLayout layout;
  layout.width = width, layout.height = height, layout.precision = precision;
  for (auto& samples : planes) {
    J2kComponent c;
    c.samples = std::move(samples);
    layout.components.push_back(c);
  }
  return layout;
}

TEST(Jpeg2000Reader, ComponentsPrecisionsAndContainers) {
  J2kLayout rgb = Layout(2, 1, 8, {{255, 1}, {0, 2}, {0, 3}});
  J2kLayout jp2 = rgb;
  jp2.jp2 = true, jp2.colorSpace = OPJ_CLRSPC_SRGB;
  J2kLayout gray12 = Layout(3, 1, 12, {{0, 4095, 2048}});
  J2kLayout gray1 = Layout(2, 1, 1, {{0, 1}});
  J2kLayout signedGray = Layout(2, 1, 8, {{-128, 127}});
  signedGray.components[0].isSigned = true;
  J2kLayout grayAlpha = Layout(2, 1, 8, {{0, 0}, {255, 0}});
  grayAlpha.jp2 = true, grayAlpha.colorSpace = OPJ_CLRSPC_GRAY, grayAlpha.alphaLast = true;
  J2kLayout rgba16 = Layout(1, 1, 16, {{0}, {0}, {65535}, {32768}});
  rgba16.jp2 = true, rgba16.colorSpace = OPJ_CLRSPC_SRGB, rgba16.alphaLast = true;
  // sYCC with chroma at half width: Y 76, Cb 85, Cr 255 is red.
  J2kLayout ycc = Layout(2, 1, 8, {{76, 76}, {85}, {255}});
  ycc.components[1].dx = ycc.components[2].dx = 2;
  ycc.jp2 = true, ycc.colorSpace = OPJ_CLRSPC_SYCC;
  J2kLayout cmyk = Layout(1, 1, 8, {{0}, {255}, {255}, {0}});
  cmyk.jp2 = true;
  struct Case {
    const char* name;
    J2kLayout layout;
    const char* fileName;
    std::vector<TColor> expected;
    bool cmykColourBox = false;
  } cases[] = {
      {"RGB codestream", rgb, "photo.j2k", {RGBToColor(255, 0, 0), RGBToColor(1, 2, 3)}},
      {"RGB codestream named .jp2", rgb, "photo.jp2", {RGBToColor(255, 0, 0), RGBToColor(1, 2, 3)}},
      {"JP2 named .jpc", jp2, "photo.jpc", {RGBToColor(255, 0, 0), RGBToColor(1, 2, 3)}},
      {"gray 12 bits", gray12, "scan.jp2", {clBlack, clWhite, RGBToColor(128, 128, 128)}},
      {"gray 1 bit", gray1, "scan.jp2", {clBlack, clWhite}},
      {"signed gray", signedGray, "scan.jp2", {clBlack, clWhite}},
      {"gray and alpha", grayAlpha, "scan.jp2", {clBlack, clWhite}},
      {"RGBA 16 bits", rgba16, "scan.jp2", {RGBToColor(127, 127, 255)}},
      {"sYCC, subsampled chroma", ycc, "scan.jp2", {RGBToColor(254, 0, 0), RGBToColor(254, 0, 0)}},
      {"CMYK", cmyk, "scan.jp2", {RGBToColor(255, 0, 0)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = EncodeJ2k(c.layout);
    // OpenJPEG does not write CMYK's colour space (enumerated 12): put it into the colr box.
    if (c.cmykColourBox) {
      const Bytes colr = {'c', 'o', 'l', 'r', 1, 0, 0};
      auto at = std::search(file.begin(), file.end(), colr.begin(), colr.end());
      ASSERT_NE(at, file.end());
      at[7] = 0, at[8] = 0, at[9] = 0, at[10] = 12;
    }
    TBitmap bitmap = fixtures::LoadAs(file, c.fileName);
    ASSERT_EQ(bitmap.Width(), static_cast<int32_t>(c.layout.width));
    ASSERT_EQ(bitmap.Height(), static_cast<int32_t>(c.layout.height));
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(bitmap.Pixel(static_cast<int32_t>(i), 0), c.expected[i]) << "pixel " << i;
    EXPECT_FALSE(bitmap.Transparent);
    EXPECT_TRUE(bitmap.Palette.empty());
  }
}

TEST(Jpeg2000Reader, DamagedFilesRaiseJpeg2000Error) {
  Bytes good = EncodeJ2k(Layout(64, 64, 8, {std::vector<int32_t>(64 * 64, 9)}));
  Bytes huge = good;
  // The SIZ segment follows SOC: FF 51, length, capabilities, then the picture's width and height,
  // its offsets and the tile size (32-bit each). One tile of 20000 x 20000.
  for (size_t at : {8u, 12u, 24u, 28u}) huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x4E, huge[at + 3] = 0x20;
  Bytes five = EncodeJ2k(Layout(1, 1, 8, {{1}, {2}, {3}, {4}, {5}}));
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not JPEG 2000", Bytes{'n', 'o', 'p', 'e'}, "the file is neither a JP2 file nor a JPEG 2000 codestream"},
      {"empty", Bytes{}, "the file is neither a JP2 file nor a JPEG 2000 codestream"},
      {"codestream start only", Bytes(good.begin(), good.begin() + 10), nullptr},
      {"too large", huge, "20000 x 20000 pixels is larger than the 268435456 pixels a picture may have"},
      {"five components", five, "5 components are not supported (1 to 4 are)"},
  };
  for (const Case& c : cases) {
    const std::string error = fixtures::LoadErrorOf(c.file, "photo.jp2");
    if (c.error)
      EXPECT_EQ(error, std::string("EJpeg2000Error: Cannot load JPEG 2000 image: ") + c.error) << c.name;
    else
      EXPECT_TRUE(error.starts_with("EJpeg2000Error: Cannot load JPEG 2000 image: ")) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace pictrim
