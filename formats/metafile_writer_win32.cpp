// The enhanced-metafile copy, recorded through GDI with the screen as reference device: one
// stretch-blit of the bitmap's pixels, after the bitmap's palette when it carries one.
#include <windows.h>

#include <cstring>

#include "savecopy.h"

namespace pictrim {

namespace {

[[noreturn]] void ThrowOutOfResources() { throw EOutOfResources("Out of system resources"); }

// A GDI object deleted at the end of the scope.
struct GdiObject {
  HGDIOBJ Handle;
  explicit GdiObject(HGDIOBJ handle) : Handle(handle) {}
  ~GdiObject() {
    if (Handle) DeleteObject(Handle);
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
};

// A memory device context holding a DIB section: the bitmap's pixels (24 bits), or its mask (one
// bit, white where the pixel has the transparent colour, black elsewhere).
class PixelSource {
 public:
  explicit PixelSource(const TBitmap& bitmap) {
    uint8_t* bits = Create(bitmap.Width(), bitmap.Height(), 24);
    const size_t stride = (bitmap.Stride() + 3) & ~size_t{3};
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      std::memcpy(bits + y * stride, bitmap.ScanLine(y), bitmap.Stride());
  }
  PixelSource(const TBitmap& bitmap, TColor key) {
    uint8_t* bits = Create(bitmap.Width(), bitmap.Height(), 1);
    const size_t stride = ((static_cast<size_t>(bitmap.Width()) + 31) / 32) * 4;
    const uint8_t keyPixel[3] = {BlueOf(key), GreenOf(key), RedOf(key)};
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* p = bitmap.ScanLine(y);
      uint8_t* row = bits + y * stride;
      for (int32_t x = 0; x < bitmap.Width(); ++x, p += 3)
        if (std::memcmp(p, keyPixel, 3) == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  ~PixelSource() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(section_);
  }
  PixelSource(const PixelSource&) = delete;
  PixelSource& operator=(const PixelSource&) = delete;
  HDC Dc() const { return dc_; }

 private:
  uint8_t* Create(int width, int height, WORD bitCount) {
    struct {
      BITMAPINFOHEADER Header;
      RGBQUAD Colors[2];
    } info{};
    info.Header.biSize = sizeof info.Header;
    info.Header.biWidth = width;
    info.Header.biHeight = -height;  // top row first, as the working bitmap
    info.Header.biPlanes = 1;
    info.Header.biBitCount = bitCount;
    info.Header.biCompression = BI_RGB;
    info.Colors[1] = RGBQUAD{255, 255, 255, 0};
    void* bits = nullptr;
    section_ = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                                nullptr, 0);
    if (!section_) ThrowOutOfResources();
    dc_ = CreateCompatibleDC(nullptr);
    if (!dc_) {
      DeleteObject(section_);
      ThrowOutOfResources();
    }
    old_ = SelectObject(dc_, section_);
    GdiFlush();
    const size_t stride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
    std::memset(bits, 0, stride * static_cast<size_t>(height));
    return static_cast<uint8_t*>(bits);
  }

  HBITMAP section_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

HPALETTE CreateBitmapPalette(const TPalette& entries) {
  const size_t count = entries.size() < 256 ? entries.size() : 256;
  std::vector<uint8_t> storage(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
  auto* palette = reinterpret_cast<LOGPALETTE*>(storage.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = static_cast<WORD>(count);
  for (size_t i = 0; i < count; ++i)
    palette->palPalEntry[i] = PALETTEENTRY{entries[i].Red, entries[i].Green, entries[i].Blue, 0};
  HPALETTE handle = CreatePalette(palette);
  if (!handle) ThrowOutOfResources();
  return handle;
}

}  // namespace

std::vector<uint8_t> BitmapToMetafile(const TBitmap& bitmap) {
  // An empty bitmap gives an empty file, as every other writer.
  if (bitmap.Empty()) return {};
  const int width = bitmap.Width();
  const int height = bitmap.Height();

  // The frame in hundredths of a millimetre, from the screen's size in millimetres and pixels.
  HDC screen = GetDC(nullptr);
  RECT frame = {0, 0,
                MulDiv(width, GetDeviceCaps(screen, HORZSIZE) * 100, GetDeviceCaps(screen, HORZRES)),
                MulDiv(height, GetDeviceCaps(screen, VERTSIZE) * 100, GetDeviceCaps(screen, VERTRES))};
  HDC recording = CreateEnhMetaFileA(screen, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, screen);
  if (!recording) ThrowOutOfResources();

  // The palette outlives the recording: GDI deletes no object that is selected into a device.
  GdiObject palette(bitmap.Palette.empty() ? nullptr : CreateBitmapPalette(bitmap.Palette));
  BOOL drawn = FALSE;
  {
    PixelSource source(bitmap);
    if (palette.Handle) {
      SelectPalette(recording, static_cast<HPALETTE>(palette.Handle), TRUE);
      RealizePalette(recording);
    }
    SetStretchBltMode(recording, COLORONCOLOR);
    if (bitmap.Transparent) {
      // Pixels of the transparent colour are left undrawn: the destination is inverted by the
      // picture, cleared where the mask is black and inverted back, so it keeps its own colour
      // where the mask is white and takes the picture's elsewhere. Plain stretch-blits, which
      // every metafile player draws.
      PixelSource mask(bitmap, bitmap.TransparentColor());
      SetTextColor(recording, RGB(0, 0, 0));
      SetBkColor(recording, RGB(255, 255, 255));
      drawn = StretchBlt(recording, 0, 0, width, height, source.Dc(), 0, 0, width, height, SRCINVERT) &&
              StretchBlt(recording, 0, 0, width, height, mask.Dc(), 0, 0, width, height, SRCAND) &&
              StretchBlt(recording, 0, 0, width, height, source.Dc(), 0, 0, width, height, SRCINVERT);
    } else {
      drawn = StretchBlt(recording, 0, 0, width, height, source.Dc(), 0, 0, width, height, SRCCOPY);
    }
  }
  HENHMETAFILE metafile = CloseEnhMetaFile(recording);
  if (!metafile) ThrowOutOfResources();
  std::vector<uint8_t> bytes(drawn ? GetEnhMetaFileBits(metafile, 0, nullptr) : 0);
  if (!bytes.empty()) GetEnhMetaFileBits(metafile, static_cast<UINT>(bytes.size()), bytes.data());
  DeleteEnhMetaFile(metafile);
  if (bytes.empty()) ThrowOutOfResources();
  return bytes;
}

}  // namespace pictrim
