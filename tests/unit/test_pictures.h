// Small pictures and helpers shared by the writer and command-line tests.
#pragma once

#include <gtest/gtest.h>

#include "temp_folder_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bitmap.h"

namespace pictrim::test {

// Every pixel from color(x, y).
template <typename ColorAt>
TBitmap BitmapOf(int32_t width, int32_t height, ColorAt color) {
  TBitmap bitmap;
  bitmap.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) bitmap.SetPixel(x, y, color(x, y));
  return bitmap;
}

// Random colours: neighbours almost never equal, nothing compresses.
inline TBitmap NoiseBitmap(int32_t width, int32_t height, uint32_t seed = 1) {
  std::mt19937 random(seed);
  return BitmapOf(width, height, [&random](int32_t, int32_t) { return TColor(random() & 0xFFFFFF); });
}

// A smooth picture with every pixel distinct enough to show a shifted or mirrored copy.
inline TBitmap GradientBitmap(int32_t width, int32_t height) {
  return BitmapOf(width, height, [](int32_t x, int32_t y) {
    return RGBToColor(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
                      static_cast<uint8_t>(128 + x - y));
  });
}

inline uint32_t U16LE(const std::vector<uint8_t>& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
inline uint32_t U32LE(const std::vector<uint8_t>& b, size_t at) { return U16LE(b, at) | (U16LE(b, at + 2) << 16); }
inline uint32_t U16BE(const std::vector<uint8_t>& b, size_t at) { return (b.at(at) << 8) | b.at(at + 1); }
inline uint32_t U32BE(const std::vector<uint8_t>& b, size_t at) { return (U16BE(b, at) << 16) | U16BE(b, at + 2); }

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pictrim-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }  // ends with "/"
  std::string Path(const std::string& name) const { return path_ + name; }
  // The names of the files in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace pictrim::test
