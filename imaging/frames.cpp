// The border line and the two frames, painted as pixel rules on the working bitmap.
#include "frames.h"

#include <algorithm>
#include <climits>

#include "resample.h"

namespace pictrim {

namespace {

// Every pixel within `width` (at least 1) of an edge: the ring when width is 1.
void PaintBand(TBitmap& bitmap, TColor color, int32_t width) {
  if (bitmap.Empty()) return;
  int32_t w = bitmap.Width(), h = bitmap.Height();
  FillRectangle(bitmap, Rect(0, 0, w, width), color);
  FillRectangle(bitmap, Rect(0, h - width, w, h), color);
  FillRectangle(bitmap, Rect(0, 0, width, h), color);
  FillRectangle(bitmap, Rect(w - width, 0, w, h), color);
}

}  // namespace

void DrawBorder(TBitmap* bitmap, TColor color) {
  if (!bitmap) return;
  PaintBand(*bitmap, color, 1);
}

void PaintBitmapRectangle(TBitmap* bitmap, TColor brushColor, TColor penColor) {
  if (!bitmap || bitmap->Empty()) return;
  if (penColor == kNoColor) {
    // A rectangle without outline fills its bounds less the last column and the last row.
    if (brushColor != kNoColor)
      FillRectangle(*bitmap, Rect(0, 0, bitmap->Width() - 1, bitmap->Height() - 1), brushColor);
    return;
  }
  if (brushColor != kNoColor) FillBitmap(bitmap, brushColor);
  PaintBand(*bitmap, penColor, 1);
}

void DrawFrameBand(TBitmap* bitmap, TColor bandColor, TColor ringColor, int32_t frameSize) {
  if (!bitmap) return;
  // A frame size of 0 or below draws a one-pixel line, which the ring then covers.
  if (frameSize >= 1) PaintBand(*bitmap, bandColor, frameSize);
  PaintBand(*bitmap, ringColor, 1);
}

void AddPlainFrame(TBitmap* bitmap, TColor backColor, TColor borderColor, int32_t frameSize) {
  if (!bitmap) return;
  // Grown by the frame on every side, in 64 bits; a size beyond the limit (an empty picture with a
  // huge side included) is refused before anything is allocated.
  const int64_t grow = frameSize > 0 ? 2 * int64_t{frameSize} : 0;
  const int64_t width = bitmap->Width() + grow, height = bitmap->Height() + grow;
  kPictureLimits.CheckBitmap(width, height);
  const TRect bounds = Rect(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
  // Built aside and swapped in at the end, so an error leaves the picture as it was.
  TBitmap framed = CreateWorkingBitmapForRect(bounds, kNoColor);
  DrawFrameBand(&framed, backColor, borderColor, frameSize);
  // A negative frame size shifts the picture up and left, out of the bitmap.
  DrawBitmap(framed, frameSize, frameSize, *bitmap);
  CopyPaletteAndTransparency(*bitmap, framed);
  ReplaceInPlace(*bitmap, framed);
}

namespace {

// Where the frame leaves the picture: fitted into the side less the frame on both sides. Sizes
// beyond 32 bits stand for the nearest that fit: either way no such bitmap can be made.
TRect SquareFrameRoom(int32_t width, int32_t height, int32_t side, int32_t frameSize) {
  const int64_t refit = std::clamp<int64_t>(int64_t{side} - 2 * int64_t{frameSize}, INT32_MIN, INT32_MAX);
  return FitSize(width, height, FitLongerSide, static_cast<int32_t>(refit));
}

}  // namespace

void CheckSquareFrame(int32_t width, int32_t height, int32_t side, int32_t frameSize) {
  if (side < 0)
    throw EOutOfResources(FormatText("A square frame cannot be made with a side of %d pixels", side));
  kPictureLimits.CheckBitmap(side, side);
  const TRect room = SquareFrameRoom(width, height, side, frameSize);
  // A frame wider than half the side leaves a negative room, which no bitmap can have (one side
  // of 0 instead makes the picture vanish).
  const bool empty = width <= 0 || height <= 0;
  if (!empty && room.Right != 0 && room.Bottom != 0 && (room.Right < 0 || room.Bottom < 0))
    throw EOutOfResources(FormatText("A square frame of %d pixels leaves no room for the picture on a "
                                     "side of %d pixels",
                                     frameSize, side));
}

void AddSquareFrame(TBitmap* bitmap, TColor backColor, TColor borderColor, int32_t side,
                    int32_t frameSize) {
  if (!bitmap) return;
  // Refused here, before the picture is touched.
  CheckSquareFrame(bitmap->Width(), bitmap->Height(), side, frameSize);
  TBitmap square = CreateWorkingBitmapForRect(Rect(0, 0, side, side), kNoColor);
  PaintBitmapRectangle(&square, backColor, borderColor);
  const TRect rect = SquareFrameRoom(bitmap->Width(), bitmap->Height(), side, frameSize);
  // ResizeToRect swaps the resampled picture in only when it is complete; nothing after it fails.
  ResizeToRect(bitmap, rect, Lanczos3);
  if (!bitmap->Empty())
    DrawBitmap(square, (side - bitmap->Width()) / 2, (side - bitmap->Height()) / 2, *bitmap);
  // The square brings no palette and the default transparency settings.
  ReplaceInPlace(*bitmap, square);
}

}  // namespace pictrim
