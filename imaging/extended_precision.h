// The resampler's weights are only reproducible when every long double operation is rounded to
// the full 64-bit significand of the x87 format, to nearest. Windows starts programs (and Wine
// starts Windows programs) with the x87 precision control at 53 bits, which would silently change
// those results, so the code that computes in long double runs inside an ExtendedPrecision scope.
#pragma once

#include <cstdint>

namespace pictrim {

// While alive, the x87 unit of this thread rounds to a 64-bit significand, to nearest; the
// previous control word comes back at the end of the scope. Nested scopes cost one fnstcw each.
// A no-op where there is no x87 unit (long double then is what the platform makes it).
//
// The compiler may move arithmetic across inline assembly, so a scope must not enclose the long
// double arithmetic directly: it encloses a call to a function marked PICTRIM_EXTENDED_BODY,
// which the compiler neither inlines nor treats as free of side effects, so the whole body runs
// between the two control-word writes.
class ExtendedPrecision {
 public:
  ExtendedPrecision() {
#if defined(__i386__) || defined(__x86_64__)
    __asm__ __volatile__("fnstcw %0" : "=m"(saved_) : : "memory");
    // Bits 8-9 precision control (11 = 64-bit significand), bits 10-11 rounding (00 = nearest).
    uint16_t wanted = static_cast<uint16_t>((saved_ & ~0x0F00u) | 0x0300u);
    if (wanted != saved_) {
      __asm__ __volatile__("fldcw %0" : : "m"(wanted) : "memory");
      changed_ = true;
    }
#endif
  }
  ~ExtendedPrecision() {
#if defined(__i386__) || defined(__x86_64__)
    if (changed_) __asm__ __volatile__("fldcw %0" : : "m"(saved_) : "memory");
#endif
  }
  ExtendedPrecision(const ExtendedPrecision&) = delete;
  ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;

 private:
  uint16_t saved_ = 0;
  bool changed_ = false;
};

// The body starts with a compiler barrier, so that it counts as touching memory and its call stays
// between the control-word writes of the scope around it.
#define PICTRIM_EXTENDED_BODY __attribute__((noinline))
#define PICTRIM_EXTENDED_BARRIER() __asm__ __volatile__("" : : : "memory")

}  // namespace pictrim
