// The orientation that an EXIF block gives, and stored rows turned upright one at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orientation.h"
#include "picture_fixtures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;

TEST(Orientation, DamagedExifBlocksAreIgnored) {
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

TEST(Orientation, TheEightOrientationsShowTheStoredPixelsAsTheTagMeansThem) {
  // Stored: a b c / d e f. Seen, as the TIFF 6.0 orientation tag describes each value.
  struct Case {
    int orientation;
    const char* seen;  // rows separated by "/"
  } cases[] = {
      {1, "abc/def"}, {2, "cba/fed"}, {3, "fed/cba"}, {4, "def/abc"},
      {5, "ad/be/cf"}, {6, "da/eb/fc"}, {7, "fc/eb/da"}, {8, "cf/be/ad"},
      {0, "abc/def"}, {9, "abc/def"},  // not an orientation: as stored
  };
  for (const Case& c : cases) {
    TBitmap picture;
    picture.SetSize(3, 2, false);
    for (int32_t i = 0; i < 6; ++i) picture.SetPixel(i % 3, i / 3, static_cast<TColor>('a' + i));
    ApplyOrientation(picture, c.orientation);
    std::string seen;
    for (int32_t y = 0; y < picture.Height(); ++y) {
      if (y > 0) seen += '/';
      for (int32_t x = 0; x < picture.Width(); ++x) seen += static_cast<char>(picture.Pixel(x, y));
    }
    EXPECT_EQ(seen, c.seen) << "orientation " << c.orientation;
  }
}

TEST(Orientation, RowsHandedOverOneAtATimeEqualThePictureTurnedWhole) {
  // Taller than two bands, with a short last band; the invalid orientations leave it as stored.
  const int32_t width = 5, height = 2 * UprightRows::kBandRows + 3;
  TBitmap stored;
  stored.SetSize(width, height, false);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t i = 0; i < 3 * width; ++i) stored.ScanLine(y)[i] = static_cast<uint8_t>(y * 31 + i * 7);
  for (int orientation = 0; orientation <= 9; ++orientation) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation);
    TBitmap seen;
    UprightRows rows(seen, orientation, width, height);
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(rows.Row(y), stored.ScanLine(y), 3 * width);
      rows.RowDone(y);
    }
    TBitmap expected = stored.Clone();
    ApplyOrientation(expected, orientation);
    ASSERT_EQ(seen.Width(), expected.Width());
    ASSERT_EQ(seen.Height(), expected.Height());
    for (int32_t y = 0; y < seen.Height(); ++y)
      ASSERT_EQ(std::memcmp(seen.ScanLine(y), expected.ScanLine(y), 3 * seen.Width()), 0) << "row " << y;
  }
}

}  // namespace
}  // namespace pictrim
