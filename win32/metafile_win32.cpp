// Metafiles in the Windows program: GDI plays them onto a white 24-bit DIB section.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytereader.h"
#include "errors.h"
#include "metafile.h"

namespace pictrim {

namespace {

constexpr char kFormat[] = "metafile";
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint16_t kMetaEof = 0x0000, kMetaSetWindowOrg = 0x020B, kMetaSetWindowExt = 0x020C;

struct ScreenMetrics {
  int horzRes, vertRes, horzSizeMm, vertSizeMm, pixelsPerInchX, pixelsPerInchY;
};

ScreenMetrics ScreenResolution() {
  HDC screen = GetDC(nullptr);
  ScreenMetrics m{GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES),
                  GetDeviceCaps(screen, HORZSIZE), GetDeviceCaps(screen, VERTSIZE),
                  GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY)};
  ReleaseDC(nullptr, screen);
  if (m.horzSizeMm <= 0 || m.vertSizeMm <= 0) m.horzSizeMm = m.vertSizeMm = 0;
  if (m.pixelsPerInchX <= 0 || m.pixelsPerInchY <= 0) m.pixelsPerInchX = m.pixelsPerInchY = 96;
  return m;
}

// A white 24-bit top-down DIB section selected into a memory DC, released on every path.
class WhiteCanvas {
 public:
  WhiteCanvas(int32_t width, int32_t height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = dc_ ? CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0) : nullptr;
    if (!bitmap_ || !bits_) throw EOutOfResources("Out of system resources");
    old_ = SelectObject(dc_, bitmap_);
    std::memset(bits_, 0xFF, Stride() * static_cast<size_t>(height));
  }
  ~WhiteCanvas() {
    if (old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
  }
  WhiteCanvas(const WhiteCanvas&) = delete;
  WhiteCanvas& operator=(const WhiteCanvas&) = delete;

  HDC Dc() const { return dc_; }

  // The drawn pixels as the picture's own bitmap.
  TBitmap Pixels() const {
    GdiFlush();
    TBitmap bitmap;
    bitmap.SetSize(width_, height_, false);
    for (int32_t y = 0; y < height_; ++y)
      std::memcpy(bitmap.ScanLine(y), static_cast<const uint8_t*>(bits_) + Stride() * y, bitmap.Stride());
    return bitmap;
  }

 private:
  size_t Stride() const { return (static_cast<size_t>(width_) * 3 + 3) & ~size_t{3}; }

  int32_t width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

struct EnhMetafile {
  HENHMETAFILE handle;
  ~EnhMetafile() {
    if (handle) DeleteEnhMetaFile(handle);
  }
};
struct WinMetafile {
  HMETAFILE handle;
  ~WinMetafile() {
    if (handle) DeleteMetaFile(handle);
  }
};

TGraphic EmptyPicture(int32_t width, int32_t height) {
  TGraphic picture;
  picture.Image.SetSize(width, height);
  picture.Transparent = true;
  return picture;
}

// An enhanced metafile: its records are walked first, so that GDI never reads past the data.
TGraphic ReadEnhancedMetafile(std::span<const uint8_t> file) {
  ByteReader r(file, kFormat);
  r.Seek(8);
  const int32_t boundsLeft = r.I32LE(), boundsTop = r.I32LE(), boundsRight = r.I32LE(),
                boundsBottom = r.I32LE();
  const int32_t frameLeft = r.I32LE(), frameTop = r.I32LE(), frameRight = r.I32LE(),
                frameBottom = r.I32LE();
  r.Seek(48);
  const uint32_t totalBytes = r.U32LE();
  if (totalBytes > file.size()) r.Fail("the metafile is truncated");
  ByteReader records(file.first(totalBytes), kFormat);
  for (;;) {
    const size_t start = records.Position();
    const uint32_t type = records.U32LE(), size = records.U32LE();
    if (size < 8 || size % 4 != 0 || size > records.Remaining() + 8) r.Fail("the metafile is damaged");
    records.Seek(start + size);
    if (type == EMR_EOF || records.AtEnd()) break;
  }

  // The frame is in hundredths of a millimetre; the screen says how many pixels a millimetre has.
  const ScreenMetrics screen = ScreenResolution();
  int64_t width = 0, height = 0;
  if (frameRight > frameLeft && frameBottom > frameTop && screen.horzSizeMm > 0) {
    width = MulDiv(frameRight - frameLeft, screen.horzRes, screen.horzSizeMm * 100);
    height = MulDiv(frameBottom - frameTop, screen.vertRes, screen.vertSizeMm * 100);
  } else if (boundsRight >= boundsLeft && boundsBottom >= boundsTop) {
    width = int64_t{boundsRight} - boundsLeft + 1;  // device bounds are inclusive
    height = int64_t{boundsBottom} - boundsTop + 1;
  }
  kPictureLimits.CheckWholePicture<EInvalidGraphic>(width, height, "metafile");
  if (width == 0 || height == 0) return EmptyPicture(static_cast<int32_t>(width), static_cast<int32_t>(height));

  EnhMetafile emf{SetEnhMetaFileBits(totalBytes, file.data())};
  if (!emf.handle) r.Fail("the metafile is damaged");
  WhiteCanvas canvas(static_cast<int32_t>(width), static_cast<int32_t>(height));
  RECT target{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  PlayEnhMetaFile(canvas.Dc(), emf.handle, &target);
  TGraphic picture;
  picture.Image = canvas.Pixels();
  picture.Transparent = true;
  return picture;
}

struct WindowRect {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool found = false;
};

// Walks the records of a Windows metafile (header of 9 words, then records of at least 3 words up
// to META_EOF). Returns the copy GDI gets, with the header's size made to match the records
// actually present, and the first window origin and extent the records set.
std::vector<uint8_t> CheckWindowsMetafile(std::span<const uint8_t> data, WindowRect& window) {
  ByteReader r(data, kFormat);
  const uint16_t type = r.U16LE(), headerWords = r.U16LE();
  if ((type != 1 && type != 2) || headerWords != 9) r.Fail("the file is not a Windows metafile");
  r.Seek(18);
  bool haveOrigin = false;
  for (;;) {
    const size_t start = r.Position();
    const uint32_t words = r.U32LE();
    const uint16_t function = r.U16LE();
    if (words < 3 || words > r.Remaining() / 2 + 3) r.Fail("the metafile is damaged");
    if (function == kMetaSetWindowExt && words >= 5 && !window.found) {
      window.height = r.I16LE();
      window.width = r.I16LE();
      window.found = true;
    } else if (function == kMetaSetWindowOrg && words >= 5 && !haveOrigin) {
      window.top = r.I16LE();
      window.left = r.I16LE();
      haveOrigin = true;
    }
    r.Seek(start + uint64_t{words} * 2);
    if (function == kMetaEof || r.AtEnd()) break;
  }
  std::vector<uint8_t> copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(r.Position()));
  const uint32_t totalWords = static_cast<uint32_t>(copy.size() / 2);
  std::memcpy(copy.data() + 6, &totalWords, 4);  // mtSize, little-endian as on every Windows
  return copy;
}

TGraphic PlayWindowsMetafile(const std::vector<uint8_t>& bits, const WindowRect& window,
                             int64_t width, int64_t height) {
  kPictureLimits.CheckWholePicture<EInvalidGraphic>(width, height, "metafile");
  if (width == 0 || height == 0) return EmptyPicture(static_cast<int32_t>(width), static_cast<int32_t>(height));
  WinMetafile wmf{SetMetaFileBitsEx(static_cast<UINT>(bits.size()), bits.data())};
  if (!wmf.handle) ThrowInvalidPicture(kFormat, "the metafile is damaged");
  WhiteCanvas canvas(static_cast<int32_t>(width), static_cast<int32_t>(height));
  HDC dc = canvas.Dc();
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, window.left, window.top, nullptr);
  SetWindowExtEx(dc, window.width, window.height, nullptr);
  SetViewportOrgEx(dc, 0, 0, nullptr);
  SetViewportExtEx(dc, static_cast<int>(width), static_cast<int>(height), nullptr);
  PlayMetaFile(dc, wmf.handle);
  TGraphic picture;
  picture.Image = canvas.Pixels();
  picture.Transparent = true;
  return picture;
}

// A placeable metafile: a 22-byte header with the bounding box and its units per inch, then a
// Windows metafile.
TGraphic ReadPlaceableMetafile(std::span<const uint8_t> file) {
  ByteReader r(file, kFormat);
  r.Seek(6);
  const int16_t left = r.I16LE(), top = r.I16LE(), right = r.I16LE(), bottom = r.I16LE();
  const uint16_t unitsPerInch = r.U16LE();
  if (unitsPerInch == 0) r.Fail("the metafile's units per inch are 0");
  r.Seek(22);
  WindowRect window;
  std::vector<uint8_t> bits = CheckWindowsMetafile(file.subspan(22), window);
  window.left = std::min(left, right);
  window.top = std::min(top, bottom);
  window.width = std::abs(right - left);
  window.height = std::abs(bottom - top);
  const ScreenMetrics screen = ScreenResolution();
  return PlayWindowsMetafile(bits, window, MulDiv(window.width, screen.pixelsPerInchX, unitsPerInch),
                             MulDiv(window.height, screen.pixelsPerInchY, unitsPerInch));
}

// A plain Windows metafile says nothing of its size but the window extent its records set; one
// logical unit is taken as one pixel.
TGraphic ReadPlainMetafile(std::span<const uint8_t> file) {
  WindowRect window;
  std::vector<uint8_t> bits = CheckWindowsMetafile(file, window);
  if (!window.found) ThrowInvalidPicture(kFormat, "the metafile does not give its size");
  if (window.width < 0) window.left += window.width, window.width = -window.width;
  if (window.height < 0) window.top += window.height, window.height = -window.height;
  return PlayWindowsMetafile(bits, window, window.width, window.height);
}

TGraphic ReadMetafileFile(std::span<const uint8_t> file, const std::string&) { return ReadMetafile(file); }

}  // namespace

TGraphic ReadMetafile(std::span<const uint8_t> file) {
  ByteReader r(file, kFormat);
  if (file.size() >= 44) {
    r.Seek(40);
    if (r.U32LE() == ENHMETA_SIGNATURE) {
      r.Seek(0);
      if (r.U32LE() == EMR_HEADER) return ReadEnhancedMetafile(file);
    }
  }
  r.Seek(0);
  if (file.size() >= 4 && r.U32LE() == kPlaceableKey) return ReadPlaceableMetafile(file);
  return ReadPlainMetafile(file);
}

const PictureFormat MetafileFormat{"metafile", ReadMetafileFile,
                                    [](const TBitmap& bitmap, std::span<const uint8_t>) { return BitmapToMetafile(bitmap); }};

// The enhanced-metafile copy, recorded through GDI with the screen as reference device: one
// stretch-blit of the bitmap's pixels, after the bitmap's palette when it carries one.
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
