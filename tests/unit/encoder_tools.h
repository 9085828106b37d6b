// Fixtures made by the formats' own command-line encoders and decoders (Debian's heif-enc,
// heif-convert, avifenc, cwebp, dwebp, img2webp), run in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap.h"
#include "picture_fixtures.h"
#include "png_format.h"
#include "test_pictures.h"

namespace pictrim::test {

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command in the folder; on failure the test fails with the command's output.
inline bool RunTool(const TempFolder& folder, const std::string& command) {
  const std::string log = folder.Path(".tool-log");
  const int status =
      std::system(("cd '" + folder.Path() + "' && { " + command + "; } >'" + log + "' 2>&1 </dev/null").c_str());
  if (status != 0) {
    const std::vector<uint8_t> text = ReadBytes(log);
    ADD_FAILURE() << command << " failed (status " << status << "):\n" << std::string(text.begin(), text.end());
  }
  return status == 0;
}

// Writes `input` as inputName into a fresh folder, runs the command there and returns the file
// outputName that it made (empty when it failed).
inline std::vector<uint8_t> Convert(const std::vector<uint8_t>& input, const std::string& inputName,
                                    const std::string& command, const std::string& outputName) {
  TempFolder folder;
  WriteBytes(folder.Path(inputName), input);
  if (!RunTool(folder, command)) return {};
  return ReadBytes(folder.Path(outputName));
}

// A PNG of 8-bit RGB or RGBA (hasAlpha) pixels from color(x, y) (alpha in the top byte,
// 0 transparent).
template <typename ColorAt>
std::vector<uint8_t> Png8(uint32_t width, uint32_t height, bool hasAlpha, ColorAt color) {
  fixtures::PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.colorType = hasAlpha ? 6 : 2;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t c = color(static_cast<int32_t>(x), static_cast<int32_t>(y));
      layout.rows.insert(layout.rows.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                             static_cast<uint8_t>(c >> 16)});
      if (hasAlpha) layout.rows.push_back(static_cast<uint8_t>(c >> 24));
    }
  return fixtures::EncodePng(layout);
}

// A 16-bit RGB PNG from samples (red, green, blue for each pixel, rows from the top).
inline std::vector<uint8_t> Png16(uint32_t width, uint32_t height, const std::vector<uint16_t>& samples) {
  fixtures::PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.colorType = 2;
  layout.bitDepth = 16;
  for (uint16_t s : samples) layout.rows.insert(layout.rows.end(), {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
  return fixtures::EncodePng(layout);
}

// A reference decoding written as PNG, as the working bitmap our PNG reader makes of it.
inline TBitmap PngPicture(const std::vector<uint8_t>& png) { return ReadPng(png).Image; }

// The largest difference of any colour component between two pictures of the same size.
inline int LargestDifference(const TBitmap& a, const TBitmap& b) {
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 256;
  int largest = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (size_t i = 0; i < a.Stride(); ++i)
      largest = std::max(largest, std::abs(int{a.ScanLine(y)[i]} - int{b.ScanLine(y)[i]}));
  return largest;
}

}  // namespace pictrim::test
