// The BMP copy: a plain uncompressed 24-bit Windows bitmap file.
#include <algorithm>

#include "bytewriter.h"
#include "savecopy.h"

namespace pictrim {

std::vector<uint8_t> BitmapToBmp(const TBitmap& bitmap) {
  std::vector<uint8_t> out;
  // An empty bitmap writes nothing at all.
  if (bitmap.Empty()) return out;

  const uint64_t rowBytes = (static_cast<uint64_t>(bitmap.Width()) * 3 + 3) & ~uint64_t{3};
  const uint64_t pixelBytes = rowBytes * static_cast<uint64_t>(bitmap.Height());
  const size_t colors = std::min<size_t>(bitmap.Palette.size(), 256);
  const uint64_t pixelOffset = 14 + 40 + 4 * colors;
  const uint64_t fileSize = pixelOffset + pixelBytes;
  // The size fields have 32 bits; a larger picture cannot be a BMP file.
  if (fileSize > UINT32_MAX)
    throw Exception(FormatText("A BMP copy of %d x %d pixels would exceed 4 GB", bitmap.Width(),
                                 bitmap.Height()));
  out.reserve(static_cast<size_t>(fileSize));

  // File header.
  out.push_back('B');
  out.push_back('M');
  PutU32LE(out, static_cast<uint32_t>(fileSize));
  PutU32LE(out, 0);
  PutU32LE(out, static_cast<uint32_t>(pixelOffset));

  // Information header: a positive height stores the bottom row first.
  PutU32LE(out, 40);
  PutU32LE(out, static_cast<uint32_t>(bitmap.Width()));
  PutU32LE(out, static_cast<uint32_t>(bitmap.Height()));
  PutU16LE(out, 1);
  PutU16LE(out, 24);
  PutU32LE(out, 0);
  PutU32LE(out, static_cast<uint32_t>(pixelBytes));
  PutU32LE(out, 0);
  PutU32LE(out, 0);
  PutU32LE(out, static_cast<uint32_t>(colors));
  PutU32LE(out, 0);

  for (size_t i = 0; i < colors; ++i) {
    const TPaletteEntry& e = bitmap.Palette[i];
    out.insert(out.end(), {e.Blue, e.Green, e.Red, 0});
  }

  const size_t padding = static_cast<size_t>(rowBytes - bitmap.Stride());
  for (int32_t y = bitmap.Height() - 1; y >= 0; --y) {
    const uint8_t* row = bitmap.ScanLine(y);
    out.insert(out.end(), row, row + bitmap.Stride());
    out.insert(out.end(), padding, 0);
  }
  return out;
}

}  // namespace pictrim
