// The one-pixel border and the two frames.
#pragma once

#include <cstdint>

#include "bitmap.h"

namespace pictrim {

// Paints the ring (outermost columns and rows) of the bitmap in color. No bitmap: nothing.
void DrawBorder(TBitmap* bitmap, TColor color);

// Ring in penColor, interior in brushColor; kNoColor for either leaves that part unpainted.
void PaintBitmapRectangle(TBitmap* bitmap, TColor brushColor, TColor penColor);

// The band of the frameSize outermost columns and rows in bandColor, the ring in ringColor.
void DrawFrameBand(TBitmap* bitmap, TColor bandColor, TColor ringColor, int32_t frameSize);

// Grows the picture by frameSize on every side: background band, border-colour ring.
void AddPlainFrame(TBitmap* bitmap, TColor backColor, TColor borderColor, int32_t frameSize);

// Refuses, from the sizes alone, the square frame that AddSquareFrame cannot make around a picture
// of width x height: a negative side, a square beyond the bitmap limit, or a frame that leaves the
// picture no room.
void CheckSquareFrame(int32_t width, int32_t height, int32_t side, int32_t frameSize);

// Places the picture, refitted to side - 2 * frameSize, centred on a side x side square.
void AddSquareFrame(TBitmap* bitmap, TColor backColor, TColor borderColor, int32_t side,
                    int32_t frameSize);

}  // namespace pictrim
