// The HEIF and AVIF reader (libheif), against files that Debian's heif-enc and avifenc make at
// test time and the encoders' own decodings of them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <string>
#include <vector>

#include "encoder_tools.h"
#include "heif.h"
#include "jpeg.h"
#include "loader.h"
#include "pixels.h"
#include "picture_fixtures.h"
#include "reader_test_support.h"

namespace pictrim {
namespace {

using namespace test;
using fixtures::LoadAs;
using fixtures::LoadErrorOf;

// A 64 x 48 photo-like picture: smooth, every region different.
uint32_t PhotoColor(int32_t x, int32_t y) { return RGBToColor(static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(128 + x - y)); }
TBitmap Photo() { return BitmapOf(64, 48, PhotoColor); }
std::vector<uint8_t> PhotoPng() { return Png8(64, 48, false, PhotoColor); }

// The small picture whose every pixel differs, to show where each one lands.
TBitmap Small() { return GradientBitmap(5, 3); }

std::vector<uint8_t> Heic(const std::vector<uint8_t>& png, const std::string& options = "") {
  return Convert(png, "in.png", "heif-enc " + options + " -o out.heic in.png", "out.heic");
}

std::vector<uint8_t> Avif(const std::vector<uint8_t>& png, const std::string& options = "-l") {
  return Convert(png, "in.png", "avifenc " + options + " in.png out.avif", "out.avif");
}

// libheif's own command-line decoding, as the PNG it writes.
TBitmap HeifConvert(const std::vector<uint8_t>& heif) {
  return PngPicture(Convert(heif, "in.heic", "heif-convert in.heic out.png", "out.png"));
}

TEST(HeifReader, HeicMatchesTheEncodersOwnDecoding) {
  const std::vector<uint8_t> heic = Heic(PhotoPng(), "-q 90");
  ASSERT_FALSE(heic.empty());
  const TBitmap reference = HeifConvert(heic);
  for (const char* name : {"photo.heic", "photo.HEIF", "photo.hif"}) {
    const TBitmap picture = LoadAs(heic, name);
    EXPECT_LE(LargestDifference(picture, reference), 1) << name;
  }
  // Lossy, but still the picture that went in.
  EXPECT_LE(LargestDifference(LoadAs(heic, "photo.heic"), Photo()), 16);
}

TEST(HeifReader, LosslessAvifGivesThePixelsExactly) {
  const std::vector<uint8_t> avif = Avif(Png8(5, 3, false, [](int32_t x, int32_t y) { return Small().Pixel(x, y); }));
  ASSERT_FALSE(avif.empty());
  EXPECT_EQ(LargestDifference(LoadAs(avif, "photo.avif"), Small()), 0);
}

// What the picture looks like with its irot (a quarter turns anticlockwise) and imir (mode 0
// exchanges top and bottom, 1 left and right) properties applied, in that order.
TBitmap Transformed(const TBitmap& source, int quarterTurns, int mirror) {
  // The width after j turns.
  auto widthAfter = [&](int j) { return j % 2 ? source.Height() : source.Width(); };
  auto heightAfter = [&](int j) { return j % 2 ? source.Width() : source.Height(); };
  const int32_t width = widthAfter(quarterTurns), height = heightAfter(quarterTurns);
  return BitmapOf(width, height, [&](int32_t x, int32_t y) {
    if (mirror == 0) y = height - 1 - y;
    if (mirror == 1) x = width - 1 - x;
    // A quarter turn anticlockwise puts pixel (w-1-y, x) of a w-wide picture at (x, y).
    for (int j = quarterTurns; j > 0; --j) {
      const int32_t sx = widthAfter(j - 1) - 1 - y, sy = x;
      x = sx, y = sy;
    }
    return source.Pixel(x, y);
  });
}

TEST(HeifReader, TurnsByIrotAndImirOnlyNeverByExif) {
  const std::vector<uint8_t> png = Png8(5, 3, false, [](int32_t x, int32_t y) { return Small().Pixel(x, y); });
  // An EXIF block that says "turned right" (6). avifenc turns it into an irot property (angle 3)
  // and keeps the block; the fixture then sets the property's angle, so that the file's EXIF and
  // irot disagree, as in a photo that a writer turned by the property.
  TempFolder exifFolder;
  WriteBytes(exifFolder.Path("exif.bin"), fixtures::ExifWithOrientation(6, true));
  struct Case {
    int irot, imir;
    bool exif;
  } cases[] = {{1, -1, false}, {2, -1, false}, {3, -1, false}, {0, 0, false},
               {0, 1, false},  {1, 1, false},  {0, -1, true},  {1, -1, true}};
  for (const Case& c : cases) {
    std::string options = "-l";
    if (c.irot && !c.exif) options += " --irot " + std::to_string(c.irot);
    if (c.imir >= 0) options += " --imir " + std::to_string(c.imir);
    if (c.exif) options += " --exif '" + exifFolder.Path("exif.bin") + "'";
    std::vector<uint8_t> avif = Avif(png, options);
    ASSERT_FALSE(avif.empty()) << options;
    if (c.exif) {
      const std::vector<uint8_t> tag = {0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06};
      EXPECT_NE(std::search(avif.begin(), avif.end(), tag.begin(), tag.end()), avif.end()) << "EXIF orientation 6";
      const std::string irot = "irot";
      auto at = std::search(avif.begin(), avif.end(), irot.begin(), irot.end());
      ASSERT_NE(at, avif.end()) << options;
      ASSERT_EQ(at[4], 3) << options;  // the angle that orientation 6 means
      at[4] = static_cast<uint8_t>(c.irot);
    }
    EXPECT_EQ(LargestDifference(LoadAs(avif, "turned.avif"), Transformed(Small(), c.irot, c.imir)), 0) << options;
  }
}

// Colour with alpha (top byte): transparent, half and opaque pixels of several colours.
uint32_t ColorWithAlpha(int32_t x, int32_t y) {
  const uint32_t alpha[] = {0, 64, 128, 200, 255};
  return (alpha[x % 5] << 24) | static_cast<uint32_t>(GradientBitmap(10, 6).Pixel(x, y));
}

TEST(HeifReader, AlphaIsDrawnOverWhite) {
  const TBitmap expected = BitmapOf(10, 6, [](int32_t x, int32_t y) {
    const uint32_t c = ColorWithAlpha(x, y), a = c >> 24;
    return RGBToColor(OverWhite(c & 0xFF, a), OverWhite((c >> 8) & 0xFF, a), OverWhite((c >> 16) & 0xFF, a));
  });
  const std::vector<uint8_t> png = Png8(10, 6, true, ColorWithAlpha);
  const std::vector<uint8_t> avif = Avif(png);
  ASSERT_FALSE(avif.empty());
  EXPECT_EQ(LargestDifference(LoadAs(avif, "alpha.avif"), expected), 0);

  // A lossy HEIC with alpha, against libheif's own decoding (which our PNG reader puts over white).
  const std::vector<uint8_t> heic = Heic(Png8(64, 48, true, [](int32_t x, int32_t y) { return ColorWithAlpha(x % 10, y % 6); }),
                                         "-q 95");
  ASSERT_FALSE(heic.empty());
  EXPECT_LE(LargestDifference(LoadAs(heic, "alpha.heic"), HeifConvert(heic)), 1);
}

// Samples of a deeper picture chosen so that rounding and cutting off the low bits differ.
TEST(HeifReader, DeepSamplesAreRoundedTo8Bits) {
  for (int bits : {10, 12}) {
    const uint32_t top = (1u << bits) - 1;
    const std::vector<uint32_t> values = {0, 1, 2, 3, 6, top / 2, top / 2 + 1, top - 2, top - 1, top, 100, top / 3};
    std::vector<uint16_t> samples;  // 16-bit samples that avifenc reduces to exactly these values
    for (uint32_t v : values) samples.push_back(static_cast<uint16_t>(std::lround(v * 65535.0 / top)));
    const std::vector<uint8_t> avif = Avif(Png16(4, 1, samples), "-l -d " + std::to_string(bits));
    ASSERT_FALSE(avif.empty());
    const TBitmap picture = LoadAs(avif, "deep.avif");
    ASSERT_EQ(picture.Width(), 4);
    for (size_t i = 0; i < values.size(); ++i) {
      const uint8_t* pixel = picture.ScanLine(0) + 3 * (i / 3);
      const int got = pixel[2 - i % 3];  // blue, green, red in the bitmap
      EXPECT_EQ(got, std::lround(values[i] * 255.0 / top)) << bits << "-bit value " << values[i];
    }
  }
  // A 10-bit HEIC against libheif's own decoding, written as a 16-bit PNG.
  std::vector<uint16_t> samples;
  const TBitmap photo = Photo();
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x)
      for (int shift : {0, 8, 16}) samples.push_back(static_cast<uint16_t>(((photo.Pixel(x, y) >> shift) & 0xFF) * 257));
  const std::vector<uint8_t> heic = Heic(Png16(64, 48, samples), "-q 95 -b 10");
  ASSERT_FALSE(heic.empty());
  EXPECT_LE(LargestDifference(LoadAs(heic, "deep.heic"), HeifConvert(heic)), 1);
}

// The file with every ispe property (image width and height) saying width x height.
std::vector<uint8_t> WithSize(std::vector<uint8_t> file, uint32_t width, uint32_t height) {
  const std::string box = "ispe";
  auto at = std::search(file.begin(), file.end(), box.begin(), box.end());
  EXPECT_NE(at, file.end());
  for (; at != file.end(); at = std::search(at + 1, file.end(), box.begin(), box.end())) {
    const size_t size = static_cast<size_t>(at - file.begin()) + 8;  // after the version and flags
    for (int i = 0; i < 4; ++i) {
      file.at(size + i) = static_cast<uint8_t>(width >> (24 - 8 * i));
      file.at(size + 4 + i) = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
  }
  return file;
}

TEST(HeifReader, DamagedAndOversizedFilesAreRefusedCleanly) {
  const std::vector<uint8_t> avif = Avif(Png8(5, 3, false, [](int32_t x, int32_t y) { return Small().Pixel(x, y); }));
  const std::vector<uint8_t> heic = Heic(PhotoPng());
  ASSERT_FALSE(avif.empty());
  ASSERT_FALSE(heic.empty());
  ExpectEveryTruncationInvalid(AvifFormat, avif);
  ExpectEveryTruncationInvalid(HeifFormat, heic);

  const std::string text = "just some text, not a picture at all";
  struct Case {
    std::vector<uint8_t> file;
    const char* name;
    const char* error;
  } cases[] = {
      {{text.begin(), text.end()}, "x.heic", "EInvalidGraphic: Cannot load HEIF image: the file is not a HEIF or AVIF file"},
      {{}, "x.avif", "EInvalidGraphic: Cannot load AVIF image: "},
      {WithSize(heic, 30000, 30000), "x.heic",
       "EInvalidGraphic: Cannot load HEIF image: 30000 x 30000 pixels is larger than the 268435456 pixels"},
      {WithSize(avif, 40000, 2), "x.avif",
       "EInvalidGraphic: Cannot load AVIF image: Memory allocation error: Security limit exceeded: Image size "
       "40000x2 exceeds the maximum image size 32768x32768"},
      {WithSize(heic, 16000, 16000), "x.heic",
       "EOutOfMemory: Cannot load HEIF image: decoding it needs more than the 1024 MiB of working memory a "
       "picture may use"},
  };
  for (const Case& c : cases) {
    const std::string error = LoadErrorOf(c.file, c.name);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.error << "\n" << error;
  }
}

TEST(HeifReader, PictrimCliMakesAJpegCopyOfAHeicPhoto) {
  TempFolder folder;
  const std::vector<uint8_t> heic = Heic(PhotoPng());
  ASSERT_FALSE(heic.empty());
  WriteBytes(folder.Path("IMG_0001.HEIC"), heic);
  ASSERT_TRUE(RunTool(folder, "'" PICTRIM_CLI "' --size 32 --out web IMG_0001.HEIC >paths"));
  const std::vector<uint8_t> paths = ReadBytes(folder.Path("paths"));
  EXPECT_EQ(std::string(paths.begin(), paths.end()), "web/IMG_0001.jpg\n");
  const std::vector<uint8_t> copy = ReadBytes(folder.Path("web/IMG_0001.jpg"));
  ASSERT_GE(copy.size(), 2u);
  EXPECT_EQ(copy[0], 0xFF);
  EXPECT_EQ(copy[1], 0xD8);
  const TBitmap picture = LoadAs(copy, "IMG_0001.jpg");
  EXPECT_EQ(std::max(picture.Width(), picture.Height()), 32 + 2 * 5);  // the size and the plain frame
}

// dav1d prints "Unknown OBU type 10 of size 2047" for this file (an OBU of a reserved type before
// the picture) and decodes it all the same; nothing that a codec prints reaches the program's
// stderr, which holds the failed picture's line only.
TEST(HeifReader, PictrimCliPrintsOnlyItsOwnLinesOnStderr) {
  TempFolder folder;
  WriteBytes(folder.Path("unknown_obu.avif"), ReadTestFile("heif/avif_unknown_obu.avif"));
  const std::string text = "just some text, not a picture at all";
  WriteBytes(folder.Path("text.heic"), {text.begin(), text.end()});
  ASSERT_TRUE(RunTool(folder, "'" PICTRIM_CLI "' --size 32 --jobs 1 --out web unknown_obu.avif text.heic "
                              ">paths 2>errors; echo $? >status"));
  const std::vector<uint8_t> paths = ReadBytes(folder.Path("paths")), errors = ReadBytes(folder.Path("errors")),
                             status = ReadBytes(folder.Path("status"));
  EXPECT_EQ(std::string(paths.begin(), paths.end()), "web/unknown_obu.jpg\n");
  EXPECT_EQ(std::string(errors.begin(), errors.end()),
            "text.heic: EInvalidGraphic: Cannot load HEIF image: the file is not a HEIF or AVIF file\n");
  EXPECT_EQ(std::string(status.begin(), status.end()), "1\n");
}

}  // namespace
}  // namespace pictrim
