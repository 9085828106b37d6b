// Loading a picture file into a new working bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"
#include "picture.h"

namespace pictrim {

// Finds the reader by the path's extension, reads the file and returns the picture as a 24-bit
// working bitmap of its own size. Raises EInvalidGraphic for an unknown extension, EFOpenError when
// the file cannot be opened, and the reader's own error for damaged data. Given colorProfile, it
// receives the RGB colour profile the file embeds (empty when none is kept).
TBitmap LoadWorkingBitmap(const std::string& path, std::vector<uint8_t>* colorProfile = nullptr);

// The same for a file already in memory: the path names the extension (and, for readers that look
// for them, companion files beside it). Used by the fuzz targets and tests.
TBitmap LoadWorkingBitmapFromMemory(std::span<const uint8_t> file, const std::string& path,
                                    std::vector<uint8_t>* colorProfile = nullptr);

// Opens the picture for reading row by row, by the path's extension: the header only, through the
// format's reader by rows where it has one and the file allows it, which then reads the file as the
// rows are decoded; otherwise the picture is decoded whole here (as LoadWorkingBitmap does) and its
// rows are handed out from memory (RowSource::Memory). Raises what LoadWorkingBitmap raises, from the
// header on; memory exhausted while opening raises ThrowOutOfMemory's error.
std::unique_ptr<PictureRows> OpenPictureRows(const std::string& path);

// The same over bytes from source (the path names the extension and the companion files): for the
// fuzz targets and tests.
std::unique_ptr<PictureRows> OpenPictureRows(std::unique_ptr<ByteSource> source, const std::string& path);

// Raises the one error for memory exhausted while a picture is loaded or copied: EOutOfMemory
// naming the picture.
[[noreturn]] void ThrowOutOfMemory(const std::string& path);

// All rows of a freshly opened picture gathered upright into a working bitmap, as LoadWorkingBitmap
// makes it; refuses a picture larger than a bitmap may be (kPictureLimits.CheckWholePicture).
TBitmap ReadWholeBitmap(PictureRows& rows);

// The picture of rows as a reader's TGraphic (for a format whose whole reader reads its rows).
TGraphic ReadWholePicture(PictureRows& rows);

// The decoded picture as a working bitmap: its pixels over white, its palette, and Transparent in
// automatic mode when the picture reports transparency.
TBitmap BitmapFromPicture(TGraphic&& picture);

}  // namespace pictrim
