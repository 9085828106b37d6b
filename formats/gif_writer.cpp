// The GIF copy: the picture reduced to a 256-colour palette (the 20 static Windows colours around up
// to 236 octree colours), every pixel mapped to its nearest entry without dithering, LZW-coded by
// giflib. A transparent bitmap gets an optimised colour table with a transparent entry (GIF 89a).
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <new>
#include <numeric>

#include "octree.h"
#include "savecopy.h"

namespace pictrim {

namespace {

constexpr size_t kPaletteSize = 256;

// Entries 0-9 and 246-255: the Windows default palette; 10-245: the quantiser's colours, then black.
TPalette CopyPalette(const TBitmap& bitmap) {
  TColorQuantizer quantizer;
  quantizer.AddBitmap(bitmap);
  TPalette colors = quantizer.Colors();
  TPalette palette(kPaletteSize);
  std::copy(kWindowsDefaultPalette, kWindowsDefaultPalette + 10, palette.begin());
  std::copy(colors.begin(), colors.end(), palette.begin() + 10);
  std::copy(kWindowsDefaultPalette + 10, kWindowsDefaultPalette + 20, palette.begin() + 246);
  return palette;
}

// The palette index of every pixel, rows from the top.
std::vector<uint8_t> MapPixels(const TBitmap& bitmap, const TPalette& palette) {
  NearestColorSearch search(palette);
  std::vector<uint8_t> indices(static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(bitmap.Height()));
  uint8_t* out = indices.data();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, p += 3)
      *out++ = static_cast<uint8_t>(search.Find(p[2], p[1], p[0]));
  }
  return indices;
}

// Sorts the colour table by use, most used first, drops the entries no pixel uses and renumbers
// the pixels. Then, when there is room, appends a black entry for the transparent colour and gives
// its pixels that index. Returns the transparent index, or -1 when the table was full.
int ApplyTransparency(const TBitmap& bitmap, TPalette& palette, std::vector<uint8_t>& indices) {
  std::array<uint64_t, kPaletteSize> uses{};
  for (uint8_t index : indices) ++uses[index];
  std::array<uint8_t, kPaletteSize> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&uses](uint8_t a, uint8_t b) { return uses[a] > uses[b]; });
  std::array<uint8_t, kPaletteSize> renumbered{};
  TPalette optimised;
  for (uint8_t index : order) {
    if (uses[index] == 0) break;
    renumbered[index] = static_cast<uint8_t>(optimised.size());
    optimised.push_back(palette[index]);
  }
  for (uint8_t& index : indices) index = renumbered[index];
  palette = std::move(optimised);
  if (palette.size() >= kPaletteSize) return -1;

  const int transparent = static_cast<int>(palette.size());
  palette.push_back(TPaletteEntry{});
  const TColor key = bitmap.TransparentColor();
  const uint8_t keyPixel[3] = {BlueOf(key), GreenOf(key), RedOf(key)};
  uint8_t* index = indices.data();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, p += 3, ++index)
      if (p[0] == keyPixel[0] && p[1] == keyPixel[1] && p[2] == keyPixel[2])
        *index = static_cast<uint8_t>(transparent);
  }
  return transparent;
}

int CollectBytes(GifFileType* gif, const GifByteType* data, int size) {
  try {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
struct ColorMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// A GIF colour table holds a power of two entries, at least 2; the rest is black.
std::unique_ptr<ColorMapObject, ColorMapDeleter> MakeColorMap(const TPalette& palette) {
  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  std::vector<GifColorType> colors(static_cast<size_t>(size), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i)
    colors[i] = GifColorType{palette[i].Red, palette[i].Green, palette[i].Blue};
  std::unique_ptr<ColorMapObject, ColorMapDeleter> map(GifMakeMapObject(size, colors.data()));
  if (!map) throw EOutOfMemory("Out of memory");
  return map;
}

}  // namespace

std::vector<uint8_t> BitmapToGif(const TBitmap& bitmap) {
  // An empty bitmap gives an empty file, as the BMP, JPEG and TGA writers do.
  if (bitmap.Empty()) return {};
  // The screen and image descriptors hold 16-bit sides.
  if (bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF)
    throw Exception(FormatText("A GIF copy can be at most 65535 x 65535 pixels, not %d x %d",
                               bitmap.Width(), bitmap.Height()));
  const int width = bitmap.Width();
  const int height = bitmap.Height();

  TPalette palette = CopyPalette(bitmap);
  std::vector<uint8_t> indices = MapPixels(bitmap, palette);
  const int transparent = bitmap.Transparent ? ApplyTransparency(bitmap, palette, indices) : -1;
  auto colorMap = MakeColorMap(palette);

  std::vector<uint8_t> out;
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, CollectBytes, &error));
  if (!gif) throw EOutOfMemory("Out of memory");
  // The optimised colour table of a transparent copy makes it a GIF 89a.
  EGifSetGifVersion(gif.get(), bitmap.Transparent);
  bool ok = EGifPutScreenDesc(gif.get(), width, height, 8, 0, nullptr) == GIF_OK;
  if (ok && transparent >= 0) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = transparent;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    ok = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif.get(), 0, 0, width, height, false, colorMap.get()) == GIF_OK;
  for (int y = 0; ok && y < height; ++y)
    ok = EGifPutLine(gif.get(), indices.data() + static_cast<size_t>(y) * width, width) == GIF_OK;
  if (ok) {
    ok = EGifCloseFile(gif.release(), &error) == GIF_OK;
  }
  if (!ok) throw EOutOfMemory("Out of memory");
  return out;
}

}  // namespace pictrim
