// The TGA copy: the fixed header and the per-row raw/run packets.
#include <gtest/gtest.h>

#include "savecopy.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

// The packets of the pixel data as (run?, pixel count) pairs.
std::vector<std::pair<bool, int>> Packets(const std::vector<uint8_t>& file) {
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
TBitmap Decode(const std::vector<uint8_t>& file) {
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

TEST(TgaWriter, HeaderExactly) {
  std::vector<uint8_t> file = BitmapToTarga(GradientBitmap(300, 2));
  const std::vector<uint8_t> header(file.begin(), file.begin() + 18);
  EXPECT_EQ(header, (std::vector<uint8_t>{0, 0, 10, 0, 0, 0, 1, 24, 0, 0, 0, 0, 44, 1, 2, 0, 24, 0x20}));
}

TEST(TgaWriter, RowsPackedByTheRawRunRule) {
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
    EXPECT_EQ(Packets(file), test.packets) << test.name;
  }

  // 200 pixels whose neighbours all differ: raw 128, raw 72.
  TBitmap different = BitmapOf(200, 1, [](int32_t x, int32_t) { return TColor(x * 3 + 1); });
  EXPECT_EQ(Packets(BitmapToTarga(different)),
            (std::vector<std::pair<bool, int>>{{false, 128}, {false, 72}}));
}

TEST(TgaWriter, DecodesToThePixelsRowByRow) {
  // Runs that reach the end of a row must stop there; noise mixes in raw packets.
  TBitmap bitmap = BitmapOf(150, 7, [](int32_t x, int32_t y) {
    if (y % 2 == 0) return TColor(x < 140 ? 0x00FF00 : 0x0000FF);
    return TColor((x * 2654435761u >> (y % 5)) & 0xFFFFFF);
  });
  bitmap.SetPixel(149, 6, 0x00FF00);
  std::vector<uint8_t> file = BitmapToTarga(bitmap);
  TBitmap decoded = Decode(file);
  for (int32_t y = 0; y < 7; ++y)
    ASSERT_TRUE(std::equal(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Stride(), decoded.ScanLine(y)))
        << "row " << y;
}

TEST(TgaWriter, EmptyGivesNoBytesAndOversizeIsRefused) {
  EXPECT_TRUE(BitmapToTarga(TBitmap()).empty());
  EXPECT_EQ(BitmapToTarga(GradientBitmap(1, 1)).size(), 18u + 4);
  TBitmap wide;
  wide.SetSize(65536, 1);
  EXPECT_THROW(BitmapToTarga(wide), Exception);
}

}  // namespace
}  // namespace pictrim
