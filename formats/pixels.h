// The pixel helpers of the picture readers: samples to bytes, alpha over white, rows into a
// working bitmap.
#pragma once

#include <cstdint>
#include <span>

#include "bitmap.h"
#include "errors.h"
#include "picture.h"

namespace pictrim {

// A colour channel with straight (unassociated) alpha, 0 transparent .. 255 opaque, drawn over
// white, as drawing the picture onto the white working bitmap leaves it.
constexpr uint8_t OverWhite(uint32_t value, uint32_t alpha) {
  return static_cast<uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// The same for a channel already multiplied by its alpha; damaged data (value > alpha) saturates.
constexpr uint8_t PremultipliedOverWhite(uint32_t value, uint32_t alpha) {
  const uint32_t result = value + (255 - alpha);
  return static_cast<uint8_t>(result > 255 ? 255 : result);
}

// A sample of 0..maxValue as 0..255, rounded; samples above maxValue count as maxValue.
constexpr uint8_t ScaleSample(uint32_t value, uint32_t maxValue) {
  if (value >= maxValue) return 255;
  return static_cast<uint8_t>((uint64_t{value} * 255 + maxValue / 2) / maxValue);
}

// A 16-bit sample as 8 bits, rounded.
constexpr uint8_t Sample16To8(uint32_t value) {
  return static_cast<uint8_t>((value * 255 + 32767) / 65535);
}

// Pixel x of a working bitmap's row, in its blue, green, red byte order.
inline void PutRGB(uint8_t* row, int64_t x, uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t* p = row + 3 * x;
  p[0] = blue;
  p[1] = green;
  p[2] = red;
}

// A row of palette indices as colours; every index must name an entry of palette.
inline void PutIndexedRow(uint8_t* row, std::span<const uint8_t> indices, const TPalette& palette) {
  for (size_t x = 0; x < indices.size(); ++x) {
    const TPaletteEntry& c = palette[indices[x]];
    PutRGB(row, static_cast<int64_t>(x), c.Red, c.Green, c.Blue);
  }
}

// A new picture bitmap after checking the declared size; its pixels are left unset unless
// fillWhite, for decoders that write every pixel.
inline TBitmap NewPictureBitmap(int64_t width, int64_t height, const char* format,
                                bool fillWhite = false) {
  kPictureLimits.CheckWholePicture<EInvalidGraphic>(width, height, format);
  TBitmap bitmap;
  bitmap.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height), fillWhite);
  return bitmap;
}

// count gray levels from black to white, for indexed pictures that carry no palette.
inline TPalette GrayPalette(int count) {
  TPalette palette(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    uint8_t v = static_cast<uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
    palette[static_cast<size_t>(i)] = {v, v, v};
  }
  return palette;
}

}  // namespace pictrim
