#include "rla.h"

#include <vector>

#include "bytereader.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "RLA";
constexpr uint64_t kHeaderSize = 740;

// One channel of one scan line: its run-length encoded bytes, a byte plane at a time with the
// most significant plane first when a sample takes two bytes. A count byte c >= 0 repeats the next
// byte c + 1 times; c < 0 copies -c bytes as they are.
void DecodeChannel(ByteReader& in, int sampleBytes, std::vector<uint32_t>& samples) {
  for (uint32_t& s : samples) s = 0;
  for (int plane = 0; plane < sampleBytes; ++plane) {
    size_t x = 0;
    while (x < samples.size() && !in.AtEnd()) {
      int count = static_cast<int8_t>(in.U8());
      if (count >= 0) {
        uint8_t v = in.U8();
        for (int i = 0; i <= count && x < samples.size(); ++i, ++x) samples[x] = (samples[x] << 8) | v;
      } else {
        std::span<const uint8_t> run = in.Bytes(static_cast<uint64_t>(-count));
        for (size_t i = 0; i < run.size() && x < samples.size(); ++i, ++x)
          samples[x] = (samples[x] << 8) | run[i];
      }
    }
    for (; x < samples.size(); ++x) samples[x] <<= 8;  // a short plane reads as zeros
  }
}

}  // namespace

TGraphic ReadRLA(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  in.Require(kHeaderSize);
  in.Skip(8);  // full window; the picture is the active window
  int32_t left = in.I16BE(), right = in.I16BE(), bottom = in.I16BE(), top = in.I16BE();
  in.Skip(2);  // frame
  int16_t storage = in.I16BE();
  int16_t colorChannels = in.I16BE();
  int16_t matteChannels = in.I16BE();
  in.Seek(658);
  int16_t colorBits = in.I16BE();
  int16_t matteType = in.I16BE();
  int16_t matteBits = in.I16BE();
  // Files from before the bit fields were added leave them 0: 8 bits.
  if (colorBits == 0) colorBits = 8;
  if (matteBits == 0) matteBits = 8;

  if (right < left || top < bottom) in.Fail("the active window is empty");
  int64_t width = int64_t{right} - left + 1;
  int64_t height = int64_t{top} - bottom + 1;
  if (storage != 0 || matteType != 0) in.Fail("floating-point channels are not supported");
  if (colorChannels != 1 && colorChannels != 3)
    in.Fail(FormatText("%d colour channels are not supported", colorChannels));
  if (matteChannels < 0 || matteChannels > 1)
    in.Fail(FormatText("%d matte channels are not supported", matteChannels));
  if (colorBits < 1 || colorBits > 16 || matteBits < 1 || matteBits > 16)
    in.Fail(FormatText("%d bits per channel are not supported", colorBits));
  CheckPictureSize<EInvalidGraphic>(width, height, kFormat);

  in.Seek(kHeaderSize);
  in.Require(static_cast<uint64_t>(height) * 4);
  std::vector<uint32_t> offsets(static_cast<size_t>(height));
  for (uint32_t& offset : offsets) offset = in.U32BE();

  TGraphic picture;
  picture.Image = NewPictureBitmap(width, height, kFormat);
  int channels = colorChannels + matteChannels;
  std::vector<std::vector<uint32_t>> samples(channels, std::vector<uint32_t>(width));
  for (int64_t line = 0; line < height; ++line) {
    in.Seek(offsets[line]);
    for (int c = 0; c < channels; ++c) {
      uint16_t length = in.U16BE();
      ByteReader encoded(in.Bytes(length), kFormat);
      int bits = c < colorChannels ? colorBits : matteBits;
      DecodeChannel(encoded, (bits + 7) / 8, samples[c]);
      uint32_t maxValue = (1u << bits) - 1;
      for (uint32_t& s : samples[c]) s = ScaleSample(s, maxValue);
    }
    // The first scan line is the bottom one.
    uint8_t* row = picture.Image.ScanLine(static_cast<int32_t>(height - 1 - line));
    for (int64_t x = 0; x < width; ++x) {
      uint32_t rgb[3];
      for (int i = 0; i < 3; ++i) rgb[i] = samples[colorChannels == 3 ? i : 0][x];
      if (matteChannels) {
        uint32_t alpha = samples[colorChannels][x];
        for (uint32_t& v : rgb) v = OverWhite(v, alpha);
      }
      PutRGB(row, x, static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]),
             static_cast<uint8_t>(rgb[2]));
    }
  }
  return picture;
}

const PictureFormat RlaFormat{"RLA", ReadRLA, nullptr};

}  // namespace pictrim
