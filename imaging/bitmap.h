// The working bitmap: 24-bit pixels (blue, green, red bytes), rows addressed from the top, with an
// optional palette and the transparency settings that travel with a picture to the writers and
// the clipboard. Plus the small shared types: colours, rectangles, MulDiv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "errors.h"
#include "picture_limits.h"

namespace pictrim {

// 0x00BBGGRR: red in the lowest byte. High byte 0x80 marks a system colour.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
// Passed to the drawing operations to mean "no colour given" (no fill, no pen, no brush).
constexpr TColor kNoColor = -1;
// Set on every transparent colour a bitmap reports.
constexpr TColor kReportedColorFlag = 0x02000000;

constexpr TColor RGBToColor(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}
constexpr uint8_t RedOf(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GreenOf(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t BlueOf(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

// The RGB value a colour paints with: system colours (high byte 0x80) are looked up, by default in
// the classic Windows scheme; the Windows program installs the live system colours instead.
TColor ColorToRGB(TColor color);
using SystemColorLookup = TColor (*)(int index);
void SetSystemColorLookup(SystemColorLookup lookup);

// Left, Top, Right, Bottom; Right and Bottom exclusive.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};
constexpr TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return TRect{left, top, right, bottom};
}

// Windows' MulDiv: the exact 64-bit product a * b divided by c, rounded to the nearest integer with
// halves away from zero; -1 when c is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

struct TPaletteEntry {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};
// At most 256 entries; empty means the bitmap carries no palette.
using TPalette = std::vector<TPaletteEntry>;

enum TTransparentMode { tmAuto, tmFixed };

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(TBitmap&&) noexcept = default;
  TBitmap& operator=(TBitmap&&) noexcept = default;
  // Pixels are never copied by accident; Clone() says so where a copy is meant.
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  TBitmap Clone() const;

  // Gives the bitmap a new size with every pixel white (or left unset when fillWhite is false, for
  // decoders that write every pixel). A side of 0 makes it empty; a negative side with a non-zero
  // other side is refused with EOutOfResources, as the platform refuses such a bitmap, and so is
  // a bitmap beyond kPictureLimits.wholePixels, before anything is allocated.
  void SetSize(int32_t width, int32_t height, bool fillWhite = true);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  // Row y (0 = top): Width() pixels of blue, green, red bytes, tightly packed.
  uint8_t* ScanLine(int32_t y) { return pixels_.get() + static_cast<size_t>(y) * Stride(); }
  const uint8_t* ScanLine(int32_t y) const {
    return pixels_.get() + static_cast<size_t>(y) * Stride();
  }
  size_t Stride() const { return Empty() ? 0 : static_cast<size_t>(width_) * 3; }
  size_t ByteSize() const { return Stride() * (Empty() ? 0 : static_cast<size_t>(height_)); }

  TColor Pixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, TColor color);

  TPalette Palette;
  bool Transparent = false;

  TTransparentMode TransparentMode() const { return transparentMode_; }
  // Changing to fixed first fixes the colour the bitmap reports now; changing to automatic
  // resets the colour to clDefault.
  void SetTransparentMode(TTransparentMode mode);
  // The colour the bitmap reports, with kReportedColorFlag set: the fixed colour, or in automatic
  // mode the colour of the bottom-left pixel.
  TColor TransparentColor() const;
  // Any value other than clDefault puts the bitmap in fixed mode; clDefault in automatic mode;
  // setting the value it already holds changes nothing.
  void SetTransparentColor(TColor color);
  TColor StoredTransparentColor() const { return transparentColor_; }

 private:
  friend void ReplaceInPlace(TBitmap& bitmap, TBitmap& replacement);

  // Pixel storage comes from AllocatePixels (bitmap.cpp) and goes back through ReleasePixels.
  struct FreePixels {
    void operator()(uint8_t* pixels) const noexcept;
  };

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<uint8_t[], FreePixels> pixels_;
  TTransparentMode transparentMode_ = tmAuto;
  TColor transparentColor_ = clDefault;
};

// Rect(0, 0, width, height).
TRect BitmapBounds(const TBitmap& bitmap);

// A new 24-bit bitmap, white, then filled with fillColor unless it is kNoColor.
TBitmap CreateWorkingBitmap(int32_t width, int32_t height, TColor fillColor);
TBitmap CreateWorkingBitmapForRect(const TRect& rect, TColor fillColor);

// Every pixel of the bitmap in color. No bitmap: nothing.
void FillBitmap(TBitmap* bitmap, TColor color);

// Paints the pixels of rect (clipped to the bitmap) in color.
void FillRectangle(TBitmap& bitmap, const TRect& rect, TColor color);

// Copies picture onto target with its top-left pixel at (x, y), clipped; a picture marked
// Transparent leaves the pixels of its transparent colour unpainted. An empty picture draws nothing.
void DrawBitmap(TBitmap& target, int32_t x, int32_t y, const TBitmap& picture);

enum FitMode { FitWidth = 0, FitHeight = 1, FitLongerSide = 2, FitPercent = 3 };

// Rect(0, 0, target width, target height) for the bitmap in the given mode. A mode other than 0 to
// 3 returns `result` as it was passed.
TRect FitRect(const TBitmap& bitmap, int mode, int32_t size, TRect result = {});
// The same for a picture of width x height that is not (yet) a bitmap.
TRect FitSize(int32_t width, int32_t height, int mode, int32_t size, TRect result = {});

// Target takes the source's palette, Transparent flag and mode, and then the colour the source
// reports as its transparent colour.
void CopyPaletteAndTransparency(const TBitmap& source, TBitmap& target);

// The bitmap gives up its pixels and adopts the replacement's storage (no pixel is copied), with
// its size, palette and transparency settings. The replacement is left empty.
void ReplaceInPlace(TBitmap& bitmap, TBitmap& replacement);

}  // namespace pictrim
