// Small picture files made in the tests with the codec libraries themselves, so every fixture
// shows in code what it holds.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "byte_source.h"
#include "errors.h"

namespace pictrim::fixtures {

using Bytes = std::vector<uint8_t>;

// Loads the file held in memory as if it had the given name (registering the picture types first).
TBitmap LoadAs(const Bytes& file, const std::string& name);

// "<class>: <message>" of the error that loading the file raises, or "no error".
std::string LoadErrorOf(const Bytes& file, const std::string& name);

// The same of what action raises.
std::string ErrorOf(const std::function<void()>& action);

// JPEG: width x height, `components` samples per pixel in the given libjpeg colour space
// (JCS_RGB, JCS_GRAYSCALE, JCS_CMYK), stored as `stored` (e.g. JCS_YCbCr, JCS_YCCK, JCS_CMYK).
struct JpegLayout {
  int width = 0, height = 0, components = 3;
  int inputSpace = 0;   // J_COLOR_SPACE
  int storedSpace = 0;  // J_COLOR_SPACE; 0 = libjpeg's default for the input
  bool adobeMarker = true;
  bool progressive = false;
  int restartRows = 0;  // a restart marker after every so many rows of MCUs, when not 0
  bool scanPerComponent = false;  // sequential, one scan for each of three components
  int quality = 95;
  Bytes exif;           // APP1 payload, written when not empty
  Bytes samples;        // width * height * components, rows from the top
  Bytes iccProfile;     // in APP2 ICC_PROFILE markers, when not empty
};
Bytes EncodeJpeg(const JpegLayout& layout);
// An EXIF block (APP1 payload) that holds only the orientation tag, in either byte order.
Bytes ExifWithOrientation(int orientation, bool bigEndian = false);

// PNG: rows as PNG stores them (packed samples, 16-bit big-endian).
struct PngLayout {
  uint32_t width = 0, height = 0;
  int colorType = 2, bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> palette;       // r, g, b triples
  std::vector<uint8_t> paletteAlpha;  // tRNS for a palette
  int transparentGray = -1;           // tRNS for gray
  int transparentRgb[3] = {-1, -1, -1};
  size_t idatSize = 0;                // the image data cut into IDAT chunks of this size, when not 0
  Bytes rows;
  Bytes iccProfile;                   // an iCCP chunk, when not empty
  std::string iccName = "ICC Profile";
};
Bytes EncodePng(const PngLayout& layout);

// GIF: one or more images on a logical screen.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<uint8_t> localColors;  // r, g, b triples; empty = use the global table
  int transparentIndex = -1;         // a graphic control extension when >= 0
  Bytes indices;
};
struct GifLayout {
  int width = 0, height = 0;
  std::vector<uint8_t> globalColors;
  std::vector<GifFrame> frames;
};
Bytes EncodeGif(const GifLayout& layout);

// TIFF: through libtiff into a temporary file.
struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t samples = 3, bits = 8, photometric = 2, compression = 1, orientation = 1;
  uint16_t extraSample = 0;  // EXTRASAMPLE_* of the last sample, when samples has one more
  uint32_t rowsPerStrip = 0; // 0: the whole picture in one strip
  uint32_t tileSize = 0;     // tiled with square tiles of this size, when not 0
  std::vector<uint16_t> colormap;  // red, then green, then blue, 2^bits each
  Bytes rows;                // packed scanlines
};
// iccProfile, when not empty, is the ICC profile tag of every page.
Bytes EncodeTiff(const std::vector<TiffPage>& pages, const Bytes& iccProfile = {});
// The first page of a little-endian TIFF laid out again with its directory (and the values it
// points to) first and the strips or tiles after it, as many writers do; libtiff writes the
// directory last, so that a truncated file of its own loses the directory before any pixels.
// shortenLast bytes are taken off the last strip or tile, and off the count that the directory
// gives for it.
Bytes TiffDirectoryFirst(const Bytes& file, uint32_t shortenLast = 0);

// JPEG 2000 through OpenJPEG: components of the given precision, as J2K codestream or JP2 box.
struct J2kComponent {
  uint32_t dx = 1, dy = 1;
  bool isSigned = false;
  std::vector<int32_t> samples;  // (width/dx) x (height/dy), rows from the top
};
struct J2kLayout {
  uint32_t width = 0, height = 0;
  int precision = 8;
  bool jp2 = false;
  int colorSpace = 0;  // OPJ_COLOR_SPACE, written into a JP2 file
  bool alphaLast = false;  // the last component is alpha (JP2 only)
  uint32_t tileSize = 0;   // square tiles of this size, when not 0
  std::vector<J2kComponent> components;
};
Bytes EncodeJ2k(const J2kLayout& layout);

// What a reader makes of a file: its picture, or "<class>: <message>" of its error.
struct Outcome {
  std::string error;
  TBitmap bitmap;
  bool operator==(const Outcome& other) const;
};
// The file in memory read by its format's reader by rows (by the name's extension), the rows
// gathered upright; "decoded whole" when the format's rows are not to be had for it.
Outcome StreamedOutcome(const Bytes& file, const std::string& name);
// The same file loaded whole (LoadAs).
Outcome WholeOutcome(const Bytes& file, const std::string& name);

// What the sizing job makes of file, saved in a new folder as name, at size: the copy's bytes, or
// "<class>: <message>" of its error. stream: its rows are resampled as the file is read, on two
// threads; otherwise the picture is loaded whole first. saveAs as CopyOptions::SaveAs.
std::string CopyOf(const Bytes& file, const std::string& name, int32_t size, bool stream,
                   const std::string& saveAs = "");

// An lcms2 profile as the bytes a file embeds; the profile is closed.
Bytes SavedProfile(cmsHPROFILE profile);

// The sRGB profile that lcms2 makes, as the bytes a file embeds.
Bytes SrgbProfile();

// A source over bytes in memory that fails once more than limit bytes would have been read, as a
// file whose disk fails does; its error names the file.
class FailingSource : public ByteSource {
 public:
  FailingSource(const Bytes& data, size_t limit, std::string name) : data_(data), limit_(limit), name_(std::move(name)) {}
  size_t Read(void* buffer, size_t count) override {
    if (data_.Position() + count > limit_) {
      failed_ = true;
      return 0;
    }
    return data_.Read(buffer, count);
  }
  bool Seek(uint64_t offset) override { return data_.Seek(offset); }
  uint64_t Position() const override { return data_.Position(); }
  uint64_t Size() const override { return data_.Size(); }
  bool Failed() const override { return failed_; }
  void ThrowIfFailed() const override {
    if (failed_) throw EFOpenError("Cannot open file \"" + name_ + "\". Input/output error.");
  }

 private:
  MemorySource data_;
  size_t limit_;
  std::string name_;
  bool failed_ = false;
};

// A source over bytes in memory that counts the bytes read from it.
class CountingSource : public MemorySource {
 public:
  using MemorySource::MemorySource;
  size_t Read(void* buffer, size_t count) override {
    const size_t n = MemorySource::Read(buffer, count);
    BytesRead += n;
    return n;
  }
  uint64_t BytesRead = 0;
};

}  // namespace pictrim::fixtures
