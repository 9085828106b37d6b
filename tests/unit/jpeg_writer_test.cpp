// The JPEG copy: its markers (JFIF 1.01, quality-90 tables, 4:2:0 baseline frame, standard Huffman
// tables, no restart interval), the floating-point DCT, and libjpeg reading it back.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include <jpeglib.h>

#include "savecopy.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

// The segments up to the start of scan: marker code and payload.
std::vector<std::pair<int, std::vector<uint8_t>>> Segments(const std::vector<uint8_t>& file) {
  EXPECT_EQ(U16BE(file, 0), 0xFFD8u);
  std::vector<std::pair<int, std::vector<uint8_t>>> segments;
  for (size_t at = 2; at + 4 <= file.size();) {
    EXPECT_EQ(file[at], 0xFF);
    const int marker = file[at + 1];
    const uint32_t length = U16BE(file, at + 2);
    segments.emplace_back(marker, std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(at + 4),
                                                       file.begin() + static_cast<ptrdiff_t>(at + 2 + length)));
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

// The standard tables of the JPEG standard (Annex K), in natural order, and the zigzag order in
// which DQT stores them.
const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality 90 scales the tables to 20 %, rounded, limited to 1..255.
std::vector<uint8_t> ExpectedDqt(int id, const int* table) {
  std::vector<uint8_t> dqt{static_cast<uint8_t>(id)};
  for (int k = 0; k < 64; ++k)
    dqt.push_back(static_cast<uint8_t>(std::clamp((table[kZigzag[k]] * 20 + 50) / 100, 1, 255)));
  return dqt;
}

TEST(JpegWriter, MarkersOfABaselineQuality90Jfif) {
  std::vector<uint8_t> file = BitmapToJpeg(GradientBitmap(33, 17), 90);
  auto segments = Segments(file);
  std::vector<int> markers;
  std::map<int, std::vector<std::vector<uint8_t>>> byMarker;
  for (auto& [marker, data] : segments) {
    markers.push_back(marker);
    byMarker[marker].push_back(data);
  }
  // APP0, two DQT, SOF0, four DHT, SOS: no restart interval, no other application segment.
  EXPECT_EQ(markers, (std::vector<int>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  EXPECT_EQ(U16BE(file, file.size() - 2), 0xFFD9u);

  EXPECT_EQ(byMarker[0xE0][0], (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(byMarker[0xDB][0], ExpectedDqt(0, kLuminance));
  EXPECT_EQ(byMarker[0xDB][1], ExpectedDqt(1, kChrominance));
  // 8 bits, 17 high, 33 wide, three components: Y 2x2 with table 0, Cb and Cr 1x1 with table 1.
  EXPECT_EQ(byMarker[0xC0][0], (std::vector<uint8_t>{8, 0, 17, 0, 33, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  // The standard luminance DC table: class 0, id 0, its code counts and values.
  EXPECT_EQ(byMarker[0xC4][0], (std::vector<uint8_t>{0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// The same pixels through libjpeg directly, with only the DCT method chosen.
std::vector<uint8_t> Reference(const TBitmap& bitmap, J_DCT_METHOD method) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.dct_method = method;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(bitmap.ScanLine(static_cast<int32_t>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> file(buffer, buffer + size);
  free(buffer);
  return file;
}

TEST(JpegWriter, EncodedWithTheFloatingPointDct) {
  TBitmap bitmap = NoiseBitmap(40, 24);
  std::vector<uint8_t> file = BitmapToJpeg(bitmap, 90);
  EXPECT_EQ(file, Reference(bitmap, JDCT_FLOAT));
  EXPECT_NE(file, Reference(bitmap, JDCT_ISLOW));  // the comparison can tell them apart
}

TEST(JpegWriter, LibjpegReadsBackCloseToThePixels) {
  for (auto [width, height] : {std::pair{64, 48}, {7, 1}, {1, 9}}) {
    TBitmap bitmap = GradientBitmap(width, height);
    std::vector<uint8_t> file = BitmapToJpeg(bitmap, 90);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    ASSERT_EQ(cinfo.output_width, static_cast<JDIMENSION>(width));
    ASSERT_EQ(cinfo.output_height, static_cast<JDIMENSION>(height));
    std::vector<uint8_t> row(bitmap.Stride());
    long error = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
      const int32_t y = static_cast<int32_t>(cinfo.output_scanline);
      JSAMPROW out = row.data();
      jpeg_read_scanlines(&cinfo, &out, 1);
      for (size_t i = 0; i < row.size(); ++i) error += std::abs(row[i] - bitmap.ScanLine(y)[i]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    EXPECT_LT(static_cast<double>(error) / static_cast<double>(bitmap.ByteSize()), 3.0) << width << "x" << height;
  }
}

TEST(JpegWriter, TooLongASideIsJpegError41AndEmptyGivesNoBytes) {
  TBitmap wide;
  wide.SetSize(65501, 1);
  try {
    BitmapToJpeg(wide, 90);
    FAIL() << "encoded a side of 65501";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EJPEG");
    EXPECT_EQ(e.Message(), "JPEG error #41");
  }
  EXPECT_TRUE(BitmapToJpeg(TBitmap(), 90).empty());
}

}  // namespace
}  // namespace pictrim
