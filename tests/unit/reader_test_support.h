// Helpers for the picture readers' tests: building files byte by byte, reading them, and checking
// pixels and errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap.h"
#include "errors.h"
#include "picture.h"

namespace pictrim {

// A file under construction.
struct Bytes {
  std::vector<uint8_t> data;

  Bytes& U8(uint32_t v) {
    data.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& U8s(std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) U8(v);
    return *this;
  }
  Bytes& U16LE(uint32_t v) { return U8(v).U8(v >> 8); }
  Bytes& U16BE(uint32_t v) { return U8(v >> 8).U8(v); }
  Bytes& U32LE(uint32_t v) { return U16LE(v).U16LE(v >> 16); }
  Bytes& U32BE(uint32_t v) { return U16BE(v >> 16).U16BE(v); }
  Bytes& Text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Fill(size_t count, uint8_t v = 0) {
    data.insert(data.end(), count, v);
    return *this;
  }
  Bytes& Append(const std::vector<uint8_t>& more) {
    data.insert(data.end(), more.begin(), more.end());
    return *this;
  }
  // Pads with zeros (or cuts) to exactly size bytes.
  Bytes& PadTo(size_t size) {
    data.resize(size);
    return *this;
  }
  // Overwrites bytes at an offset.
  Bytes& Put(size_t offset, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) data.at(offset++) = static_cast<uint8_t>(v);
    return *this;
  }
  size_t Size() const { return data.size(); }
};

inline std::vector<uint8_t> ReadTestFile(const std::string& relative) {
  std::ifstream in(std::string(PICTRIM_TEST_DATA) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr TColor kRed = RGBToColor(255, 0, 0);
constexpr TColor kGreen = RGBToColor(0, 255, 0);
constexpr TColor kBlue = RGBToColor(0, 0, 255);
constexpr TColor kWhite = RGBToColor(255, 255, 255);
constexpr TColor kBlack = RGBToColor(0, 0, 0);

// The picture's pixels, row by row from the top, must be exactly `expected`.
inline void ExpectPixels(const TBitmap& image, int width, int height,
                         const std::vector<TColor>& expected, const std::string& what = "") {
  ASSERT_EQ(image.Width(), width) << what;
  ASSERT_EQ(image.Height(), height) << what;
  ASSERT_EQ(expected.size(), static_cast<size_t>(width * height)) << what;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(image.Pixel(x, y), expected[static_cast<size_t>(y * width + x)])
          << what << " pixel (" << x << ", " << y << ")";
}

// Every pixel within tolerance of the expected colour in each component.
inline void ExpectPixelsNear(const TBitmap& image, int width, int height,
                             const std::vector<TColor>& expected, int tolerance,
                             const std::string& what = "") {
  ASSERT_EQ(image.Width(), width) << what;
  ASSERT_EQ(image.Height(), height) << what;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      TColor got = image.Pixel(x, y), want = expected[static_cast<size_t>(y * width + x)];
      for (int shift = 0; shift < 24; shift += 8)
        EXPECT_NEAR((got >> shift) & 0xFF, (want >> shift) & 0xFF, tolerance)
            << what << " pixel (" << x << ", " << y << ") component " << shift / 8;
    }
}

// Reading must fail with EInvalidGraphic whose message contains `part`.
inline void ExpectInvalid(const PictureFormat& format, const std::vector<uint8_t>& file,
                          const std::string& part, const std::string& path = "x") {
  try {
    format.Read(file, path);
    ADD_FAILURE() << "no error; expected one containing \"" << part << "\"";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EInvalidGraphic");
    EXPECT_NE(e.Message().find(part), std::string::npos) << e.Message();
  }
}

// Every shorter prefix of a valid file fails cleanly with EInvalidGraphic (and never crashes).
inline void ExpectEveryTruncationInvalid(const PictureFormat& format,
                                         const std::vector<uint8_t>& file,
                                         const std::string& path = "x") {
  for (size_t size = 0; size < file.size(); ++size) {
    std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    try {
      format.Read(part, path);
      ADD_FAILURE() << "a file cut to " << size << " bytes was read without error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EInvalidGraphic") << size;
    }
  }
}

}  // namespace pictrim
