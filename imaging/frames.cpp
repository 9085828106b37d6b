// Placeholder until the border and frame operations land.
#include "frames.h"

namespace pictrim {

void DrawBorder(TBitmap*, TColor) { throw Exception("DrawBorder is not built yet"); }
void PaintBitmapRectangle(TBitmap*, TColor, TColor) {
  throw Exception("PaintBitmapRectangle is not built yet");
}
void DrawFrameBand(TBitmap*, TColor, TColor, int32_t) {
  throw Exception("DrawFrameBand is not built yet");
}
void AddPlainFrame(TBitmap*, TColor, TColor, int32_t) {
  throw Exception("AddPlainFrame is not built yet");
}
void AddSquareFrame(TBitmap*, TColor, TColor, int32_t, int32_t) {
  throw Exception("AddSquareFrame is not built yet");
}

}  // namespace pictrim
