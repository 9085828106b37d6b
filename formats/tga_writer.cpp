// The TGA copy: run-length-compressed 24-bit true colour, top row first, each row packed on its own.
#include <cstring>

#include "bytewriter.h"
#include "savecopy.h"

namespace pictrim {

namespace {

bool SamePixel(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 3) == 0; }

// Packs one row of count pixels. Each pass looks at the pixels left: D, the pixels before the
// first one that equals its successor, goes out as a raw packet; otherwise S, the run of pixels
// equal to the current one, goes out as a run packet. Both are limited to 128.
void PackRow(std::vector<uint8_t>& out, const uint8_t* pixel, int32_t count) {
  while (count > 0) {
    int32_t different = 0;
    while (different < count && different < 128 &&
           !(different + 1 < count && SamePixel(pixel + 3 * different, pixel + 3 * (different + 1))))
      ++different;
    int32_t same = 1;
    while (same < count && same < 128 && SamePixel(pixel, pixel + 3 * same)) ++same;

    if (different > 0) {
      PutU8(out, static_cast<uint32_t>(different - 1));
      out.insert(out.end(), pixel, pixel + 3 * different);
      pixel += 3 * different;
      count -= different;
    } else {
      PutU8(out, static_cast<uint32_t>(same - 1 + 128));
      out.insert(out.end(), pixel, pixel + 3);
      pixel += 3 * same;
      count -= same;
    }
  }
}

}  // namespace

std::vector<uint8_t> BitmapToTarga(const TBitmap& bitmap) {
  std::vector<uint8_t> out;
  if (bitmap.Empty()) return out;
  // The header holds 16-bit sides; a larger picture would come out as a different, wrong one.
  if (bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF)
    throw Exception(FormatText("A TGA copy can be at most 65535 x 65535 pixels, not %d x %d",
                                 bitmap.Width(), bitmap.Height()));

  PutU8(out, 0);         // no image ID
  PutU8(out, 0);         // no colour map
  PutU8(out, 10);        // run-length-encoded true colour
  PutU16LE(out, 0);      // first colour-map entry
  PutU16LE(out, 256);    // colour-map length and entry size, although no map follows
  PutU8(out, 24);
  PutU16LE(out, 0);      // X and Y origin
  PutU16LE(out, 0);
  PutU16LE(out, static_cast<uint32_t>(bitmap.Width()));
  PutU16LE(out, static_cast<uint32_t>(bitmap.Height()));
  PutU8(out, 24);
  PutU8(out, 0x20);      // origin at the top left

  for (int32_t y = 0; y < bitmap.Height(); ++y) PackRow(out, bitmap.ScanLine(y), bitmap.Width());
  return out;
}

}  // namespace pictrim
