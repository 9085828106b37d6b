#include "bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef _WIN32
#include <malloc.h>
#endif

namespace pictrim {

namespace {

// Windows' default system colours (GetSysColor on a fresh installation), as RGB bytes.
constexpr uint8_t kDefaultSystemColors[][3] = {
    {200, 200, 200}, {0, 0, 0},       {153, 180, 209}, {191, 205, 219}, {240, 240, 240},
    {255, 255, 255}, {100, 100, 100}, {0, 0, 0},       {0, 0, 0},       {0, 0, 0},
    {180, 180, 180}, {244, 247, 252}, {171, 171, 171}, {0, 120, 215},   {255, 255, 255},
    {240, 240, 240}, {160, 160, 160}, {109, 109, 109}, {0, 0, 0},       {0, 0, 0},
    {255, 255, 255}, {105, 105, 105}, {227, 227, 227}, {0, 0, 0},       {255, 255, 225},
    {0, 0, 0},       {0, 102, 204},   {185, 209, 234}, {215, 228, 242}, {51, 153, 255},
    {240, 240, 240}};

TColor DefaultSystemColor(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kDefaultSystemColors))) return clBlack;
  const uint8_t* c = kDefaultSystemColors[index];
  return RGBToColor(c[0], c[1], c[2]);
}

SystemColorLookup g_systemColorLookup = DefaultSystemColor;

#ifdef _WIN32
// On Windows (and under Wine) a block of pixels this large comes fresh from the system and goes
// back to it when freed, so every picture of a batch faults in its pages anew: some 18 000 page
// faults for a 24-megapixel photo, as much system time as the decoding takes. Each thread keeps
// the storage of its last large picture for the next one, which in a batch is mostly of a like
// size. A request that the kept block does not fit lets it go before asking the system, so that
// it never stands in the way of a larger picture.
constexpr size_t kKeptPixelsMinimum = size_t{8} << 20;

struct KeptPixels {
  uint8_t* block = nullptr;
  size_t size = 0;
  ~KeptPixels() { std::free(block); }
};
thread_local KeptPixels t_keptPixels;

uint8_t* TakeKeptPixels(size_t bytes) {
  KeptPixels& kept = t_keptPixels;
  if (!kept.block) return nullptr;
  uint8_t* block = kept.block;
  const bool fits = kept.size >= bytes && kept.size / 2 <= bytes;
  kept.block = nullptr;
  kept.size = 0;
  if (fits) return block;
  std::free(block);
  return nullptr;
}

void ReleasePixels(uint8_t* pixels) {
  const size_t size = pixels ? _msize(pixels) : 0;
  if (size < kKeptPixelsMinimum) {
    std::free(pixels);
    return;
  }
  KeptPixels& kept = t_keptPixels;
  std::free(kept.block);
  kept.block = pixels;
  kept.size = size;
}
#else
void ReleasePixels(uint8_t* pixels) { std::free(pixels); }
#endif

// Storage for bytes bytes of pixels, or null when memory is exhausted. Pictures of 8 MB and more
// are aligned to 2 MB and offered to the kernel for transparent huge pages: a decoder writing a
// 24-megapixel photo into fresh 4 KB pages takes some 18 000 page faults, which on a virtual
// machine cost as much time as the decoding itself; in 2 MB pages it takes 36.
uint8_t* AllocatePixels(size_t bytes) {
#ifdef _WIN32
  if (bytes >= kKeptPixelsMinimum)
    if (uint8_t* kept = TakeKeptPixels(bytes)) return kept;
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHugePage = size_t{2} << 20;
  if (bytes >= 4 * kHugePage) {
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* pixels = nullptr;
    if (posix_memalign(&pixels, kHugePage, rounded) != 0) return nullptr;
    madvise(pixels, rounded, MADV_HUGEPAGE);  // only advice: refused, the pages stay small
    return static_cast<uint8_t*>(pixels);
  }
#endif
  return static_cast<uint8_t*>(std::malloc(bytes));
}

}  // namespace

TColor ColorToRGB(TColor color) {
  if ((static_cast<uint32_t>(color) >> 24) == 0x80) return g_systemColorLookup(color & 0xFF);
  // Palette-index and palette-relative flags have no meaning for a 24-bit bitmap: the RGB part paints.
  return color & 0xFFFFFF;
}

void SetSystemColorLookup(SystemColorLookup lookup) {
  g_systemColorLookup = lookup ? lookup : DefaultSystemColor;
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t divisor = c;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  // Round half away from zero: bias the product by half the divisor towards its own sign.
  int64_t half = divisor / 2;
  int64_t quotient = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
  if (quotient > INT32_MAX || quotient < INT32_MIN) return -1;
  return static_cast<int32_t>(quotient);
}

void TBitmap::FreePixels::operator()(uint8_t* pixels) const noexcept { ReleasePixels(pixels); }

TBitmap TBitmap::Clone() const {
  TBitmap copy;
  copy.width_ = width_;
  copy.height_ = height_;
  if (!Empty()) {
    copy.pixels_.reset(AllocatePixels(ByteSize()));
    if (!copy.pixels_) throw std::bad_alloc();
    std::memcpy(copy.pixels_.get(), pixels_.get(), ByteSize());
  }
  copy.Palette = Palette;
  copy.Transparent = Transparent;
  copy.transparentMode_ = transparentMode_;
  copy.transparentColor_ = transparentColor_;
  return copy;
}

void TBitmap::SetSize(int32_t width, int32_t height, bool fillWhite) {
  if (width != 0 && height != 0 && (width < 0 || height < 0))
    throw EOutOfResources("Out of system resources");
  std::unique_ptr<uint8_t[], FreePixels> pixels;
  if (width > 0 && height > 0) {
    // Only a bitmap with pixels is limited here: a reader may hand over an empty picture whatever
    // its other side.
    kPictureLimits.CheckBitmap(width, height);
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    pixels.reset(AllocatePixels(bytes));
    if (!pixels) throw EOutOfResources("Out of system resources");
    if (fillWhite) std::memset(pixels.get(), 0xFF, bytes);
  }
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
}

TColor TBitmap::Pixel(int32_t x, int32_t y) const {
  const uint8_t* p = ScanLine(y) + static_cast<size_t>(x) * 3;
  return RGBToColor(p[2], p[1], p[0]);
}

void TBitmap::SetPixel(int32_t x, int32_t y, TColor color) {
  TColor rgb = ColorToRGB(color);
  uint8_t* p = ScanLine(y) + static_cast<size_t>(x) * 3;
  p[0] = BlueOf(rgb);
  p[1] = GreenOf(rgb);
  p[2] = RedOf(rgb);
}

void TBitmap::SetTransparentMode(TTransparentMode mode) {
  if (mode == transparentMode_) return;
  if (mode == tmAuto)
    SetTransparentColor(clDefault);
  else
    SetTransparentColor(TransparentColor());
}

TColor TBitmap::TransparentColor() const {
  if (transparentColor_ != clDefault) return transparentColor_ | kReportedColorFlag;
  // The platform's GetPixel answers CLR_INVALID for a bitmap without pixels.
  if (Empty()) return static_cast<TColor>(0xFFFFFFFF);
  return Pixel(0, height_ - 1) | kReportedColorFlag;
}

void TBitmap::SetTransparentColor(TColor color) {
  if (color == transparentColor_) return;
  transparentMode_ = color == clDefault ? tmAuto : tmFixed;
  transparentColor_ = color;
}

TRect BitmapBounds(const TBitmap& bitmap) { return Rect(0, 0, bitmap.Width(), bitmap.Height()); }

TBitmap CreateWorkingBitmap(int32_t width, int32_t height, TColor fillColor) {
  TBitmap bitmap;
  bitmap.SetSize(width, height);
  if (fillColor != kNoColor) FillBitmap(&bitmap, fillColor);
  return bitmap;
}

TBitmap CreateWorkingBitmapForRect(const TRect& rect, TColor fillColor) {
  return CreateWorkingBitmap(rect.Right - rect.Left, rect.Bottom - rect.Top, fillColor);
}

void FillBitmap(TBitmap* bitmap, TColor color) {
  if (!bitmap) return;
  FillRectangle(*bitmap, BitmapBounds(*bitmap), color);
}

void FillRectangle(TBitmap& bitmap, const TRect& rect, TColor color) {
  int32_t left = std::max(rect.Left, 0);
  int32_t top = std::max(rect.Top, 0);
  int32_t right = std::min(rect.Right, bitmap.Width());
  int32_t bottom = std::min(rect.Bottom, bitmap.Height());
  if (left >= right || top >= bottom) return;
  TColor rgb = ColorToRGB(color);
  const uint8_t pixel[3] = {BlueOf(rgb), GreenOf(rgb), RedOf(rgb)};
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = bitmap.ScanLine(y) + static_cast<size_t>(left) * 3;
    for (int32_t x = left; x < right; ++x, p += 3) std::memcpy(p, pixel, 3);
  }
}

void DrawBitmap(TBitmap& target, int32_t x, int32_t y, const TBitmap& picture) {
  if (picture.Empty() || target.Empty()) return;
  // Clip in 64 bits: offsets and sizes may each be near the 32-bit limits.
  int64_t left = std::max<int64_t>(x, 0);
  int64_t top = std::max<int64_t>(y, 0);
  int64_t right = std::min<int64_t>(int64_t{x} + picture.Width(), target.Width());
  int64_t bottom = std::min<int64_t>(int64_t{y} + picture.Height(), target.Height());
  if (left >= right || top >= bottom) return;
  size_t columns = static_cast<size_t>(right - left);
  bool skipKey = picture.Transparent;
  TColor key = picture.TransparentColor() & 0xFFFFFF;
  const uint8_t keyPixel[3] = {BlueOf(key), GreenOf(key), RedOf(key)};
  for (int64_t ty = top; ty < bottom; ++ty) {
    const uint8_t* src = picture.ScanLine(static_cast<int32_t>(ty - y)) + (left - x) * 3;
    uint8_t* dst = target.ScanLine(static_cast<int32_t>(ty)) + left * 3;
    if (!skipKey) {
      std::memcpy(dst, src, columns * 3);
      continue;
    }
    for (size_t i = 0; i < columns; ++i, src += 3, dst += 3)
      if (std::memcmp(src, keyPixel, 3) != 0) std::memcpy(dst, src, 3);
  }
}

TRect FitRect(const TBitmap& bitmap, int mode, int32_t size, TRect result) {
  return FitSize(bitmap.Width(), bitmap.Height(), mode, size, result);
}

TRect FitSize(int32_t width, int32_t height, int mode, int32_t size, TRect result) {
  switch (mode) {
    case FitWidth:
      return Rect(0, 0, size, MulDiv(height, size, width));
    case FitHeight:
      return Rect(0, 0, MulDiv(width, size, height), size);
    case FitLongerSide:
      // A square bitmap takes the landscape branch.
      if (height > width) return Rect(0, 0, MulDiv(width, size, height), size);
      return Rect(0, 0, size, MulDiv(height, size, width));
    case FitPercent:
      return Rect(0, 0, MulDiv(width, size, 100), MulDiv(height, size, 100));
    default:
      return result;
  }
}

void CopyPaletteAndTransparency(const TBitmap& source, TBitmap& target) {
  target.Palette = source.Palette;
  target.Transparent = source.Transparent;
  target.SetTransparentMode(source.TransparentMode());
  target.SetTransparentColor(source.TransparentColor());
}

void ReplaceInPlace(TBitmap& bitmap, TBitmap& replacement) {
  bitmap.pixels_ = std::move(replacement.pixels_);
  bitmap.width_ = replacement.width_;
  bitmap.height_ = replacement.height_;
  bitmap.Palette = std::move(replacement.Palette);
  bitmap.Transparent = replacement.Transparent;
  bitmap.transparentColor_ = replacement.transparentColor_;
  bitmap.transparentMode_ = replacement.transparentMode_;
  replacement.width_ = 0;
  replacement.height_ = 0;
  replacement.Palette.clear();
}

}  // namespace pictrim
