// The metafile reader in process: metafiles recorded here with GDI, played back by the reader. And
// the writer of enhanced-metafile copies as GDI records it, and the copy written through the
// program's own file access.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "e2e.h"
#include "errors.h"
#include "loader.h"
#include "metafile.h"
#include "registry.h"
#include "savecopy.h"

namespace {

using Bytes = std::vector<uint8_t>;

const pictrim::TColor kRed = pictrim::RGBToColor(255, 0, 0);

void FillRed(HDC dc, int left, int top, int right, int bottom) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{left, top, right, bottom};
  FillRect(dc, &r, red);
  DeleteObject(red);
}

// An enhanced metafile whose frame is width x height screen pixels, red in (10, 10)-(20, 20).
Bytes RecordEnhancedMetafile(int width, int height) {
  // The frame is given in hundredths of a millimetre. HORZSIZE * 100 / HORZRES is the size of one
  // screen pixel in those units; for example, 40 pixels on a 1920-pixel, 508 mm screen gives
  // MulDiv(40, 50800, 1920) = 1058.
  HDC screen = GetDC(nullptr);
  RECT frame{0, 0, MulDiv(width, GetDeviceCaps(screen, HORZSIZE) * 100, GetDeviceCaps(screen, HORZRES)),
             MulDiv(height, GetDeviceCaps(screen, VERTSIZE) * 100, GetDeviceCaps(screen, VERTRES))};
  // The screen is the reference device and no file name is given, so the metafile is kept in
  // memory.
  HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, screen);
  FillRed(dc, 10, 10, 20, 20);
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  // The first call, with no buffer, returns the size; the second fills the buffer.
  Bytes bytes(GetEnhMetaFileBits(emf, 0, nullptr));
  GetEnhMetaFileBits(emf, static_cast<UINT>(bytes.size()), bytes.data());
  DeleteEnhMetaFile(emf);
  return bytes;
}

// A Windows metafile with a window of 1000 x 500 units, its left half's upper half red.
Bytes RecordWindowsMetafile(bool withWindow = true) {
  HDC dc = CreateMetaFileA(nullptr);
  if (withWindow) {
    // Anisotropic mode with a window extent records the 1000 x 500 window. Without it, the reader
    // has no size to use (see the "no window extent" case below).
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetWindowExtEx(dc, 1000, 500, nullptr);
  }
  FillRed(dc, 0, 0, 500, 250);
  HMETAFILE wmf = CloseMetaFile(dc);
  Bytes bytes(GetMetaFileBitsEx(wmf, 0, nullptr));
  GetMetaFileBitsEx(wmf, static_cast<UINT>(bytes.size()), bytes.data());
  DeleteMetaFile(wmf);
  return bytes;
}

// The 22-byte placeable header in front: bounding box (0, 0, 1000, 500) at unitsPerInch.
Bytes Placeable(const Bytes& wmf, uint16_t unitsPerInch) {
  // The placeable key as two little-endian words, a zero handle, the box left, top, right and
  // bottom, the units per inch, two reserved zero words, and a checksum.
  uint16_t header[11] = {0xCDD7, 0x9AC6, 0, 0, 0, 1000, 500, unitsPerInch, 0, 0, 0};
  // The checksum is the XOR of the first ten words.
  for (int i = 0; i < 10; ++i) header[10] ^= header[i];
  Bytes bytes(22 + wmf.size());
  std::memcpy(bytes.data(), header, 22);
  std::memcpy(bytes.data() + 22, wmf.data(), wmf.size());
  return bytes;
}

std::string ErrorOf(const Bytes& file, const char* name) {
  pictrim::RegisterPictureTypes();
  try {
    // Errors come back as "ClassName: Message", so each case below compares the whole text.
    pictrim::LoadWorkingBitmapFromMemory(file, name);
  } catch (const pictrim::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

}  // namespace

E2E_TEST(metafile, enhanced_metafile_at_the_screens_resolution) {
  pictrim::RegisterPictureTypes();
  // The recorded frame is 40 x 30 screen pixels, so the bitmap comes out at exactly that size,
  // with white wherever nothing was drawn.
  pictrim::TBitmap bitmap = pictrim::LoadWorkingBitmapFromMemory(RecordEnhancedMetafile(40, 30), "drawing.EMF");
  CHECK_EQ(bitmap.Width(), 40);
  CHECK_EQ(bitmap.Height(), 30);
  CHECK_EQ(bitmap.Pixel(15, 15), kRed);
  CHECK_EQ(bitmap.Pixel(2, 2), pictrim::clWhite);
  CHECK_EQ(bitmap.Pixel(39, 29), pictrim::clWhite);
  CHECK(bitmap.Transparent);
  CHECK(bitmap.TransparentMode() == pictrim::tmAuto);
  CHECK(bitmap.Palette.empty());
}

E2E_TEST(metafile, placeable_metafile_sized_by_its_units_per_inch) {
  HDC screen = GetDC(nullptr);
  const int dpiX = GetDeviceCaps(screen, LOGPIXELSX), dpiY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // The placeable header's 1000 units per inch make the 1000 x 500 box one inch by half an inch.
  // At 96 dpi that is 96 x 48 pixels, with red covering the upper-left 48 x 24.
  pictrim::TGraphic picture = pictrim::ReadMetafile(Placeable(RecordWindowsMetafile(), 1000));
  const pictrim::TBitmap& bitmap = picture.Image;
  CHECK_EQ(bitmap.Width(), dpiX);  // 1000 units at 1000 per inch
  CHECK_EQ(bitmap.Height(), dpiY / 2);
  CHECK_EQ(bitmap.Pixel(2, 2), kRed);
  CHECK_EQ(bitmap.Pixel(dpiX / 2 - 2, dpiY / 4 - 2), kRed);
  CHECK_EQ(bitmap.Pixel(dpiX / 2 + 2, 2), pictrim::clWhite);
  CHECK_EQ(bitmap.Pixel(2, dpiY / 4 + 2), pictrim::clWhite);
  CHECK(picture.Transparent);
}

E2E_TEST(metafile, plain_metafile_sized_by_its_window) {
  pictrim::RegisterPictureTypes();
  // Without a placeable header, the window extent is taken as the size in pixels: 1000 x 500.
  pictrim::TBitmap bitmap = pictrim::LoadWorkingBitmapFromMemory(RecordWindowsMetafile(), "drawing.wmf");
  CHECK_EQ(bitmap.Width(), 1000);
  CHECK_EQ(bitmap.Height(), 500);
  CHECK_EQ(bitmap.Pixel(100, 100), kRed);
  CHECK_EQ(bitmap.Pixel(600, 100), pictrim::clWhite);
  CHECK_EQ(bitmap.Pixel(100, 300), pictrim::clWhite);
  CHECK(bitmap.Transparent);
}

E2E_TEST(metafile, damaged_metafiles_raise_invalid_graphic) {
  Bytes emf = RecordEnhancedMetafile(8, 8);
  Bytes cutEmf(emf.begin(), emf.end() - 8);
  Bytes wmf = RecordWindowsMetafile();
  Bytes cutWmf(wmf.begin(), wmf.end() - 10);
  Bytes badRecord = wmf;
  // A Windows metafile's header is 18 bytes, so the first record starts at byte 18. Its 32-bit
  // size, counted in words, is set to 2, which is less than the 3 words of a record's size and
  // function fields.
  badRecord[18] = 2, badRecord[19] = badRecord[20] = badRecord[21] = 0;  // a record of 2 words
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not a metafile", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "the file is not a Windows metafile"},
      {"empty", Bytes{}, "the file is truncated"},
      {"enhanced metafile cut", cutEmf, "the metafile is truncated"},
      {"Windows metafile cut", cutWmf, "the file is truncated"},
      {"record shorter than its header", badRecord, "the metafile is damaged"},
      {"no window extent", RecordWindowsMetafile(false), "the metafile does not give its size"},
      {"placeable, 0 units per inch", Placeable(wmf, 0), "the metafile's units per inch are 0"},
  };
  for (const Case& c : cases) {
    // Every case is loaded under the same .wmf name, so only the bytes differ between cases.
    const std::string error = ErrorOf(c.file, "drawing.wmf");
    // The whole message must match, not just its prefix, and a failure names the case it came
    // from.
    if (error != std::string("EInvalidGraphic: Cannot load metafile image: ") + c.error)
      e2e::Fail(__FILE__, __LINE__, std::string(c.name) + ": " + error);
  }
}

// The writer of enhanced-metafile copies.

namespace {

// Every pixel a different colour, so that a shifted or mirrored copy shows.
pictrim::TBitmap Gradient(int width, int height) {
  pictrim::TBitmap bitmap;
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.SetPixel(x, y, pictrim::RGBToColor(static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8),
                                                static_cast<uint8_t>(200 - x - y)));
  return bitmap;
}

// Owns an enhanced-metafile handle made from the given bytes and deletes it when it goes out of
// scope. The constructor checks that GDI accepted the bytes.
struct Metafile {
  HENHMETAFILE Handle;
  explicit Metafile(const std::vector<uint8_t>& bytes)
      : Handle(SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data())) {
    CHECK(Handle != nullptr);
  }
  ~Metafile() { DeleteEnhMetaFile(Handle); }
};

// The record types in file order.
std::vector<DWORD> RecordTypes(const std::vector<uint8_t>& bytes) {
  std::vector<DWORD> types;
  // Each record starts with its type and its byte size, both DWORDs. A size below 8, or one that
  // runs past the end, fails the check.
  for (size_t at = 0; at + 8 <= bytes.size();) {
    DWORD type, size;
    std::memcpy(&type, bytes.data() + at, 4);
    std::memcpy(&size, bytes.data() + at + 4, 4);
    CHECK(size >= 8 && at + size <= bytes.size());
    types.push_back(type);
    at += size;
  }
  return types;
}

std::string Frame(const RECTL& frame) {
  return std::to_string(frame.left) + "," + std::to_string(frame.top) + " - " + std::to_string(frame.right) + "," +
         std::to_string(frame.bottom);
}

// The frame of an enhanced metafile's header.
std::string Frame(const std::vector<uint8_t>& bytes) {
  Metafile metafile(bytes);
  ENHMETAHEADER header{};
  CHECK(GetEnhMetaFileHeader(metafile.Handle, sizeof header, &header) == sizeof header);
  return Frame(header.rclFrame);
}

size_t Count(const std::vector<DWORD>& types, DWORD type) {
  size_t n = 0;
  for (DWORD t : types) n += t == type;
  return n;
}

size_t IndexOf(const std::vector<DWORD>& types, DWORD type) {
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i] == type) return i;
  // Returns the list's length when the type is absent, so a missing record compares as coming
  // after every record that is present.
  return types.size();
}

// Plays the metafile onto a width x height 24-bit DIB filled with background; returns its pixels
// as the working bitmap's rows.
pictrim::TBitmap Play(const std::vector<uint8_t>& bytes, int width, int height, COLORREF background) {
  Metafile metafile(bytes);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row 0 of the section is the picture's top row,
  // just as ScanLine(0) is.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, section);
  HBRUSH brush = CreateSolidBrush(background);
  RECT all = {0, 0, width, height};
  // The background is filled before playing, so any pixel the metafile does not draw keeps that
  // colour.
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  // The metafile's frame is stretched onto the whole width x height rectangle.
  CHECK(PlayEnhMetaFile(dc, metafile.Handle, &all));
  // GDI's batched drawing is flushed before the section's bits are read directly.
  GdiFlush();
  pictrim::TBitmap result;
  result.SetSize(width, height);
  // 24-bit DIB rows are padded to a multiple of 4 bytes: 40 pixels give 120 bytes, while 6 pixels
  // give 18 rounded up to 20.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  for (int y = 0; y < height; ++y)
    std::memcpy(result.ScanLine(y), static_cast<uint8_t*>(bits) + y * stride, result.Stride());
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(section);
  return result;
}

}  // namespace

E2E_TEST(metafile, copy_frame_from_the_screen_and_one_stretch_blit_of_the_pixels) {
  // The frame, in hundredths of a millimetre, is the picture's size on the screen: a picture as
  // large as the screen has the screen's own size, a smaller one its share, to the nearest unit.
  HDC screen = GetDC(nullptr);
  const int screenWidth = GetDeviceCaps(screen, HORZRES), screenHeight = GetDeviceCaps(screen, VERTRES);
  const int screenWidthMm = GetDeviceCaps(screen, HORZSIZE), screenHeightMm = GetDeviceCaps(screen, VERTSIZE);
  ReleaseDC(nullptr, screen);
  pictrim::TBitmap screenSized;
  screenSized.SetSize(screenWidth, screenHeight);
  // A bitmap exactly the screen's size gets the screen's full physical size as its frame, with no
  // rounding.
  CHECK_EQ(Frame(pictrim::BitmapToMetafile(screenSized)),
           Frame(RECTL{0, 0, screenWidthMm * 100, screenHeightMm * 100}));

  pictrim::TBitmap bitmap = Gradient(40, 30);
  std::vector<uint8_t> bytes = pictrim::BitmapToMetafile(bitmap);
  Metafile metafile(bytes);
  ENHMETAHEADER header{};
  CHECK(GetEnhMetaFileHeader(metafile.Handle, sizeof header, &header) == sizeof header);
  CHECK(header.rclFrame.left == 0 && header.rclFrame.top == 0);
  // The expected frame is the bitmap's share of the screen's size, in hundredths of a millimetre.
  // The 0.5 tolerance allows rounding to the nearest unit.
  const double right = 40.0 * screenWidthMm * 100 / screenWidth, bottom = 30.0 * screenHeightMm * 100 / screenHeight;
  if (std::abs(header.rclFrame.right - right) > 0.5 || std::abs(header.rclFrame.bottom - bottom) > 0.5)
    e2e::Fail(__FILE__, __LINE__, "the frame of 40 x 30 pixels is " + Frame(header.rclFrame) + ", not about " +
                                      std::to_string(right) + " x " + std::to_string(bottom));
  CHECK_EQ(header.nDescription, 0u);

  std::vector<DWORD> types = RecordTypes(bytes);
  // The pixels are drawn by exactly one stretch blit and by no other blit or DIB record. With no
  // palette on the bitmap, no palette is selected.
  CHECK_EQ(Count(types, EMR_STRETCHBLT), 1u);
  CHECK_EQ(Count(types, EMR_SELECTPALETTE), 0u);
  for (DWORD drawing : {EMR_BITBLT, EMR_STRETCHDIBITS, EMR_SETDIBITSTODEVICE, EMR_TRANSPARENTBLT,
                        EMR_ALPHABLEND, EMR_MASKBLT})
    CHECK_EQ(Count(types, drawing), 0u);

  // Played on black at its own size. Every pixel must then equal the source exactly, so any shift,
  // mirroring or scaling in the copy shows up.
  pictrim::TBitmap played = Play(bytes, 40, 30, RGB(0, 0, 0));
  pictrim::TBitmap read = pictrim::ReadMetafile(bytes).Image;  // the reader plays it at its size too
  CHECK_EQ(read.Width(), 40);
  CHECK_EQ(read.Height(), 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      CHECK_EQ(played.Pixel(x, y), bitmap.Pixel(x, y));
      CHECK_EQ(read.Pixel(x, y), bitmap.Pixel(x, y));
    }
}

E2E_TEST(metafile, copy_palette_selected_before_the_drawing) {
  pictrim::TBitmap bitmap = Gradient(8, 4);
  bitmap.Palette = {{255, 0, 0}, {0, 255, 0}, {1, 2, 3}};
  std::vector<DWORD> types = RecordTypes(pictrim::BitmapToMetafile(bitmap));
  const size_t select = IndexOf(types, EMR_SELECTPALETTE);
  // The palette must be created and selected before the single stretch blit. A missing record's
  // index is the list's length, which fails these comparisons.
  CHECK(IndexOf(types, EMR_CREATEPALETTE) < select);
  CHECK(select < IndexOf(types, EMR_STRETCHBLT));
  CHECK_EQ(Count(types, EMR_STRETCHBLT), 1u);
}

E2E_TEST(metafile, copy_pixels_of_the_transparent_colour_are_not_drawn) {
  pictrim::TBitmap bitmap = Gradient(12, 10);
  const pictrim::TColor red = pictrim::RGBToColor(255, 0, 0);
  for (int x = 0; x < 12; ++x) bitmap.SetPixel(x, 9, red);  // the bottom row: automatic mode's colour
  bitmap.SetPixel(5, 3, red);
  bitmap.Transparent = true;

  // Played onto blue: pixels of the transparent colour, including the lone one at (5, 3), must let
  // the blue through, and every other pixel must keep its colour.
  pictrim::TBitmap played = Play(pictrim::BitmapToMetafile(bitmap), 12, 10, RGB(0, 0, 255));
  const pictrim::TColor blue = pictrim::RGBToColor(0, 0, 255);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x)
      CHECK_EQ(played.Pixel(x, y), bitmap.Pixel(x, y) == red ? blue : bitmap.Pixel(x, y));
}

E2E_TEST(metafile, copy_save_copy_writes_the_metafile_and_keeps_a_copy_when_it_fails) {
  e2e::Sandbox sandbox;
  pictrim::TBitmap bitmap = Gradient(6, 5);
  const std::string target = sandbox.Path("drawing.EMF");
  // SaveCopy returns the path it wrote, and the file holds exactly the bytes BitmapToMetafile
  // produces.
  CHECK_EQ(pictrim::SaveCopy(bitmap, target), target);
  CHECK(e2e::ReadFileBytes(target) == pictrim::BitmapToMetafile(bitmap));

  // A read-only copy is not replaced: the error names the file, the copy stays as it was.
  const std::vector<uint8_t> before = e2e::ReadFileBytes(target);
  CHECK(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    pictrim::SaveCopy(Gradient(9, 9), target);
    CHECK(!"SaveCopy replaced a read-only copy");
  } catch (const pictrim::EFCreateError& e) {
    CHECK(std::string(e.Message()).rfind("Cannot create file \"" + target + "\". ", 0) == 0);
  }
  // The attribute is reset before the checks go on, so the copy is not left read-only in the
  // sandbox.
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  CHECK(e2e::ReadFileBytes(target) == before);

  try {
    pictrim::SaveCopy(bitmap, sandbox.Path("missing\\drawing.emf"));
    CHECK(!"SaveCopy wrote into a missing folder");
  } catch (const pictrim::EFCreateError& e) {
    // The error message must contain the full path that could not be created.
    CHECK(std::string(e.Message()).find(sandbox.Path("missing\\drawing.emf")) != std::string::npos);
  }

  // Nothing but the copy is left in the folder.
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(sandbox.Path("*").c_str(), &found);
  std::vector<std::string> names;
  do {
    // Skips names starting with a dot, such as "." and "..".
    if (found.cFileName[0] != '.') names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  // Only the copy and pictrim.exe may remain, so the two failed saves left no other files behind.
  for (const std::string& name : names) CHECK(name == "drawing.EMF" || name == "pictrim.exe");
}
