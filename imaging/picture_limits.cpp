/*
 * Checks and refusal messages for the Limits numbers: CheckBitmap throws EOutOfResources, while
 * the working-memory and weight checks throw EOutOfMemory. MemoryBudget::Reserve refuses through
 * CheckWorkingBytes, so a budget overrun and a single oversized request give the same message.
 */
#include "picture_limits.h"

#include <algorithm>

namespace pictrim {

namespace {

// Whole mebibytes, rounded down: 1 << 30 bytes shows as 1024.
unsigned long long Mebibytes(uint64_t bytes) { return static_cast<unsigned long long>(bytes >> 20); }

}  // namespace

std::string Limits::InvalidSizeText(int64_t width, int64_t height, const char* format) const {
  return FormatText("Cannot load %s image: invalid size %lld x %lld", format, static_cast<long long>(width),
                    static_cast<long long>(height));
}

std::string Limits::TooManyPixelsText(int64_t width, int64_t height, uint64_t limit, const char* format) const {
  return FormatText("Cannot load %s image: %lld x %lld pixels is larger than the %llu pixels a picture may have",
                    format, static_cast<long long>(width), static_cast<long long>(height),
                    static_cast<unsigned long long>(limit));
}

std::string Limits::TooManyRowsText(int64_t width, int64_t height, const char* format) const {
  // The row count is derived, not stored: with the defaults it prints 2^32 / 64 = 67108864 rows.
  return FormatText("Cannot load %s image: %lld x %lld pixels is more than the %llu rows a picture narrower "
                    "than %d pixels may have",
                    format, static_cast<long long>(width), static_cast<long long>(height),
                    static_cast<unsigned long long>(streamedPixels / static_cast<uint64_t>(rowPixels)), rowPixels);
}

void Limits::CheckBitmap(int64_t width, int64_t height) const {
  // Negative sides pass here without throwing.
  if (width < 0 || height < 0) return;
  // A side of 0 counts as 1, so 0 x 300000000 checks as 1 x 300000000 and is refused.
  const auto w = static_cast<uint64_t>(std::max<int64_t>(width, 1));
  const auto h = static_cast<uint64_t>(std::max<int64_t>(height, 1));
  // Each side is tested alone first, so the product is at most 2^28 * 2^28 = 2^56 and cannot wrap.
  if (w > wholePixels || h > wholePixels || w * h > wholePixels)
    throw EOutOfResources(FormatText("A bitmap of %lld x %lld pixels is larger than the %llu pixels a picture may "
                                     "have",
                                     static_cast<long long>(width), static_cast<long long>(height),
                                     static_cast<unsigned long long>(wholePixels)));
}

void Limits::CheckWorkingBytes(uint64_t bytes, const char* format) const {
  if (bytes > workingBytes) ThrowOverWorkingBytes(format);
}

void Limits::ThrowOverWorkingBytes(const char* format) const {
  throw EOutOfMemory(FormatText("Cannot load %s image: decoding it needs more than the %llu MiB of working "
                                "memory a picture may use",
                                format, Mebibytes(workingBytes)));
}

void Limits::CheckPlanBytes(double bytes, int64_t width, int64_t height, int32_t targetWidth, int32_t targetHeight,
                            const char* format) const {
  // The byte estimate arrives as a double and is compared with planBytes converted to double.
  if (bytes > static_cast<double>(planBytes))
    throw EOutOfMemory(FormatText("Cannot load %s image: the weights that resample %lld x %lld pixels to %d x %d "
                                  "need more than the %llu MiB a copy may use",
                                  format, static_cast<long long>(width), static_cast<long long>(height),
                                  targetWidth, targetHeight, Mebibytes(planBytes)));
}

void MemoryBudget::Reserve(uint64_t bytes) {
  // If held_ + bytes wraps past 2^64, the total passed on is UINT64_MAX, so the overflow still
  // exceeds the limit and throws.
  if (!Fits(bytes)) limits_.CheckWorkingBytes(held_ + bytes < held_ ? UINT64_MAX : held_ + bytes, format_);
  // Reached only when no exception was thrown, so a refused request leaves held_ unchanged.
  held_ += bytes;
}

}  // namespace pictrim
