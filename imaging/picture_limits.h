// What one picture may cost: the sides and pixels of a picture, the working memory that its
// decoder and the sizing job hold, the resampling weights of its copy and the size of its file.
// kPictureLimits holds the numbers; every reader and the sizing job refuse through the checks
// below, so each kind of refusal has one message. A job may be planned within smaller limits (the
// fuzz targets do, to stay quick).
#pragma once

#include <cstdint>
#include <string>

#include "errors.h"

namespace pictrim {

struct Limits {
  // A picture or bitmap held whole: 2^28 pixels, about 805 MB at 24 bits per pixel. A side of 0
  // counts as 1 for a bitmap, so that an empty picture with a huge side is refused before a frame
  // gives it pixels.
  uint64_t wholePixels = uint64_t{1} << 28;
  // A picture whose rows are resampled as they arrive, which is never held: 65536 x 65536 pixels.
  // Each stored row counts as at least rowPixels pixels: reading and taking a row costs about as
  // much as that many pixels, and some layouts declare millions of rows in a few bytes.
  uint64_t streamedPixels = uint64_t{1} << 32;
  int32_t rowPixels = 64;
  // Working memory besides a picture held whole: the decoders' buffers (coefficients, strips,
  // runs), the rows in flight and the resampler's window, so that a small hostile file cannot
  // cost gigabytes.
  uint64_t workingBytes = uint64_t{1} << 30;
  // The resampling weights of one copy: about 9 million of them, a second or two of work before
  // the first row is read. A photo's copy needs well under a megabyte.
  uint64_t planBytes = uint64_t{64} << 20;
  // The largest file that is read: 2 GiB less one byte.
  uint64_t fileBytes = 0x7FFFFFFF;

  // Sides that a picture can have at all: neither negative nor beyond 32 bits (E: the format's
  // error class, which every check of a reader raises).
  template <typename E>
  void CheckSides(int64_t width, int64_t height, const char* format) const {
    if (width < 0 || height < 0) throw E(InvalidSizeText(width, height, format));
    if (width > INT32_MAX || height > INT32_MAX) throw E(TooManyPixelsText(width, height, wholePixels, format));
  }
  // A picture that is decoded whole: at most wholePixels.
  template <typename E>
  void CheckWholePicture(int64_t width, int64_t height, const char* format) const {
    CheckSides<E>(width, height, format);
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > wholePixels)
      throw E(TooManyPixelsText(width, height, wholePixels, format));
  }
  // A picture whose stored rows (width pixels each) stream: at most streamedPixels, each row
  // counting as at least rowPixels (a picture without columns has no rows to read).
  template <typename E>
  void CheckStreamedPicture(int64_t width, int64_t height, const char* format) const {
    CheckSides<E>(width, height, format);
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    if (w * h > streamedPixels) throw E(TooManyPixelsText(width, height, streamedPixels, format));
    if (w > 0 && w < static_cast<uint64_t>(rowPixels) && static_cast<uint64_t>(rowPixels) * h > streamedPixels)
      throw E(TooManyRowsText(width, height, format));
  }

  // A bitmap the job is to make: EOutOfResources beyond wholePixels, a side of 0 counting as 1.
  // Negative sides are left to the bitmap itself.
  void CheckBitmap(int64_t width, int64_t height) const;
  // EOutOfMemory when bytes of working memory are more than workingBytes.
  void CheckWorkingBytes(uint64_t bytes, const char* format) const;
  // CheckWorkingBytes's error, for a decoder whose library refused by the same limit.
  [[noreturn]] void ThrowOverWorkingBytes(const char* format) const;
  // EOutOfMemory when the weights of a copy of targetWidth x targetHeight from a picture of width x
  // height would take more than planBytes.
  void CheckPlanBytes(double bytes, int64_t width, int64_t height, int32_t targetWidth, int32_t targetHeight,
                      const char* format) const;

  std::string InvalidSizeText(int64_t width, int64_t height, const char* format) const;
  std::string TooManyPixelsText(int64_t width, int64_t height, uint64_t limit, const char* format) const;
  std::string TooManyRowsText(int64_t width, int64_t height, const char* format) const;
};

inline constexpr Limits kPictureLimits{};

// Working memory counted against a limit as it is taken: Reserve before allocating (refused with
// CheckWorkingBytes's error when the total would pass the limit), Release what is given back.
class MemoryBudget {
 public:
  MemoryBudget(const Limits& limits, const char* format) : limits_(limits), format_(format) {}

  void Reserve(uint64_t bytes);
  void Release(uint64_t bytes) { held_ = bytes < held_ ? held_ - bytes : 0; }
  // Whether Reserve(bytes) would succeed.
  bool Fits(uint64_t bytes) const { return bytes <= limits_.workingBytes - held_; }
  uint64_t Held() const { return held_; }

 private:
  const Limits& limits_;
  const char* format_;
  uint64_t held_ = 0;
};

}  // namespace pictrim
