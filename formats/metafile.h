// Windows metafiles (wmf, emf). They are drawn by GDI, so only the Windows program reads them;
// the native build raises a clear error instead.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture.h"

namespace pictrim {

// Plays an enhanced metafile, a placeable metafile or a plain Windows metafile held in memory (also
// a preview inside another file) onto a white 24-bit picture of its own size in pixels at the
// screen's resolution. Metafiles always report themselves transparent: what they do not draw
// stays white. Damaged data raises EInvalidGraphic "Cannot load metafile image: ...".
TGraphic ReadMetafile(std::span<const uint8_t> file);

// The copy's file: an enhanced metafile recorded on the screen with the frame from its size in
// millimetres and pixels, holding one stretch-blit of the bitmap (after its palette, when it carries
// one; pixels of the transparent colour undrawn when it is transparent). The native build raises an
// Exception: only the Windows program has GDI to record it.
std::vector<uint8_t> BitmapToMetafile(const TBitmap& bitmap);

// Metafiles (wmf, emf): read, and written as enhanced-metafile copies, each through the functions
// above, which the native build and the Windows program define apart (metafile_native.cpp,
// metafile_win32.cpp).
extern const PictureFormat MetafileFormat;

}  // namespace pictrim
