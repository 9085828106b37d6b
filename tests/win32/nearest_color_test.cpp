// The GIF copy's nearest-entry searches against GDI's own GetNearestPaletteIndex, and its Windows
// colours against the system's default palette.
#include <windows.h>

#include <random>

#include "e2e.h"
#include "octree.h"

namespace {

struct Palette {
  HPALETTE Handle;
  explicit Palette(const pictrim::TPalette& entries) {
    std::vector<uint8_t> storage(sizeof(LOGPALETTE) + entries.size() * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      logical->palPalEntry[i] = PALETTEENTRY{entries[i].Red, entries[i].Green, entries[i].Blue, 0};
    Handle = CreatePalette(logical);
    CHECK(Handle != nullptr);
  }
  ~Palette() { DeleteObject(Handle); }
};

}  // namespace

E2E_TEST(nearest_color, windows_colours_are_the_default_palette) {
  PALETTEENTRY entries[20];
  CHECK_EQ(GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 20, entries), 20u);
  for (int i = 0; i < 20; ++i) {
    CHECK_EQ(static_cast<int>(entries[i].peRed), static_cast<int>(pictrim::kWindowsDefaultPalette[i].Red));
    CHECK_EQ(static_cast<int>(entries[i].peGreen), static_cast<int>(pictrim::kWindowsDefaultPalette[i].Green));
    CHECK_EQ(static_cast<int>(entries[i].peBlue), static_cast<int>(pictrim::kWindowsDefaultPalette[i].Blue));
  }
}

E2E_TEST(nearest_color, equals_gdi_on_many_colours_and_palettes) {
  std::mt19937 random(20240611);
  auto byte = [&random] { return static_cast<uint8_t>(random() & 0xFF); };

  // A GIF copy's palette (Windows colours around random ones and black fillers), a coarse one full
  // of ties, a palette with repeated entries, and a tiny one.
  std::vector<pictrim::TPalette> palettes;
  pictrim::TPalette gif(256);
  for (int i = 0; i < 10; ++i) gif[i] = pictrim::kWindowsDefaultPalette[i];
  for (int i = 10; i < 200; ++i) gif[i] = {byte(), byte(), byte()};
  for (int i = 246; i < 256; ++i) gif[i] = pictrim::kWindowsDefaultPalette[i - 236];
  palettes.push_back(gif);
  pictrim::TPalette coarse;
  for (int r = 0; r < 256; r += 85)
    for (int g = 0; g < 256; g += 85)
      for (int b = 0; b < 256; b += 85)
        coarse.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
  palettes.push_back(coarse);
  palettes.push_back({{10, 10, 10}, {20, 20, 20}, {10, 10, 10}, {20, 20, 20}, {0, 0, 30}});
  palettes.push_back({{255, 255, 255}});

  for (const pictrim::TPalette& entries : palettes) {
    Palette palette(entries);
    pictrim::NearestColorSearch search(entries);
    for (int i = 0; i < 20000; ++i) {
      // Random colours, and every grey and primary ramp, where ties between entries are common.
      uint8_t r, g, b;
      if (i < 256 * 4) {
        uint8_t v = static_cast<uint8_t>(i & 0xFF);
        int ramp = i >> 8;
        r = ramp == 0 || ramp == 1 ? v : 0;
        g = ramp == 0 || ramp == 2 ? v : 0;
        b = ramp == 0 || ramp == 3 ? v : 0;
      } else {
        r = byte();
        g = byte();
        b = byte();
      }
      UINT expected = GetNearestPaletteIndex(palette.Handle, RGB(r, g, b));
      uint32_t simple = pictrim::NearestPaletteIndex(entries.data(), entries.size(), r, g, b);
      uint32_t fast = search.Find(r, g, b);
      if (simple != expected || fast != expected) {
        char text[160];
        wsprintfA(text, "colour %d,%d,%d in a palette of %d: GDI %u, ours %u and %u", r, g, b,
                  static_cast<int>(entries.size()), expected, simple, fast);
        e2e::Fail(__FILE__, __LINE__, text);
      }
    }
  }
}
