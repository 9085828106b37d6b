#include "cut.h"

#include <cstring>
#include <vector>

#include "bytereader.h"
#include "fileio.h"
#include "paths.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "Dr. Halo";

// The palette of a Dr. Halo .pal file: a 40-byte header ("AH", ..., the largest index and the
// largest red, green and blue values, "Dr. Halo"), then red, green, blue words per colour, in
// 512-byte blocks that no colour straddles. Anything else (another program's .pal) gives nothing.
TPalette ReadHaloPalette(std::span<const uint8_t> data) {
  if (data.size() < 40 || data[0] != 'A' || data[1] != 'H' ||
      std::memcmp(data.data() + 20, "Dr. Halo", 8) != 0)
    return {};
  ByteReader in(data, kFormat);
  in.Seek(12);
  uint32_t maxIndex = in.U16LE();
  uint32_t maxLevel[3] = {in.U16LE(), in.U16LE(), in.U16LE()};
  size_t colors = maxIndex > 255 ? 256 : maxIndex + 1;
  TPalette palette = GrayPalette(256);
  in.Seek(40);
  for (size_t i = 0; i < colors; ++i) {
    if (in.Position() % 512 > 512 - 6) in.Seek((in.Position() / 512 + 1) * 512);
    if (in.Remaining() < 6) break;  // a short file leaves the rest gray
    uint8_t rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = ScaleSample(in.U16LE(), maxLevel[c] ? maxLevel[c] : 255);
    palette[i] = {rgb[0], rgb[1], rgb[2]};
  }
  return palette;
}

}  // namespace

TGraphic ReadCUT(std::span<const uint8_t> file, const std::string& path) {
  ByteReader in(file, kFormat);
  uint16_t width = in.U16LE();
  uint16_t height = in.U16LE();
  in.Skip(2);
  // Each row takes at least its length word and an end code.
  in.Require(uint64_t{height} * 3);

  TGraphic picture;
  picture.Image = NewPictureBitmap(width, height, kFormat);
  std::vector<uint8_t> palette;
  if (TryReadWholeFile(ChangeFileExt(path, ".pal"), palette))
    picture.Image.Palette = ReadHaloPalette(palette);
  if (picture.Image.Palette.empty()) picture.Image.Palette = GrayPalette(256);

  std::vector<uint8_t> indices(width);
  for (int y = 0; y < height; ++y) {
    // A row: its byte count, then codes: 0 ends the row; the low seven bits count, and the top bit
    // says whether the next byte repeats that often or that many bytes follow as they are.
    uint16_t count = in.U16LE();
    ByteReader row(in.Bytes(count), kFormat);
    size_t x = 0;
    while (!row.AtEnd()) {
      uint8_t code = row.U8();
      uint32_t n = code & 0x7F;
      if (n == 0) break;
      if (code & 0x80) {
        uint8_t v = row.U8();
        for (; n > 0 && x < indices.size(); --n) indices[x++] = v;
      } else {
        std::span<const uint8_t> run = row.Bytes(n);
        for (size_t i = 0; i < run.size() && x < indices.size(); ++i) indices[x++] = run[i];
      }
    }
    for (; x < indices.size(); ++x) indices[x] = 0;
    PutIndexedRow(picture.Image.ScanLine(y), indices, picture.Image.Palette);
  }
  return picture;
}

const PictureFormat CutFormat{"Dr. Halo", ReadCUT, nullptr};

}  // namespace pictrim
