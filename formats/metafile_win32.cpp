// Metafiles in the Windows program: GDI plays them onto a white 24-bit DIB section.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytereader.h"
#include "errors.h"
#include "metafile.h"
#include "readers.h"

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
  CheckPictureSize<EInvalidGraphic>(width, height, "metafile");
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
  CheckPictureSize<EInvalidGraphic>(width, height, "metafile");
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

const PictureReader MetafileReader{"TMetafile", ReadMetafileFile};

}  // namespace pictrim
