#include "sgi.h"

#include <vector>

#include "bytereader.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "SGI";
constexpr uint64_t kHeaderSize = 512;

uint32_t ReadSample(ByteReader& in, int bytes) { return bytes == 1 ? in.U8() : in.U16BE(); }

// One run-length encoded row of one channel into samples. A row that runs longer than the picture
// is cut; one that ends early leaves zeros.
void DecodeRow(ByteReader& in, int bytes, std::vector<uint32_t>& samples) {
  size_t i = 0;
  while (i < samples.size()) {
    uint32_t code = ReadSample(in, bytes);
    uint32_t count = code & 0x7F;
    if (count == 0) break;
    if (code & 0x80) {
      for (; count > 0; --count) {
        uint32_t v = ReadSample(in, bytes);
        if (i < samples.size()) samples[i++] = v;
      }
    } else {
      uint32_t v = ReadSample(in, bytes);
      for (; count > 0 && i < samples.size(); --count) samples[i++] = v;
    }
  }
  for (; i < samples.size(); ++i) samples[i] = 0;
}

}  // namespace

TGraphic ReadSGI(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  if (in.U16BE() != 474) in.Fail("the file is not an SGI picture");
  uint8_t storage = in.U8();
  uint8_t bytes = in.U8();
  uint16_t dimension = in.U16BE();
  uint16_t width = in.U16BE();
  uint16_t height = in.U16BE();
  uint16_t channels = in.U16BE();
  in.Skip(4 + 4 + 4 + 80);  // minimum and maximum value, unused, name
  uint32_t colormap = in.U32BE();
  if (storage > 1) in.Fail(FormatText("storage format %d is not supported", storage));
  if (bytes != 1 && bytes != 2) in.Fail(FormatText("%d bytes per channel are not supported", bytes));
  if (dimension < 1 || dimension > 3) in.Fail(FormatText("dimension %d is not supported", dimension));
  if (colormap != 0) in.Fail(FormatText("colour map type %u is not supported", colormap));
  if (dimension == 1) height = 1;
  if (dimension < 3) channels = 1;
  if (channels == 0) in.Fail("the picture has no channels");
  // Gray, gray with alpha, RGB, RGB with alpha; further channels are not part of the colour.
  int used = channels > 4 ? 4 : channels;

  in.Seek(kHeaderSize);
  uint64_t rows = uint64_t{height} * channels;
  std::vector<uint32_t> starts;
  if (storage == 1) {
    in.Require(rows * 8);
    starts.resize(rows);
    for (uint32_t& s : starts) s = in.U32BE();
    for (uint32_t s : starts)
      if (s > file.size()) in.Fail("a row offset points beyond the end of the file");
  } else {
    in.Require(rows * width * bytes);
  }

  TGraphic picture;
  picture.Image = NewPictureBitmap(width, height, kFormat);
  std::vector<std::vector<uint32_t>> samples(used, std::vector<uint32_t>(width));
  uint32_t maxValue = bytes == 1 ? 255 : 65535;
  for (int y = 0; y < height; ++y) {
    for (int z = 0; z < used; ++z) {
      uint64_t row = static_cast<uint64_t>(z) * height + y;
      if (storage == 1) {
        in.Seek(starts[row]);
        DecodeRow(in, bytes, samples[z]);
      } else {
        in.Seek(kHeaderSize + row * width * bytes);
        for (uint32_t& s : samples[z]) s = ReadSample(in, bytes);
      }
    }
    // Rows are stored from the bottom up.
    uint8_t* line = picture.Image.ScanLine(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      uint8_t c[4];
      for (int z = 0; z < used; ++z) c[z] = ScaleSample(samples[z][x], maxValue);
      if (used <= 2) {
        uint8_t gray = used == 2 ? OverWhite(c[0], c[1]) : c[0];
        PutRGB(line, x, gray, gray, gray);
      } else if (used == 3) {
        PutRGB(line, x, c[0], c[1], c[2]);
      } else {
        PutRGB(line, x, OverWhite(c[0], c[3]), OverWhite(c[1], c[3]), OverWhite(c[2], c[3]));
      }
    }
  }
  return picture;
}

const PictureFormat SgiFormat{"SGI", ReadSGI, nullptr};

}  // namespace pictrim
