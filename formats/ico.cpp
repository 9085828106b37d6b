#include "ico.h"

#include <cstring>

#include "bmp.h"
#include "bytereader.h"
#include "errors.h"
#include "png_format.h"

namespace pictrim {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct IconImage {
  std::span<const uint8_t> data;
  uint64_t pixels = 0;  // width * height as the image's own header gives them
  uint32_t depth = 0;   // bits per pixel
  bool png = false;
};

// What an image's own header says of its size and depth; false when it cannot be told.
bool Describe(IconImage& image) {
  ByteReader r(image.data, "ICO");
  if (image.data.size() >= 24 && std::memcmp(image.data.data(), kPngSignature, 8) == 0) {
    r.Seek(16);
    const uint64_t width = r.U32BE(), height = r.U32BE();
    const uint8_t bitDepth = r.U8(), colorType = r.U8();
    const uint32_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    image.pixels = width * height;
    image.depth = bitDepth * channels;
    image.png = true;
    return true;
  }
  if (image.data.size() < 16) return false;
  const uint32_t headerSize = r.U32LE();
  if (headerSize < 16) return false;
  const int64_t width = r.I32LE(), height = r.I32LE();
  r.U16LE();  // planes
  image.depth = r.U16LE();
  image.pixels = static_cast<uint64_t>(width < 0 ? -width : width) *
                 static_cast<uint64_t>((height < 0 ? -height : height) / 2);
  return true;
}

TGraphic ReadIconFile(std::span<const uint8_t> file, const std::string&) { return ReadIcon(file); }

}  // namespace

TGraphic ReadIcon(std::span<const uint8_t> file) {
  ByteReader r(file, "ICO");
  const uint16_t reserved = r.U16LE(), type = r.U16LE(), count = r.U16LE();
  if (reserved != 0 || (type != 1 && type != 2)) r.Fail("the file is not an icon");
  if (count == 0) r.Fail("the icon holds no image");

  IconImage best;
  bool found = false;
  for (uint16_t i = 0; i < count; ++i) {
    r.Seek(6 + uint64_t{i} * 16 + 8);
    const uint32_t size = r.U32LE(), offset = r.U32LE();
    // An image that the end of the file cuts off before its header ends cannot tell whether it
    // was the largest. One cut later goes to its decoder as far as it goes, which refuses it only
    // when rows of its pixels are missing.
    if (offset >= file.size()) r.Fail("the file is truncated");
    const bool cut = size > file.size() - offset;
    IconImage image{file.subspan(offset, cut ? file.size() - offset : size)};
    if (!Describe(image)) {
      if (cut) r.Fail("the file is truncated");
      continue;
    }
    if (!found || image.pixels > best.pixels || (image.pixels == best.pixels && image.depth > best.depth)) {
      best = image;
      found = true;
    }
  }
  if (!found) r.Fail("the icon holds no readable image");

  TGraphic picture = best.png ? ReadPng(best.data) : ReadIconDib(best.data);
  picture.Image.Palette.clear();
  picture.Transparent = true;  // what an icon masks is not painted
  return picture;
}

const PictureFormat IcoFormat{"ICO", ReadIconFile, nullptr};

}  // namespace pictrim
