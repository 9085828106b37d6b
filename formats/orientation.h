// The orientation of a picture as its file stores it: the EXIF / TIFF orientation tag (TIFF 6.0,
// tag 274; EXIF 2.3, the same tag in IFD0 of the APP1 block), and turning stored rows upright as
// orientation_layout.h describes the eight orientations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bitmap.h"
#include "orientation_layout.h"

namespace pictrim {

// The orientation (1 to 8) that an EXIF block (the APP1 payload after "Exif\0\0") gives, or 1
// when it gives none or cannot be read.
int ExifOrientation(std::span<const uint8_t> exif);

// Turns a picture stored as the orientation tag describes it into the way it is meant to be seen,
// one pixel at a time: the plain reference that the tests hold the faster ways against. Values
// outside 2 to 8 leave the picture as it is. Orientations 5 to 8 swap width and height.
void ApplyOrientation(TBitmap& bitmap, int orientation);

// Puts the stored rows firstRow..firstRow + count - 1 of a storedWidth x storedHeight picture
// (24-bit rows, `stride` bytes apart from `rows`, followed by at least one more byte) where the
// orientation (2 to 8) shows them, in `seen`, a bitmap of the oriented size. A decoder that hands
// over its rows band by band so builds the upright picture without ever holding it twice; once
// every row is placed, `seen` holds what ApplyOrientation makes of the stored picture.
void PlaceOrientedRows(TBitmap& seen, int orientation, int32_t storedWidth, int32_t storedHeight,
                       int32_t firstRow, int32_t count, const uint8_t* rows, size_t stride);

// Builds the upright picture from stored rows handed over one at a time, from the top: Row(y)
// is where stored row y is to be written (3 * storedWidth bytes, blue, green, red), and
// RowDone(y) takes it once it is. An upright picture's rows are its own; a turned one's collect in
// bands of kBandRows rows, which go to their places as each band fills, so that each seen row of a
// turned picture takes that many neighbouring pixels at a time while the band stays in the
// processor's cache.
class UprightRows {
 public:
  static constexpr int32_t kBandRows = 64;

  // Sizes `seen` to the oriented size (its pixels unset until every row is done).
  UprightRows(TBitmap& seen, int orientation, int32_t storedWidth, int32_t storedHeight);

  uint8_t* Row(int32_t storedRow);
  void RowDone(int32_t storedRow);

 private:
  TBitmap& seen_;
  int orientation_;
  int32_t width_, height_;
  std::vector<uint8_t> band_;  // empty when the picture is stored upright
};

}  // namespace pictrim
