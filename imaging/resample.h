// The separable two-pass kernel resampler with exact, reproducible output.
#pragma once

#include <cstdint>

#include "bitmap.h"

namespace pictrim {

enum ResampleKernel {
  Box = 0,
  Triangle = 1,
  Hermite = 2,
  Bell = 3,
  BSpline = 4,
  Lanczos3 = 5,
  Mitchell = 6,
  PlatformStretch = 7,  // ResizeBitmap only: a nearest-pixel stretch
};

using KernelFunction = float (*)(float);

float BoxKernel(float x);
float TriangleKernel(float x);
float HermiteKernel(float x);
float BellKernel(float x);
float BSplineKernel(float x);
float Lanczos3Kernel(float x);
float MitchellKernel(float x);
float NormalizedSinc(float x);

// Indexed by kernel number 0..6.
extern const float DefaultKernelRadius[7];
extern const KernelFunction KernelFunctions[7];

// When the bitmap is not empty: ResizeBitmap(bitmap, rect.Right, rect.Bottom, kernel).
void ResizeToRect(TBitmap* bitmap, const TRect& rect, int kernel);

// Replaces the picture inside the bitmap by a resampled copy of width x height (kernels 0..7), on
// the calling thread. The bitmap keeps its palette and loses its transparency settings. No bitmap:
// nothing.
void ResizeBitmap(TBitmap* bitmap, int32_t width, int32_t height, int kernel);

// Raises Exception "Unknown resampling kernel N" unless kernel is one that ResizeBitmap takes.
void CheckResizeKernel(int kernel);

// Makes target a newWidth x newHeight bitmap holding the resampled source (kernels 0..6). Radius 0
// selects the kernel's default radius; any other radius must be positive.
void Resample(int32_t newWidth, int32_t newHeight, int kernel, float radius, TBitmap& source,
              TBitmap& target);

// The two passes: source and target have their final sizes.
void ResampleTwoPass(KernelFunction kernel, float radius, const TBitmap& source, TBitmap& target);

constexpr int32_t ClampToByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace pictrim
