#include "pnm.h"

#include "bytereader.h"
#include "pixels.h"
#include "reader_support.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "PNM";

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments (from "#" to the end of the line).
void SkipSpace(ByteReader& in) {
  while (!in.AtEnd()) {
    uint8_t c = in.Data()[in.Position()];
    if (c == '#') {
      while (!in.AtEnd() && in.Data()[in.Position()] != '\n' && in.Data()[in.Position()] != '\r')
        in.Skip(1);
    } else if (IsSpace(c)) {
      in.Skip(1);
    } else {
      break;
    }
  }
}

// A decimal number of the header or of a plain raster.
uint32_t ReadNumber(ByteReader& in, const char* what) {
  SkipSpace(in);
  if (in.AtEnd()) in.Fail("the file is truncated");
  uint8_t c = in.Data()[in.Position()];
  if (c < '0' || c > '9') in.Fail(FormatText("the %s is not a number", what));
  uint64_t value = 0;
  while (!in.AtEnd() && (c = in.Data()[in.Position()]) >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    if (value > 0x7FFFFFFF) in.Fail(FormatText("the %s is too large", what));
    in.Skip(1);
  }
  return static_cast<uint32_t>(value);
}

// One pixel of a plain bitmap: "0" or "1", white space between them optional.
uint32_t ReadPlainBit(ByteReader& in) {
  SkipSpace(in);
  uint8_t c = in.U8();
  if (c != '0' && c != '1') in.Fail("a pixel of the bitmap is neither 0 nor 1");
  return c - '0';
}

}  // namespace

TGraphic ReadPNM(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  if (in.U8() != 'P') in.Fail("the file is not a portable anymap");
  uint8_t kind = in.U8();
  if (kind < '1' || kind > '6')
    in.Fail(FormatText("type P%s is not supported", EscapeFileBytes({&kind, 1}).c_str()));
  bool plain = kind <= '3';
  bool bitmap = kind == '1' || kind == '4';
  int channels = kind == '3' || kind == '6' ? 3 : 1;
  uint32_t width = ReadNumber(in, "width");
  uint32_t height = ReadNumber(in, "height");
  uint32_t maxValue = bitmap ? 1 : ReadNumber(in, "maximum value");
  if (maxValue == 0 || maxValue > 65535)
    in.Fail(FormatText("the maximum value %u lies outside 1 to 65535", maxValue));
  CheckPictureSize<EInvalidGraphic>(width, height, kFormat);

  uint64_t samples = uint64_t{width} * height * channels;
  int sampleBytes = maxValue > 255 ? 2 : 1;
  if (!plain) {
    // Exactly one white-space character ends the header of a binary raster.
    if (!IsSpace(in.U8())) in.Fail("the header does not end in white space");
    in.Require(bitmap ? (uint64_t{width} + 7) / 8 * height : samples * sampleBytes);
  } else {
    in.Require(samples);  // each plain sample takes at least one character
  }

  TGraphic picture;
  picture.Image = NewPictureBitmap(width, height, kFormat);
  if (picture.Image.Empty()) return picture;  // no rows to read, however many it claims
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.Image.ScanLine(static_cast<int32_t>(y));
    std::span<const uint8_t> packed;
    if (kind == '4') packed = in.Bytes((uint64_t{width} + 7) / 8);
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t c[3];
      if (bitmap) {  // 1 is black
        uint32_t bit = kind == '1' ? ReadPlainBit(in) : (packed[x / 8] >> (7 - x % 8)) & 1;
        c[0] = bit ? 0 : 255;
      } else {
        for (int i = 0; i < channels; ++i) {
          uint32_t v = plain ? ReadNumber(in, "sample") : sampleBytes == 2 ? in.U16BE() : in.U8();
          c[i] = ScaleSample(v, maxValue);
        }
      }
      if (channels == 1)
        PutRGB(row, x, c[0], c[0], c[0]);
      else
        PutRGB(row, x, c[0], c[1], c[2]);
    }
  }
  return picture;
}

const PictureFormat PnmFormat{"PNM", ReadPNM, nullptr};

}  // namespace pictrim
