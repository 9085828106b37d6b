// The filter kernels of the resampler. Each is written out in the order of operations that the
// exact output depends on: every step in long double (x87 extended, 64-bit significand), rounded
// to float only where a value is stored as one. Keep that order when touching a formula.
#include <cmath>

#include "extended_precision.h"
#include "resample.h"

namespace pictrim {

namespace {

using Extended = long double;

// The extended values nearest to pi, 2/3, 16/3, -7/3 and 32/3 (folded by the compiler in the
// long double format, correctly rounded).
constexpr Extended kPi = 3.14159265358979323846264338327950288L;
constexpr Extended kTwoThirds = 2.0L / 3.0L;
constexpr Extended kSixteenThirds = 16.0L / 3.0L;
constexpr Extended kMinusSevenThirds = -7.0L / 3.0L;
constexpr Extended kThirtyTwoThirds = 32.0L / 3.0L;

float Single(Extended e) { return static_cast<float>(e); }

PICTRIM_EXTENDED_BODY float NormalizedSincBody(float x) {
  PICTRIM_EXTENDED_BARRIER();
  if (x == 0) return 1;
  float y = Single(Extended(x) * kPi);
  return Single(std::sin(Extended(y)) / y);
}

PICTRIM_EXTENDED_BODY float TriangleBody(float x) {
  PICTRIM_EXTENDED_BARRIER();
  Extended a = std::fabs(x);
  if (a < 1) return Single(1 - a);
  return 0;
}

PICTRIM_EXTENDED_BODY float HermiteBody(float x) {
  PICTRIM_EXTENDED_BARRIER();
  Extended a = std::fabs(x);
  if (a < 1) return Single(((2 * a - 3) * (a * a)) + 1);
  return 0;
}

PICTRIM_EXTENDED_BODY float BellBody(float x) {
  PICTRIM_EXTENDED_BARRIER();
  Extended a = std::fabs(x);
  if (a < 0.5L) return Single(0.75L - a * a);
  if (a < 1.5L) {
    Extended b = Single(a - 1.5L);
    return Single((b * b) * 0.5L);
  }
  return 0;
}

PICTRIM_EXTENDED_BODY float BSplineBody(float x) {
  PICTRIM_EXTENDED_BARRIER();
  Extended a = std::fabs(x);
  if (a < 1) {
    Extended t = Single(a * a);
    return Single((((0.5L * t) * a) - t) + kTwoThirds);
  }
  if (a < 2) {
    Extended b = Single(2 - a);
    return Single(((b * b) * b) / 6);
  }
  return 0;
}

PICTRIM_EXTENDED_BODY float Lanczos3Body(float x) {
  PICTRIM_EXTENDED_BARRIER();
  float a = std::fabs(x);
  if (a < 3) {
    Extended s1 = NormalizedSincBody(a);
    Extended s2 = NormalizedSincBody(Single(Extended(a) / 3));
    return Single(s2 * s1);
  }
  return 0;
}

PICTRIM_EXTENDED_BODY float MitchellBody(float x) {
  PICTRIM_EXTENDED_BARRIER();
  Extended a = std::fabs(x);
  Extended t = Single(a * a);
  if (a < 1) {
    Extended y = Single((((a * t) * 7) + (-12 * t)) + kSixteenThirds);
    return Single(y / 6);
  }
  if (a < 2) {
    Extended y = Single(((((a * t) * kMinusSevenThirds) + (12 * t)) + (-20 * a)) + kThirtyTwoThirds);
    return Single(y / 6);
  }
  return 0;
}

}  // namespace

// The tests are on x itself, so the box is asymmetric: 0.5 is inside, -0.5 outside.
float BoxKernel(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TriangleKernel(float x) {
  ExtendedPrecision scope;
  return TriangleBody(x);
}

float HermiteKernel(float x) {
  ExtendedPrecision scope;
  return HermiteBody(x);
}

float BellKernel(float x) {
  ExtendedPrecision scope;
  return BellBody(x);
}

float BSplineKernel(float x) {
  ExtendedPrecision scope;
  return BSplineBody(x);
}

float Lanczos3Kernel(float x) {
  ExtendedPrecision scope;
  return Lanczos3Body(x);
}

float MitchellKernel(float x) {
  ExtendedPrecision scope;
  return MitchellBody(x);
}

float NormalizedSinc(float x) {
  ExtendedPrecision scope;
  return NormalizedSincBody(x);
}

const float DefaultKernelRadius[7] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
const KernelFunction KernelFunctions[7] = {BoxKernel,     TriangleKernel, HermiteKernel, BellKernel,
                                           BSplineKernel, Lanczos3Kernel, MitchellKernel};

}  // namespace pictrim
