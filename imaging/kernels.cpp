// The filter kernels of the resampler. Each is written out in the order of operations that the
// exact output depends on: every step in long double (x87 extended, 64-bit significand), rounded
// to float only where a value is stored as one. Keep that order when touching a formula.
#include <cmath>

#include "extended_precision.h"
#include "resample.h"
#include "resample_internal.h"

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

// pi / 2 in three parts of 61, 61 and 64 bits.
constexpr Extended kHalfPiPart1 = 0x1.921fb54442d18460p+0L;
constexpr Extended kHalfPiPart2 = 0x1.313198a2e0370730p-61L;
constexpr Extended kHalfPiPart3 = 0x1.129024e088a67cc8p-123L;

// Taylor coefficients of sine (1 / 3!, ..., 1 / 19!) and cosine (1 / 2!, ..., 1 / 20!) with their
// signs: on |r| <= pi / 4 the first term left out is below 2^-70 of the result.
constexpr Extended kSineTerms[] = {
    -1.0L / 6, 1.0L / 120, -1.0L / 5040, 1.0L / 362880, -1.0L / 39916800,
    1.0L / 6227020800, -1.0L / 1307674368000, 1.0L / 355687428096000,
    -1.0L / 121645100408832000};
constexpr Extended kCosineTerms[] = {
    -1.0L / 2, 1.0L / 24, -1.0L / 720, 1.0L / 40320, -1.0L / 3628800, 1.0L / 479001600,
    -1.0L / 87178291200, 1.0L / 20922789888000, -1.0L / 6402373705728000,
    1.0L / 2432902008176640000};

float Single(Extended e) { return static_cast<float>(e); }

// sin r (odd) and cos r (even) for |r| <= pi / 4, as polynomials in z = r^2 evaluated in
// Estrin's order (pairs of terms, then pairs of pairs), which keeps the chain of dependent x87
// operations short. Real is long double for the weights, double for the screen below.
template <typename Real>
Real ReducedSine(Real r) {
  Real t[9];
  for (int i = 0; i < 9; ++i) t[i] = static_cast<Real>(kSineTerms[i]);
  Real z = r * r, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  Real low = (t[0] + t[1] * z) + (t[2] + t[3] * z) * z2;
  Real high = (t[4] + t[5] * z) + (t[6] + t[7] * z) * z2;
  Real p = (low + high * z4) + t[8] * z8;
  return r + r * (z * p);
}
template <typename Real>
Real ReducedCosine(Real r) {
  Real t[10];
  for (int i = 0; i < 10; ++i) t[i] = static_cast<Real>(kCosineTerms[i]);
  Real z = r * r, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  Real low = (t[0] + t[1] * z) + (t[2] + t[3] * z) * z2;
  Real high = (t[4] + t[5] * z) + (t[6] + t[7] * z) * z2;
  Real p = (low + high * z4) + (t[8] + t[9] * z) * z8;
  return 1 + z * p;
}

// The nearest quadrant of |y|, in float arithmetic: converting a long double to an integer would
// switch the x87 rounding mode twice, which costs more than the sine. Being one off near a
// quadrant's edge does no harm: the reduced argument is then a little beyond pi / 4.
int Quadrant(float y) { return static_cast<int>(std::fabs(y) * 0.636619772f + 0.5f); }

// The sine of a single in extended precision. The C library reduces every argument beyond pi / 4
// with its multi-precision routine, which made building the contributor lists of a photo cost
// more than resampling it, and even its sine of a small argument took a twentieth of a photo's
// whole job. Arguments below 10 (the kernels pass at most 3 pi) are therefore computed here:
// y - k pi / 2 with pi / 2 in three parts (Cody and Waite). k <= 6 has three bits, so k times
// either of the first two parts is exact, and so is the first subtraction (the operands are
// within a factor of two of each other); the reduced argument therefore keeps a full 64-bit
// significand even next to a multiple of pi. Its sine or cosine then comes from a series; the
// results were compared with the library's sine for every float x in [-3, 3] that NormalizedSinc
// reduces here, and for every float argument from -pi / 4 to pi / 4 (quadrant 0, no reduction),
// and every sinc(x) rounded to a single came out the same.
Extended ExtendedSine(float y) {
  Extended a = std::fabs(Extended(y));
  if (!(a < 10)) return std::sin(Extended(y));
  int quadrant = Quadrant(y);
  Extended k = quadrant;
  Extended r = ((a - k * kHalfPiPart1) - k * kHalfPiPart2) - k * kHalfPiPart3;
  Extended s = (quadrant & 1) ? ReducedCosine(r) : ReducedSine(r);
  if (quadrant & 2) s = -s;
  return y < 0 ? -s : s;
}

// sin y for |y| < 10 in double precision, within 2e-15: the same reduction, with pi / 2 in two
// parts, and the same series.
constexpr double kHalfPiHigh = 1.5707963267948966;
constexpr double kHalfPiLow = 6.123233995736766e-17;
double DoubleSine(float y) {
  double a = std::fabs(double(y));
  int quadrant = Quadrant(y);
  double k = quadrant;
  double r = (a - k * kHalfPiHigh) - k * kHalfPiLow;
  double s = (quadrant & 1) ? ReducedCosine(r) : ReducedSine(r);
  if (quadrant & 2) s = -s;
  return y < 0 ? -s : s;
}

PICTRIM_EXTENDED_BODY float NormalizedSincBody(float x) {
  PICTRIM_EXTENDED_BARRIER();
  if (x == 0) return 1;
  float y = Single(Extended(x) * kPi);
  return Single(ExtendedSine(y) / y);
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

// A Lanczos3 weight is lrint(Lanczos3(x) * factor), and factor (scale * 256) is small, so only
// the first bits of the kernel decide it. The kernel is the product of two sincs, each rounded to
// a single, and that product rounded to a single: within 3 * 2^-24 < 1.8e-7 of the exact product
// of the sincs of the same two arguments, which double arithmetic gives within 1e-14. So unless
// the estimate times factor lies within factor * kScreenMargin of a half, it rounds as the
// extended value does, and the two extended sines (most of the cost of a photo's contributor
// lists) are skipped. The arguments themselves are made exactly as Lanczos3Body makes them.
constexpr double kScreenMargin = 4e-7;  // over twice the error bound
constexpr float kScreenSmallest = 1e-6f;  // below, the extended path: a / 3 may round to 0

PICTRIM_EXTENDED_BODY bool ScreenLanczos3WeightBody(float x, float factor, int32_t& weight) {
  PICTRIM_EXTENDED_BARRIER();
  float a = std::fabs(x);
  if (!(a < 3)) {
    weight = 0;
    return true;
  }
  if (a < kScreenSmallest) return false;
  float y1 = Single(Extended(a) * kPi);
  float y2 = Single(Extended(Single(Extended(a) / 3)) * kPi);
  double estimate = (DoubleSine(y1) / y1) * (DoubleSine(y2) / y2) * double(factor);
  double nearest = std::floor(estimate + 0.5);
  if (0.5 - std::fabs(estimate - nearest) <= double(factor) * kScreenMargin) return false;
  weight = static_cast<int32_t>(nearest);
  return true;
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

bool ScreenKernelWeight(KernelFunction kernel, float x, float factor, int32_t& weight) {
  return kernel == Lanczos3Kernel && ScreenLanczos3WeightBody(x, factor, weight);
}

const float DefaultKernelRadius[7] = {0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 3.0f, 2.0f};
const KernelFunction KernelFunctions[7] = {BoxKernel,     TriangleKernel, HermiteKernel, BellKernel,
                                           BSplineKernel, Lanczos3Kernel, MitchellKernel};

}  // namespace pictrim
