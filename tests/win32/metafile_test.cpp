// The metafile reader in process: metafiles recorded here with GDI, played back by the reader.
#include <cstring>
#include <string>
#include <vector>

#include "e2e.h"
#include "errors.h"
#include "loader.h"
#include "metafile.h"
#include "registry.h"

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
  HDC screen = GetDC(nullptr);
  RECT frame{0, 0, MulDiv(width, GetDeviceCaps(screen, HORZSIZE) * 100, GetDeviceCaps(screen, HORZRES)),
             MulDiv(height, GetDeviceCaps(screen, VERTSIZE) * 100, GetDeviceCaps(screen, VERTRES))};
  HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, screen);
  FillRed(dc, 10, 10, 20, 20);
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  Bytes bytes(GetEnhMetaFileBits(emf, 0, nullptr));
  GetEnhMetaFileBits(emf, static_cast<UINT>(bytes.size()), bytes.data());
  DeleteEnhMetaFile(emf);
  return bytes;
}

// A Windows metafile with a window of 1000 x 500 units, its left half's upper half red.
Bytes RecordWindowsMetafile(bool withWindow = true) {
  HDC dc = CreateMetaFileA(nullptr);
  if (withWindow) {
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
  uint16_t header[11] = {0xCDD7, 0x9AC6, 0, 0, 0, 1000, 500, unitsPerInch, 0, 0, 0};
  for (int i = 0; i < 10; ++i) header[10] ^= header[i];
  Bytes bytes(22 + wmf.size());
  std::memcpy(bytes.data(), header, 22);
  std::memcpy(bytes.data() + 22, wmf.data(), wmf.size());
  return bytes;
}

std::string ErrorOf(const Bytes& file, const char* name) {
  pictrim::RegisterPictureTypes();
  try {
    pictrim::LoadWorkingBitmapFromMemory(file, name);
  } catch (const pictrim::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

}  // namespace

E2E_TEST(metafile, enhanced_metafile_at_the_screens_resolution) {
  pictrim::RegisterPictureTypes();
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
    const std::string error = ErrorOf(c.file, "drawing.wmf");
    if (error != std::string("EInvalidGraphic: Cannot load metafile image: ") + c.error)
      e2e::Fail(__FILE__, __LINE__, std::string(c.name) + ": " + error);
  }
}
