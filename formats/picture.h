// What a picture reader hands to the loader, and the limits every reader checks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"
#include "byte_source.h"
#include "picture_limits.h"

namespace pictrim {

// A decoded picture: its pixels at its own size (24-bit; masked or transparent pixels already
// white, as drawing the picture over a white bitmap leaves them), its palette in Image.Palette, and
// whether it reports itself transparent, and the RGB colour profile the file embeds (empty when
// it has none or one that is not kept: KeptColorProfile).
struct TGraphic {
  TBitmap Image;
  bool Transparent = false;
  std::vector<uint8_t> ColorProfile;
};

// A reader decodes a whole file held in memory. `path` is the file's path as the loader was given
// it, for readers that look at companion files (a .pal beside a .cut). Damaged data raises the
// reader's own error class with a clear message; nothing stays allocated.
using ReadPictureFunction = TGraphic (*)(std::span<const uint8_t> file, const std::string& path);

// A writer encodes the copy's whole file in memory, with the settings copies of its format always
// have, and with the picture's colour profile where the format can hold one (an empty span: none).
// An empty bitmap gives no bytes; an encoder failure raises its own error.
using WritePictureFunction = std::vector<uint8_t> (*)(const TBitmap& bitmap,
                                                     std::span<const uint8_t> colorProfile);

// A picture handed over one stored row at a time, from the file's first row down, while the file is
// read: the sizing job resamples each row as it comes, so the whole picture is never held. The
// header's facts are known once it is open; the rows are like a TGraphic's (24-bit, over white).
class PictureRows {
 public:
  virtual ~PictureRows() = default;

  int32_t Width = 0, Height = 0;  // as the file stores the picture
  // How the stored rows are to be seen (the EXIF / TIFF orientation, 1 to 8; see orientation.h).
  int Orientation = 1;
  TPalette Palette;
  bool Transparent = false;
  std::vector<uint8_t> ColorProfile;
  const char* Format = "";  // the format's name, for messages
  // Where the rows come from, which decides the limits that the job's plan applies to the picture.
  enum class RowSource {
    File,    // each decoded as the file is read
    Memory,  // the picture decoded whole when opened (the loader does it): within its reader's limits
  };
  RowSource RowsFrom = RowSource::File;

  // The next stored row (3 * Width bytes: blue, green, red). Damaged data raises the format's
  // error.
  virtual void ReadRow(uint8_t* bgr) = 0;
  // After the last row: whatever the end of the file still has to say.
  virtual void Finish() {}
  // A picture decoded whole (RowsFrom is not File), upright, while none of its rows has been read:
  // ReadWholeBitmap takes it instead of copying its rows. nullptr otherwise.
  virtual TBitmap* WholeBitmap() { return nullptr; }
};

// Opens a picture for reading row by row over source; nullptr when this file must be decoded whole
// by the format's reader (the source is then left with the caller). On success the rows own the
// source.
using OpenRowsFunction = std::unique_ptr<PictureRows> (*)(std::unique_ptr<ByteSource>& source,
                                                          const std::string& path);

// One picture format: the name its messages give it, its reader, the reader by rows for the formats
// whose files allow it (nullptr otherwise) and, for the formats a copy can keep, its writer
// (nullptr otherwise). Each format's header exports one, defined beside its reader; the registry's
// rows and SaveCopy's extensions point at them.
struct PictureFormat {
  const char* Name;
  ReadPictureFunction Read;
  WritePictureFunction Write;
  OpenRowsFunction OpenRows = nullptr;
};

}  // namespace pictrim
