#include "orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bytereader.h"
#include "errors.h"
#include "picture.h"

namespace pictrim {

namespace {

void CopyPixel(const uint8_t* from, uint8_t* to) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

// A TIFF header ("II" or "MM", 42, offset of IFD0), then IFD0's entries of 12 bytes each: tag,
// type, value count, and the value itself when it fits in four bytes.
constexpr uint16_t kLittleEndian = 0x4949, kBigEndian = 0x4D4D;  // "II", "MM"
constexpr uint16_t kTiffMagic = 42;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

}  // namespace

int ExifOrientation(std::span<const uint8_t> exif) {
  try {
    ByteReader r(exif, "EXIF");
    uint16_t order = r.U16LE();
    if (order != kLittleEndian && order != kBigEndian) return 1;
    bool big = order == kBigEndian;
    auto u16 = [&] { return big ? r.U16BE() : r.U16LE(); };
    auto u32 = [&] { return big ? r.U32BE() : r.U32LE(); };
    if (u16() != kTiffMagic) return 1;
    r.Seek(u32());
    uint16_t count = u16();
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t tag = u16(), type = u16();
      u32();  // value count
      if (tag == kOrientationTag && type == kShortType) {
        uint16_t value = u16();
        return value >= 1 && value <= 8 ? value : 1;
      }
      r.Skip(4);
    }
  } catch (const EInvalidGraphic&) {
    // A damaged EXIF block never keeps a photo from loading; it just says nothing.
  }
  return 1;
}

void ApplyOrientation(TBitmap& bitmap, int orientation) {
  const OrientationLayout layout = LayoutOf(orientation);
  if (bitmap.Empty() || (!layout.turned && !layout.lastFirst && !layout.mirrored)) return;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  TBitmap seen;
  seen.SetSize(OrientedWidth(orientation, w, h), OrientedHeight(orientation, w, h), false);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const SeenPixel at = SeenPosition(layout, w, h, x, y);
      CopyPixel(bitmap.ScanLine(y) + 3 * static_cast<size_t>(x), seen.ScanLine(at.y) + 3 * static_cast<size_t>(at.x));
    }
  seen.Palette = std::move(bitmap.Palette);
  ReplaceInPlace(bitmap, seen);
}

void PlaceOrientedRows(TBitmap& seen, int orientation, int32_t storedWidth, int32_t storedHeight,
                       int32_t firstRow, int32_t count, const uint8_t* rows, size_t stride) {
  const OrientationLayout layout = LayoutOf(orientation);
  const int32_t w = storedWidth, h = storedHeight;
  if (count <= 0 || w <= 0) return;
  if (!layout.turned) {
    // Each stored row is one seen row, counted from the top or the bottom, its pixels in order or
    // mirrored.
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* from = rows + static_cast<size_t>(k) * stride;
      const int32_t sy = firstRow + k;
      uint8_t* to = seen.ScanLine(layout.lastFirst ? h - 1 - sy : sy);
      if (!layout.mirrored) {
        std::memcpy(to, from, 3 * static_cast<size_t>(w));
        continue;
      }
      for (int32_t sx = 0; sx < w; ++sx)
        CopyPixel(from + 3 * static_cast<size_t>(sx), to + 3 * static_cast<size_t>(w - 1 - sx));
    }
    return;
  }
  // The band's rows become count neighbouring seen columns (SeenPosition), so each seen row takes
  // count neighbouring pixels. They move four bytes at a time, the fourth being the next pixel's
  // first (or the byte after a row, hence the one more byte), except the last.
  const int32_t firstColumn = layout.lastFirst ? h - firstRow - count : firstRow;
  for (int32_t y = 0; y < w; ++y) {
    const int32_t sx = layout.mirrored ? w - 1 - y : y;
    const uint8_t* column = rows + 3 * static_cast<size_t>(sx);
    uint8_t* to = seen.ScanLine(y) + 3 * static_cast<size_t>(firstColumn);
    for (int32_t k = 0; k < count; ++k, to += 3) {
      const int32_t band = layout.lastFirst ? count - 1 - k : k;
      const uint8_t* from = column + static_cast<size_t>(band) * stride;
      if (k + 1 < count) {
        uint32_t pixel;
        std::memcpy(&pixel, from, 4);
        std::memcpy(to, &pixel, 4);
      } else {
        CopyPixel(from, to);
      }
    }
  }
}

UprightRows::UprightRows(TBitmap& seen, int orientation, int32_t storedWidth, int32_t storedHeight)
    : seen_(seen), orientation_(orientation), width_(storedWidth), height_(storedHeight) {
  const OrientationLayout layout = LayoutOf(orientation);
  const bool upright = !layout.turned && !layout.lastFirst && !layout.mirrored;
  seen.SetSize(OrientedWidth(orientation, storedWidth, storedHeight),
               OrientedHeight(orientation, storedWidth, storedHeight), false);
  // A band of no more rows than the picture has, so that a wide picture of a few rows needs no
  // more than itself; one byte more: PlaceOrientedRows moves pixels four bytes at a time.
  if (!upright)
    band_.resize(static_cast<size_t>(std::clamp(storedHeight, 1, kBandRows)) * 3 * static_cast<size_t>(storedWidth) + 1);
}

uint8_t* UprightRows::Row(int32_t storedRow) {
  if (band_.empty()) return seen_.ScanLine(storedRow);
  return band_.data() + static_cast<size_t>(storedRow % kBandRows) * 3 * static_cast<size_t>(width_);
}

void UprightRows::RowDone(int32_t storedRow) {
  if (band_.empty() || ((storedRow + 1) % kBandRows != 0 && storedRow + 1 != height_)) return;
  const int32_t first = storedRow - storedRow % kBandRows;
  PlaceOrientedRows(seen_, orientation_, width_, height_, first, storedRow + 1 - first, band_.data(),
                    3 * static_cast<size_t>(width_));
}

}  // namespace pictrim
