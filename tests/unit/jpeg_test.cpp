// The JPEG reader over files written by libjpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "jpeg.h"
#include "picture_fixtures.h"
#include "reader_support.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::JpegLayout;

// JPEG is lossy: colours come back within a few steps of what was written.
void ExpectNear(TColor actual, TColor expected, int tolerance = 6) {
  EXPECT_NEAR(RedOf(actual), RedOf(expected), tolerance) << std::hex << actual << " vs " << expected;
  EXPECT_NEAR(GreenOf(actual), GreenOf(expected), tolerance) << std::hex << actual << " vs " << expected;
  EXPECT_NEAR(BlueOf(actual), BlueOf(expected), tolerance) << std::hex << actual << " vs " << expected;
}

const TColor kRed = RGBToColor(255, 0, 0), kGreen = RGBToColor(0, 255, 0), kBlue = RGBToColor(0, 0, 255);

// 32 x 16 pixels in four blocks: red, green on top; blue, white below.
JpegLayout Quadrants() {
  JpegLayout layout;
  layout.width = 32, layout.height = 16, layout.components = 3, layout.inputSpace = JCS_RGB;
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x) {
      TColor c = y < 8 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : clWhite);
      layout.samples.insert(layout.samples.end(), {RedOf(c), GreenOf(c), BlueOf(c)});
    }
  return layout;
}

// Where the last marker FF <code> starts.
size_t LastMarker(const Bytes& file, uint8_t code) {
  size_t at = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == code) at = i;
  return at;
}

// The colours seen at the four corners: top-left, top-right, bottom-left, bottom-right.
void ExpectCorners(const TBitmap& bitmap, TColor tl, TColor tr, TColor bl, TColor br) {
  const int32_t r = bitmap.Width() - 3, b = bitmap.Height() - 3;
  ExpectNear(bitmap.Pixel(2, 2), tl);
  ExpectNear(bitmap.Pixel(r, 2), tr);
  ExpectNear(bitmap.Pixel(2, b), bl);
  ExpectNear(bitmap.Pixel(r, b), br);
}

TEST(JpegReader, ColourGrayAndProgressiveFilesAtFullScale) {
  TBitmap bitmap = fixtures::LoadAs(EncodeJpeg(Quadrants()), "photo.JPG");
  ASSERT_EQ(bitmap.Width(), 32);
  ASSERT_EQ(bitmap.Height(), 16);
  ExpectCorners(bitmap, kRed, kGreen, kBlue, clWhite);
  EXPECT_FALSE(bitmap.Transparent);
  EXPECT_TRUE(bitmap.Palette.empty());

  JpegLayout progressive = Quadrants();
  progressive.progressive = true;
  ExpectCorners(fixtures::LoadAs(EncodeJpeg(progressive), "photo.jpe"), kRed, kGreen, kBlue, clWhite);

  JpegLayout gray;
  gray.width = 16, gray.height = 8, gray.components = 1, gray.inputSpace = JCS_GRAYSCALE;
  for (int i = 0; i < 16 * 8; ++i) gray.samples.push_back(i % 16 < 8 ? 40 : 200);
  bitmap = fixtures::LoadAs(EncodeJpeg(gray), "photo.jfif");
  ExpectNear(bitmap.Pixel(1, 1), RGBToColor(40, 40, 40), 2);
  ExpectNear(bitmap.Pixel(14, 6), RGBToColor(200, 200, 200), 2);
}

TEST(JpegReader, CmykAndYcckAreConvertedInverted) {
  // Adobe writers store CMYK inverted (0 = full ink); without their marker the values are plain.
  struct Case {
    const char* name;
    int stored;
    bool adobe;
    uint8_t ink[4];  // what the file holds for red: C, M, Y, K
  } cases[] = {
      {"Adobe CMYK", JCS_CMYK, true, {255, 0, 0, 255}},
      {"Adobe YCCK", JCS_YCCK, true, {255, 0, 0, 255}},
      {"plain CMYK", JCS_CMYK, false, {0, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegLayout layout;
    layout.width = 16, layout.height = 16, layout.components = 4, layout.inputSpace = JCS_CMYK;
    layout.storedSpace = c.stored, layout.adobeMarker = c.adobe;
    for (int i = 0; i < 16 * 16; ++i)
      layout.samples.insert(layout.samples.end(), c.ink, c.ink + 4);
    ExpectNear(fixtures::LoadAs(EncodeJpeg(layout), "print.jpg").Pixel(8, 8), kRed, 8);
  }
}

TEST(JpegReader, ExifOrientationTurnsThePictureUpright) {
  const TColor W = clWhite;
  struct Case {
    int orientation;
    bool turned;  // width and height swap
    TColor tl, tr, bl, br;
  } cases[] = {
      {1, false, kRed, kGreen, kBlue, W},  {2, false, kGreen, kRed, W, kBlue},
      {3, false, W, kBlue, kGreen, kRed},  {4, false, kBlue, W, kRed, kGreen},
      {5, true, kRed, kBlue, kGreen, W},   {6, true, kBlue, kRed, W, kGreen},
      {7, true, W, kGreen, kBlue, kRed},   {8, true, kGreen, W, kRed, kBlue},
      {0, false, kRed, kGreen, kBlue, W},  {9, false, kRed, kGreen, kBlue, W},  // invalid: as stored
  };
  for (bool bigEndian : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << (bigEndian ? " MM" : " II"));
      JpegLayout layout = Quadrants();
      layout.exif = fixtures::ExifWithOrientation(c.orientation, bigEndian);
      TBitmap bitmap = fixtures::LoadAs(EncodeJpeg(layout), "photo.jpg");
      EXPECT_EQ(bitmap.Width(), c.turned ? 16 : 32);
      EXPECT_EQ(bitmap.Height(), c.turned ? 32 : 16);
      ExpectCorners(bitmap, c.tl, c.tr, c.bl, c.br);
    }
}

TEST(JpegReader, TurnedPicturesAreDecodedIntoPlaceExactly) {
  // Taller than two bands of rows, with a short last band, in colour and in CMYK: each oriented
  // decode must equal the upright decode turned afterwards, byte for byte.
  for (int components : {3, 4}) {
    JpegLayout layout;
    layout.width = 37, layout.height = 150, layout.components = components;
    layout.inputSpace = components == 3 ? JCS_RGB : JCS_CMYK;
    for (int i = 0; i < layout.width * layout.height * components; ++i)
      layout.samples.push_back(static_cast<uint8_t>((i * 7919) % 251));
    TBitmap upright = fixtures::LoadAs(EncodeJpeg(layout), "photo.jpg");
    for (int orientation = 2; orientation <= 8; ++orientation) {
      SCOPED_TRACE(testing::Message() << components << " channels, orientation " << orientation);
      layout.exif = fixtures::ExifWithOrientation(orientation);
      TBitmap turned = fixtures::LoadAs(EncodeJpeg(layout), "photo.jpg");
      TBitmap expected = upright.Clone();
      ApplyOrientation(expected, orientation);
      ASSERT_EQ(BitmapBounds(turned), BitmapBounds(expected));
      for (int32_t y = 0; y < turned.Height(); ++y)
        ASSERT_EQ(std::memcmp(turned.ScanLine(y), expected.ScanLine(y), turned.Stride()), 0)
            << "row " << y;
    }
  }
}

TEST(JpegReader, DamagedExifBlocksAreIgnored) {
  Bytes exif = fixtures::ExifWithOrientation(6);
  struct Case {
    const char* name;
    Bytes block;
  } cases[] = {
      {"empty", {}},
      {"cut in the entry", Bytes(exif.begin(), exif.begin() + 24)},
      {"IFD offset beyond the block", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}},
      {"wrong byte order mark", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}},
      {"wrong type for the tag", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 4, 0, 1, 0, 0, 0, 6, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExifOrientation(c.block), 1) << c.name;
  EXPECT_EQ(ExifOrientation(exif), 6);
}

TEST(JpegReader, ErrorsNameLibjpegsMessage) {
  Bytes good = EncodeJpeg(Quadrants());
  // Width and height sit in the SOF0 segment: FF C0, length, precision, height, width.
  Bytes huge = good;
  for (size_t i = 2; i + 9 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0x4E, huge[i + 6] = 0x20, huge[i + 7] = 0x4E, huge[i + 8] = 0x20;  // 20000 x 20000
      break;
    }
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not a JPEG", Bytes{'n', 'o', 'p', 'e', 0, 0, 0, 0},
       "EJPEG: Cannot load JPEG image: libjpeg error 53: Not a JPEG file: starts with 0x6e 0x6f"},
      {"empty", Bytes{}, "EJPEG: Cannot load JPEG image: the file is empty"},
      {"start marker only", Bytes(good.begin(), good.begin() + 2),
       "EJPEG: Cannot load JPEG image: libjpeg error 51: JPEG datastream contains no image"},
      {"no scan", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(LastMarker(good, 0xDA))),
       "EJPEG: Cannot load JPEG image: libjpeg error 59: Invalid JPEG file structure: missing SOS marker"},
      {"too large", huge,
       "EJPEG: Cannot load JPEG image: 20000 x 20000 pixels is larger than the 268435456 pixels a "
       "picture may have"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixtures::LoadErrorOf(c.file, "photo.jpg"), c.error) << c.name;
}

TEST(JpegReader, ATruncatedPhotoStillLoadsWhatItHas) {
  Bytes good = EncodeJpeg(Quadrants());
  const size_t scan = LastMarker(good, 0xDA);
  // Cut in the middle of the entropy-coded data, which starts 14 bytes after the SOS marker.
  Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(scan + 14 + (good.size() - scan - 14) / 2));
  TBitmap bitmap = fixtures::LoadAs(cut, "photo.jpg");
  EXPECT_EQ(bitmap.Width(), 32);
  EXPECT_EQ(bitmap.Height(), 16);
  ExpectNear(bitmap.Pixel(2, 2), kRed);
}

// A progressive file of many tiny scans: each makes libjpeg pass over the whole picture.
TEST(JpegReader, RefusesAnEndlessRowOfScans) {
  JpegLayout layout = Quadrants();
  layout.progressive = true;
  Bytes file = EncodeJpeg(layout);
  // Repeat the last scan (from its SOS marker to the EOI) a thousand times.
  Bytes scan(file.begin() + static_cast<ptrdiff_t>(LastMarker(file, 0xDA)), file.end() - 2);
  Bytes many(file.begin(), file.end() - 2);
  for (int i = 0; i < 1000; ++i) many.insert(many.end(), scan.begin(), scan.end());
  many.insert(many.end(), {0xFF, 0xD9});
  EXPECT_EQ(fixtures::LoadErrorOf(many, "photo.jpg"),
            "EJPEG: Cannot load JPEG image: the file holds more than 500 progressive scans");
}

}  // namespace
}  // namespace pictrim
