// Windows metafiles (wmf, emf). They are drawn by GDI, so only the Windows program reads them;
// the native build raises a clear error instead.
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"

namespace pictrim {

// Plays an enhanced metafile, a placeable metafile or a plain Windows metafile held in memory (also
// a preview inside another file) onto a white 24-bit picture of its own size in pixels at the
// screen's resolution. Metafiles always report themselves transparent: what they do not draw
// stays white. Damaged data raises EInvalidGraphic "Cannot load metafile image: ...".
TGraphic ReadMetafile(std::span<const uint8_t> file);

}  // namespace pictrim
