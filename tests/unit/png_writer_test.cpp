// The PNG copy: chunk layout and CRCs, Sub filtering, one level-8 zlib stream, tRNS for transparent
// bitmaps, and libpng reading back the exact pixels.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

#include "savecopy.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

struct Chunk {
  std::string Type;
  std::vector<uint8_t> Data;
};

// The chunks after the signature, each checked against its CRC.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& file) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::memcmp(file.data(), kSignature, 8), 0);
  std::vector<Chunk> chunks;
  for (size_t at = 8; at < file.size();) {
    const uint32_t length = U32BE(file, at);
    Chunk chunk{std::string(file.begin() + static_cast<ptrdiff_t>(at + 4), file.begin() + static_cast<ptrdiff_t>(at + 8)),
                std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(at + 8),
                                     file.begin() + static_cast<ptrdiff_t>(at + 8 + length))};
    const uLong crc = crc32(0, file.data() + at + 4, 4 + length);
    EXPECT_EQ(U32BE(file, at + 8 + length), crc) << chunk.Type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

std::vector<std::string> Types(const std::vector<Chunk>& chunks) {
  std::vector<std::string> types;
  for (const Chunk& c : chunks) types.push_back(c.Type);
  return types;
}

// Decodes with libpng as 8-bit RGB; the tRNS colour, if any, goes to *key.
TBitmap DecodeWithLibpng(const std::vector<uint8_t>& file, png_color_16* key = nullptr) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
  image.format = PNG_FORMAT_BGR;
  TBitmap bitmap;
  bitmap.SetSize(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, bitmap.ScanLine(0), static_cast<png_int_32>(bitmap.Stride()), nullptr))
      << image.message;
  if (key) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Source {
      const std::vector<uint8_t>* File;
      size_t At;
    } source{&file, 0};
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
      auto* s = static_cast<Source*>(png_get_io_ptr(p));
      std::memcpy(out, s->File->data() + s->At, n);
      s->At += n;
    });
    png_read_info(png, info);
    png_bytep alpha;
    int count;
    png_color_16p color = nullptr;
    EXPECT_TRUE(png_get_tRNS(png, info, &alpha, &count, &color));
    if (color) *key = *color;
    png_destroy_read_struct(&png, &info, nullptr);
  }
  return bitmap;
}

TEST(PngWriter, ChunksHeaderAndExactPixels) {
  TBitmap bitmap = GradientBitmap(37, 11);
  std::vector<uint8_t> file = BitmapToPng(bitmap, 8);
  std::vector<Chunk> chunks = Chunks(file);
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(chunks[0].Data, (std::vector<uint8_t>{0, 0, 0, 37, 0, 0, 0, 11, 8, 2, 0, 0, 0}));
  EXPECT_TRUE(chunks.back().Data.empty());

  TBitmap decoded = DecodeWithLibpng(file);
  ASSERT_EQ(decoded.Width(), 37);
  ASSERT_EQ(decoded.Height(), 11);
  EXPECT_EQ(std::memcmp(decoded.ScanLine(0), bitmap.ScanLine(0), bitmap.ByteSize()), 0);
}

TEST(PngWriter, OneLevel8StreamOfSubFilteredRowsInIdatChunksUpTo65535Bytes) {
  TBitmap bitmap = NoiseBitmap(160, 150);  // about 72 KB that does not compress
  std::vector<uint8_t> file = BitmapToPng(bitmap, 8);
  std::vector<Chunk> chunks = Chunks(file);
  std::vector<uint8_t> stream;
  size_t idats = 0;
  for (const Chunk& c : chunks) {
    if (c.Type != "IDAT") continue;
    ++idats;
    EXPECT_LE(c.Data.size(), 65535u);
    stream.insert(stream.end(), c.Data.begin(), c.Data.end());
  }
  EXPECT_GE(idats, 2u);
  EXPECT_EQ(chunks[1].Data.size(), 65535u);  // cut at the limit, not before

  std::vector<uint8_t> rows(150 * (1 + 160 * 3));
  uLongf rowsSize = rows.size();
  ASSERT_EQ(uncompress(rows.data(), &rowsSize, stream.data(), stream.size()), Z_OK);
  ASSERT_EQ(rowsSize, rows.size());
  for (size_t y = 0; y < 150; ++y) EXPECT_EQ(rows[y * (1 + 160 * 3)], 1) << "filter of row " << y;

  // zlib is deterministic: the same rows compressed at level 8 give the very same stream.
  std::vector<uint8_t> again(compressBound(rows.size()));
  uLongf againSize = again.size();
  ASSERT_EQ(compress2(again.data(), &againSize, rows.data(), rows.size(), 8), Z_OK);
  again.resize(againSize);
  EXPECT_EQ(stream, again);
}

TEST(PngWriter, TransparentBitmapGetsTrnsWithItsColour) {
  TBitmap bitmap = GradientBitmap(6, 4);
  bitmap.SetPixel(0, 3, RGBToColor(0x12, 0x34, 0x56));  // bottom-left: the automatic colour
  bitmap.Transparent = true;
  std::vector<Chunk> chunks = Chunks(BitmapToPng(bitmap, 8));
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "tRNS", "IDAT", "IEND"}));
  EXPECT_EQ(chunks[1].Data, (std::vector<uint8_t>{0, 0x12, 0, 0x34, 0, 0x56}));

  bitmap.SetTransparentColor(RGBToColor(200, 100, 50));  // a fixed colour
  std::vector<uint8_t> file = BitmapToPng(bitmap, 8);
  png_color_16 key{};
  DecodeWithLibpng(file, &key);
  EXPECT_EQ(key.red, 200);
  EXPECT_EQ(key.green, 100);
  EXPECT_EQ(key.blue, 50);
}

TEST(PngWriter, OnePixelHighAndEmpty) {
  TBitmap line = GradientBitmap(9, 1);
  TBitmap decoded = DecodeWithLibpng(BitmapToPng(line, 8));
  EXPECT_EQ(std::memcmp(decoded.ScanLine(0), line.ScanLine(0), line.ByteSize()), 0);
  EXPECT_TRUE(BitmapToPng(TBitmap(), 8).empty());
}

}  // namespace
}  // namespace pictrim
