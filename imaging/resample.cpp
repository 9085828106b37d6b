// Placeholder until the resampler lands.
#include "resample.h"

namespace pictrim {

const float DefaultKernelRadius[7] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
const KernelFunction KernelFunctions[7] = {};

void ResizeToRect(TBitmap*, const TRect&, int) { throw Exception("ResizeToRect is not built yet"); }
void ResizeBitmap(TBitmap*, int32_t, int32_t, int) {
  throw Exception("ResizeBitmap is not built yet");
}
void Resample(int32_t, int32_t, int, float, TBitmap&, TBitmap&) {
  throw Exception("Resample is not built yet");
}
void ResampleTwoPass(KernelFunction, float, const TBitmap&, TBitmap&) {
  throw Exception("ResampleTwoPass is not built yet");
}

}  // namespace pictrim
