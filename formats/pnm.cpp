// Portable anymaps, read as Netpbm's pbm(5), pgm(5) and ppm(5) pages lay them out: "P1" to "P6",
// the width, the height and (but for bitmaps) the maximum value as decimal numbers between white
// space and comments, then the raster: decimal numbers (P1 to P3) or binary samples (P4 to P6).
#include "pnm.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bytereader.h"
#include "own_rows.h"
#include "pixels.h"
#include "reader_support.h"
#include "source_reader.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "PNM";

// The magic number's second character: plain (decimal) and raw (binary) bitmaps, gray maps and
// pixel maps.
enum Kind : uint8_t { kPlainBitmap = '1', kPlainGray = '2', kPlainPixels = '3',
                      kRawBitmap = '4', kRawGray = '5', kRawPixels = '6' };
constexpr uint32_t kLargestMaxValue = 65535;
constexpr uint32_t kLargestOneByteValue = 255;
constexpr uint64_t kLargestNumber = 0x7FFFFFFF;

struct PNMHeader {
  uint8_t kind = kPlainBitmap;
  uint32_t width = 0, height = 0;
  uint32_t maxValue = 1;

  bool Plain() const { return kind <= kPlainPixels; }
  bool Bitmap() const { return kind == kPlainBitmap || kind == kRawBitmap; }
  int Channels() const { return kind == kPlainPixels || kind == kRawPixels ? 3 : 1; }
  int SampleBytes() const { return maxValue > kLargestOneByteValue ? 2 : 1; }
  uint64_t PackedRowBytes() const { return (uint64_t{width} + 7) / 8; }
};

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments (from "#" to the end of the line).
void SkipSpace(SourceReader& in) {
  for (int c = in.Peek(); c >= 0; c = in.Peek()) {
    if (c == '#') {
      while ((c = in.Peek()) >= 0 && c != '\n' && c != '\r') in.Skip(1);
    } else if (IsSpace(static_cast<uint8_t>(c))) {
      in.Skip(1);
    } else {
      break;
    }
  }
}

// A decimal number of the header or of a plain raster.
uint32_t ReadNumber(SourceReader& in, const char* what) {
  SkipSpace(in);
  int c = in.Peek();
  if (c < 0) in.Fail("the file is truncated");
  if (c < '0' || c > '9') in.Fail(FormatText("the %s is not a number", what));
  uint64_t value = 0;
  while ((c = in.Peek()) >= '0' && c <= '9') {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kLargestNumber) in.Fail(FormatText("the %s is too large", what));
    in.Skip(1);
  }
  return static_cast<uint32_t>(value);
}

// Reads the magic number and the numbers after it; the reader then stands on the white space that
// ends the header.
PNMHeader ReadPNMHeader(SourceReader& in) {
  if (in.U8() != 'P') in.Fail("the file is not a portable anymap");
  PNMHeader h;
  h.kind = in.U8();
  if (h.kind < kPlainBitmap || h.kind > kRawPixels)
    in.Fail(FormatText("type P%s is not supported", EscapeFileBytes({&h.kind, 1}).c_str()));
  h.width = ReadNumber(in, "width");
  h.height = ReadNumber(in, "height");
  h.maxValue = h.Bitmap() ? 1 : ReadNumber(in, "maximum value");
  return h;
}

void CheckPNMHeader(const SourceReader& in, const PNMHeader& h, RowsFor use) {
  if (h.maxValue == 0 || h.maxValue > kLargestMaxValue)
    in.Fail(FormatText("the maximum value %u lies outside 1 to 65535", h.maxValue));
  CheckHeaderSize(use, h.width, h.height, kFormat);
}

// Ends the header of a binary raster (exactly one white-space character) and checks that the
// raster is all there; a plain raster needs at least a character for each sample.
void RequireRaster(SourceReader& in, const PNMHeader& h) {
  const uint64_t samples = uint64_t{h.width} * h.height * h.Channels();
  if (h.Plain()) {
    in.Require(samples);
    return;
  }
  if (!IsSpace(in.U8())) in.Fail("the header does not end in white space");
  in.Require(h.Bitmap() ? h.PackedRowBytes() * h.height : samples * h.SampleBytes());
}

// One pixel of a plain bitmap: "0" or "1", white space between them optional.
uint32_t ReadPlainBit(SourceReader& in) {
  SkipSpace(in);
  uint8_t c = in.U8();
  if (c != '0' && c != '1') in.Fail("a pixel of the bitmap is neither 0 nor 1");
  return c - '0';
}

// A raw gray or pixel map's row of one-byte samples, read at once into samples, as 24-bit pixels;
// scale holds each sample value's byte. (Sample by sample through the reader, a large map would
// take several times as long as reading its file.)
void ReadRawByteRow(SourceReader& in, const PNMHeader& h, std::vector<uint8_t>& samples,
                    const std::array<uint8_t, 256>& scale, uint8_t* row) {
  in.Read(samples.data(), samples.size());
  const uint8_t* s = samples.data();
  if (h.Channels() == 1) {
    for (uint32_t x = 0; x < h.width; ++x) PutRGB(row, x, scale[s[x]], scale[s[x]], scale[s[x]]);
    return;
  }
  for (uint32_t x = 0; x < h.width; ++x, s += 3) PutRGB(row, x, scale[s[0]], scale[s[1]], scale[s[2]]);
}

// Reads the next row of the raster into row as 24-bit pixels; a raw bitmap's packed row goes
// through packed. In a bitmap 1 is black.
void ReadRasterRow(SourceReader& in, const PNMHeader& h, std::vector<uint8_t>& packed, uint8_t* row) {
  if (h.kind == kRawBitmap) in.Read(packed.data(), packed.size());
  for (uint32_t x = 0; x < h.width; ++x) {
    uint8_t c[3];
    if (h.Bitmap()) {
      uint32_t bit = h.kind == kPlainBitmap ? ReadPlainBit(in) : (packed[x / 8] >> (7 - x % 8)) & 1;
      c[0] = bit ? 0 : 255;
    } else {
      for (int i = 0; i < h.Channels(); ++i) {
        uint32_t v = h.Plain()              ? ReadNumber(in, "sample")
                     : h.SampleBytes() == 2 ? in.U16BE()
                                            : in.U8();
        c[i] = ScaleSample(v, h.maxValue);
      }
    }
    if (h.Channels() == 1)
      PutRGB(row, x, c[0], c[0], c[0]);
    else
      PutRGB(row, x, c[0], c[1], c[2]);
  }
}

// The raster's rows, from the top, each decoded as it is asked for while the file is read.
class PnmRows : public OwnRows {
 public:
  PnmRows(ByteSource& source, RowsFor use) : OwnRows(use, kFormat), in_(source, kFormat) {
    h_ = ReadPNMHeader(in_);
    CheckPNMHeader(in_, h_, use);
    RequireRaster(in_, h_);
    Width = static_cast<int32_t>(h_.width);
    Height = static_cast<int32_t>(h_.height);
    if (h_.kind == kRawBitmap && h_.width > 0 && h_.height > 0) {
      Reserve(h_.PackedRowBytes());
      packed_.resize(static_cast<size_t>(h_.PackedRowBytes()));
    }
    if (RawBytes() && h_.width > 0 && h_.height > 0) {
      const uint64_t rowBytes = uint64_t{h_.width} * static_cast<uint64_t>(h_.Channels());
      Reserve(rowBytes);
      packed_.resize(static_cast<size_t>(rowBytes));
      for (uint32_t v = 0; v < scale_.size(); ++v) scale_[v] = ScaleSample(v, h_.maxValue);
    }
  }

  void ReadRow(uint8_t* bgr) override {
    if (RawBytes())
      ReadRawByteRow(in_, h_, packed_, scale_, bgr);
    else
      ReadRasterRow(in_, h_, packed_, bgr);
  }

 private:
  bool RawBytes() const { return (h_.kind == kRawGray || h_.kind == kRawPixels) && h_.SampleBytes() == 1; }

  SourceReader in_;
  PNMHeader h_;
  std::vector<uint8_t> packed_;  // a raw bitmap's row, or a raw map's samples of one byte
  std::array<uint8_t, 256> scale_{};
};

std::unique_ptr<PictureRows> OpenPNMRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<PnmRows>(source);
}

}  // namespace

// An empty picture has no rows to read, however many it claims.
TGraphic ReadPNM(std::span<const uint8_t> file, const std::string&) { return ReadOwnWhole<PnmRows>(file); }

const PictureFormat PnmFormat{"PNM", ReadPNM, nullptr, OpenPNMRows};

}  // namespace pictrim
