// The BMP copy: headers, bottom-up padded rows, the palette as a colour table.
#include <gtest/gtest.h>

#include "savecopy.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

TEST(BmpWriter, HeadersAndBottomUpPaddedRows) {
  TBitmap bitmap = GradientBitmap(5, 3);  // 15 bytes a row, padded to 16
  std::vector<uint8_t> file = BitmapToBmp(bitmap);
  ASSERT_EQ(file.size(), 14u + 40 + 16 * 3);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(U32LE(file, 2), file.size());
  EXPECT_EQ(U32LE(file, 6), 0u);
  EXPECT_EQ(U32LE(file, 10), 54u);
  const uint32_t info[] = {40, 5, 3};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(U32LE(file, 14 + 4 * i), info[i]);
  EXPECT_EQ(U16LE(file, 26), 1u);
  EXPECT_EQ(U16LE(file, 28), 24u);
  EXPECT_EQ(U32LE(file, 30), 0u);       // no compression
  EXPECT_EQ(U32LE(file, 34), 48u);      // pixel data size
  for (size_t at : {38, 42, 46, 50}) EXPECT_EQ(U32LE(file, at), 0u) << at;

  for (int32_t row = 0; row < 3; ++row) {
    const size_t at = 54 + 16 * static_cast<size_t>(row);
    const uint8_t* expected = bitmap.ScanLine(2 - row);
    EXPECT_TRUE(std::equal(expected, expected + 15, file.begin() + static_cast<ptrdiff_t>(at))) << row;
    EXPECT_EQ(file[at + 15], 0) << row;
  }
}

TEST(BmpWriter, PaletteBecomesTheColourTable) {
  TBitmap bitmap = GradientBitmap(4, 1);  // rows need no padding
  bitmap.Palette = {{1, 2, 3}, {200, 100, 50}, {0, 0, 255}};
  std::vector<uint8_t> file = BitmapToBmp(bitmap);
  ASSERT_EQ(file.size(), 14u + 40 + 3 * 4 + 12);
  EXPECT_EQ(U32LE(file, 10), 66u);  // pixel offset counts the table
  EXPECT_EQ(U32LE(file, 46), 3u);   // colours used
  const std::vector<uint8_t> table(file.begin() + 54, file.begin() + 66);
  EXPECT_EQ(table, (std::vector<uint8_t>{3, 2, 1, 0, 50, 100, 200, 0, 255, 0, 0, 0}));
  EXPECT_TRUE(std::equal(bitmap.ScanLine(0), bitmap.ScanLine(0) + 12, file.begin() + 66));
}

TEST(BmpWriter, EmptyBitmapGivesNoBytes) {
  EXPECT_TRUE(BitmapToBmp(TBitmap()).empty());
}

}  // namespace
}  // namespace pictrim
