// The Alias/Wavefront (RLA) reader.
#include "rla.h"

#include "reader_test_support.h"

namespace pictrim {
namespace {

// Channels of one scan line, each already run-length encoded.
using ScanLine = std::vector<std::vector<uint8_t>>;

// A file of the given scan lines (the first is the bottom row).
Bytes Rla(int width, int height, int colorChannels, int matteChannels, int bits,
          const std::vector<ScanLine>& lines, int storage = 0) {
  Bytes b;
  b.U16BE(0).U16BE(width - 1).U16BE(0).U16BE(height - 1);  // window
  b.U16BE(0).U16BE(width - 1).U16BE(0).U16BE(height - 1);  // active window
  b.U16BE(1).U16BE(storage).U16BE(colorChannels).U16BE(matteChannels).U16BE(0).U16BE(0xFFFE);
  b.PadTo(658).U16BE(bits).U16BE(0).U16BE(bits).U16BE(0).U16BE(0).PadTo(740);
  Bytes body;
  std::vector<uint32_t> offsets;
  for (const ScanLine& line : lines) {
    offsets.push_back(static_cast<uint32_t>(740 + 4 * lines.size() + body.Size()));
    for (const std::vector<uint8_t>& channel : line)
      body.U16BE(static_cast<uint32_t>(channel.size())).Append(channel);
  }
  for (uint32_t o : offsets) b.U32BE(o);
  return b.Append(body.data);
}

// -n copies n bytes; n >= 0 repeats the next byte n + 1 times.
std::vector<uint8_t> Literal(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(256 - bytes.size()));
  for (uint8_t b : bytes) out.push_back(b);
  return out;
}
std::vector<uint8_t> Repeat(int count, uint8_t v) { return {static_cast<uint8_t>(count - 1), v}; }

TEST(RLAReader, EightBitChannelsWithMatteBottomUp) {
  // Bottom row: red, green (opaque). Top row: blue opaque, black transparent.
  Bytes b = Rla(2, 2, 3, 1, 8,
                {{Literal({255, 0}), Literal({0, 255}), Repeat(2, 0), Repeat(2, 255)},
                 {Repeat(2, 0), Repeat(2, 0), Literal({255, 0}), Literal({255, 0})}});
  TGraphic picture = RlaFormat.Read(b.data, "x.rla");
  ExpectPixels(picture.Image, 2, 2, {kBlue, kWhite, kRed, kGreen});
  EXPECT_FALSE(picture.Transparent);
}

TEST(RLAReader, SixteenBitChannelsAreByteplanesHighFirst) {
  // One row of two pixels: red 0xFFFF/0x8080, green 0, blue 0x0000/0xFFFF; no matte.
  // Each channel holds the high bytes of the row, then the low bytes.
  auto planes = [](std::vector<uint8_t> high, const std::vector<uint8_t>& low) {
    high.insert(high.end(), low.begin(), low.end());
    return high;
  };
  Bytes b = Rla(2, 1, 3, 0, 16,
                {{planes(Literal({0xFF, 0x80}), Literal({0xFF, 0x80})),
                  planes(Repeat(2, 0), Repeat(2, 0)),
                  planes(Literal({0x00, 0xFF}), Literal({0x00, 0xFF}))}});
  ExpectPixels(RlaFormat.Read(b.data, "x.rpf").Image, 2, 1, {kRed, RGBToColor(128, 0, 255)});
}

TEST(RLAReader, OneColourChannelIsGray) {
  Bytes b = Rla(3, 1, 1, 0, 8, {{Literal({0, 128, 255})}});
  ExpectPixels(RlaFormat.Read(b.data, "x.rla").Image, 3, 1,
               {kBlack, RGBToColor(128, 128, 128), kWhite});
}

TEST(RLAReader, DamagedFilesFailWithClearErrors) {
  Bytes good = Rla(2, 1, 3, 0, 8, {{Literal({1, 2}), Literal({3, 4}), Literal({5, 6})}});
  ExpectEveryTruncationInvalid(RlaFormat, good.data);
  Bytes beyond = good;
  beyond.Put(740, {0, 0, 0x10, 0});
  ExpectInvalid(RlaFormat, beyond.data, "Cannot load RLA image: an offset points beyond");
  ExpectInvalid(RlaFormat, Rla(1, 1, 3, 0, 32, {}).data, "32 bits per channel");
  ExpectInvalid(RlaFormat, Rla(1, 1, 2, 0, 8, {}).data, "2 colour channels");
  ExpectInvalid(RlaFormat, Rla(1, 1, 3, 0, 8, {}, 4).data, "floating-point");
}

}  // namespace
}  // namespace pictrim
