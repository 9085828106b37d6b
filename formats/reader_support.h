// Reader helpers beyond single pixels (those are in pixels.h): turning a picture by its stored
// orientation, and quoting a file's bytes in an error message.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bitmap.h"

namespace pictrim {

// Turns a picture stored as the EXIF / TIFF orientation tag describes it (1 = rows from the top,
// columns from the left; 2 to 8 mirrored and/or rotated) into the way it is meant to be seen.
// Values outside 2 to 8 leave the picture as it is. Orientations 5 to 8 swap width and height.
void ApplyOrientation(TBitmap& bitmap, int orientation);

// The width and height that a picture stored as storedWidth x storedHeight has when seen.
int32_t OrientedWidth(int orientation, int32_t storedWidth, int32_t storedHeight);
int32_t OrientedHeight(int orientation, int32_t storedWidth, int32_t storedHeight);

// Puts the stored rows firstRow..firstRow + count - 1 of a storedWidth x storedHeight picture
// (24-bit rows, `stride` bytes apart from `rows`, followed by at least one more byte) where the
// orientation (2 to 8) shows them, in `seen`, a bitmap of the oriented size. A decoder that hands
// over its rows band by band so builds the upright picture without ever holding it twice; once
// every row is placed, `seen` holds what ApplyOrientation makes of the stored picture.
void PlaceOrientedRows(TBitmap& seen, int orientation, int32_t storedWidth, int32_t storedHeight,
                       int32_t firstRow, int32_t count, const uint8_t* rows, size_t stride);

// Bytes that an error message quotes from a file's contents: printable ASCII as it is, every other
// byte as \xNN, so that a message never carries raw bytes of a file into a terminal or a log.
std::string EscapeFileBytes(std::span<const uint8_t> bytes);

}  // namespace pictrim
