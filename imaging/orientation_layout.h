// The eight orientations of the EXIF / TIFF orientation tag, described once: how the rows that a
// file stores lie in the picture as it is meant to be seen. Turning rows upright (orientation.h),
// the resampler that takes stored rows (resample_rows.h) and the tests all read this description.
//
//   1 rows from the top, each from the left      5 seen columns from the left, each from the top
//   2 rows from the top, each from the right     6 seen columns from the right, each from the top
//   3 rows from the bottom, each from the right  7 seen columns from the right, each from the bottom
//   4 rows from the bottom, each from the left   8 seen columns from the left, each from the bottom
#pragma once

#include <cstdint>

namespace pictrim {

struct OrientationLayout {
  bool turned;     // 5 to 8: each stored row is a seen column, and the sides swap
  bool lastFirst;  // 3, 4, 6, 7: the first stored row is the last seen row (or column)
  bool mirrored;   // 2, 3, 7, 8: each stored row starts at the last pixel of its seen row (or column)
};

// The layout of an orientation; any value outside 2 to 8 is stored as seen, as 1 is.
constexpr OrientationLayout LayoutOf(int orientation) {
  const bool valid = orientation >= 1 && orientation <= 8;
  return {valid && orientation >= 5, valid && (orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7),
          valid && (orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8)};
}

// The width and height that a picture stored as storedWidth x storedHeight has when seen.
constexpr int32_t OrientedWidth(int orientation, int32_t storedWidth, int32_t storedHeight) {
  return LayoutOf(orientation).turned ? storedHeight : storedWidth;
}
constexpr int32_t OrientedHeight(int orientation, int32_t storedWidth, int32_t storedHeight) {
  return LayoutOf(orientation).turned ? storedWidth : storedHeight;
}

// Where the stored pixel (x, y) of a storedWidth x storedHeight picture is seen.
struct SeenPixel {
  int32_t x, y;
};
constexpr SeenPixel SeenPosition(const OrientationLayout& layout, int32_t storedWidth, int32_t storedHeight,
                                 int32_t x, int32_t y) {
  // Along a stored row (x) and across the rows (y), as seen.
  const int32_t along = layout.mirrored ? storedWidth - 1 - x : x;
  const int32_t across = layout.lastFirst ? storedHeight - 1 - y : y;
  return layout.turned ? SeenPixel{across, along} : SeenPixel{along, across};
}

}  // namespace pictrim
