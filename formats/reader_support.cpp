#include "reader_support.h"

#include <algorithm>
#include <utility>

namespace pictrim {

namespace {

void CopyPixel(const uint8_t* from, uint8_t* to) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

void MirrorRows(TBitmap& bitmap) {
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t left = 0, right = bitmap.Width() - 1; left < right; ++left, --right)
      std::swap_ranges(row + 3 * left, row + 3 * left + 3, row + 3 * right);
  }
}

void FlipVertically(TBitmap& bitmap) {
  for (int32_t top = 0, bottom = bitmap.Height() - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(bitmap.ScanLine(top), bitmap.ScanLine(top) + bitmap.Stride(),
                     bitmap.ScanLine(bottom));
}

}  // namespace

void ApplyOrientation(TBitmap& bitmap, int orientation) {
  if (bitmap.Empty()) return;
  switch (orientation) {
    case 2: MirrorRows(bitmap); return;
    case 3: MirrorRows(bitmap); FlipVertically(bitmap); return;
    case 4: FlipVertically(bitmap); return;
    case 5: case 6: case 7: case 8: break;
    default: return;
  }
  // The stored picture is W x H; the one to be seen is H x W. For each pixel seen at (x, y) the
  // stored pixel is: 5 (transposed) (y, x); 6 (turned right) (y, H-1-x);
  // 7 (transversed) (W-1-y, H-1-x); 8 (turned left) (W-1-y, x).
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  TBitmap turned;
  turned.SetSize(h, w, false);
  for (int32_t y = 0; y < w; ++y) {
    uint8_t* out = turned.ScanLine(y);
    const int32_t sx = orientation == 5 || orientation == 6 ? y : w - 1 - y;
    for (int32_t x = 0; x < h; ++x) {
      const int32_t sy = orientation == 5 || orientation == 8 ? x : h - 1 - x;
      CopyPixel(bitmap.ScanLine(sy) + 3 * static_cast<size_t>(sx), out + 3 * static_cast<size_t>(x));
    }
  }
  turned.Palette = std::move(bitmap.Palette);
  ReplaceInPlace(bitmap, turned);
}

}  // namespace pictrim
