// Dr. Halo pictures (cut) and their palette files (pal), as the Dr. Halo file format notes
// describe them: a picture is a 6-byte header (width, height, a reserved word) and then its rows,
// each a byte count and run-length codes of palette indices; its colours come from the .pal file
// of the same name, or are gray levels without one.
#include "cut.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytereader.h"
#include "fileio.h"
#include "own_rows.h"
#include "paths.h"
#include "pixels.h"
#include "source_reader.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "Dr. Halo";
// Each row takes at least its length word and an end code.
constexpr uint64_t kShortestRow = 3;
// A row's codes: 0 ends the row; the low seven bits count, and the top bit says whether the next
// byte repeats that often or that many bytes follow as they are.
constexpr uint8_t kRepeatBit = 0x80, kCountBits = 0x7F;

// The palette file: a 40-byte header ("AH", ..., the largest index and the largest red, green and
// blue values at 12, "Dr. Halo" at 20), then red, green, blue words per colour, in 512-byte blocks
// that no colour straddles.
constexpr size_t kPaletteHeaderSize = 40;
constexpr size_t kPaletteLevelsOffset = 12;
constexpr size_t kPaletteNameOffset = 20;
constexpr char kPaletteName[] = "Dr. Halo";
constexpr uint64_t kPaletteBlockSize = 512;
constexpr uint64_t kPaletteEntrySize = 6;

struct CutHeader {
  uint16_t width = 0;
  uint16_t height = 0;
};

// The header; the rows must at least be there for the height it gives.
CutHeader ReadCutHeader(SourceReader& in) {
  CutHeader header;
  header.width = in.U16LE();
  header.height = in.U16LE();
  in.Skip(2);  // reserved
  in.Require(uint64_t{header.height} * kShortestRow);
  return header;
}

// The palette of a Dr. Halo .pal file; anything else (another program's .pal) gives nothing.
TPalette ReadHaloPalette(std::span<const uint8_t> data) {
  if (data.size() < kPaletteHeaderSize || data[0] != 'A' || data[1] != 'H' ||
      std::memcmp(data.data() + kPaletteNameOffset, kPaletteName, sizeof kPaletteName - 1) != 0)
    return {};
  ByteReader in(data, kFormat);
  in.Seek(kPaletteLevelsOffset);
  uint32_t maxIndex = in.U16LE();
  uint32_t maxLevel[3] = {in.U16LE(), in.U16LE(), in.U16LE()};
  size_t colors = maxIndex > 255 ? 256 : maxIndex + 1;
  TPalette palette = GrayPalette(256);
  in.Seek(kPaletteHeaderSize);
  for (size_t i = 0; i < colors; ++i) {
    if (in.Position() % kPaletteBlockSize > kPaletteBlockSize - kPaletteEntrySize)
      in.Seek((in.Position() / kPaletteBlockSize + 1) * kPaletteBlockSize);
    if (in.Remaining() < kPaletteEntrySize) break;  // a short file leaves the rest gray
    uint8_t rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = ScaleSample(in.U16LE(), maxLevel[c] ? maxLevel[c] : 255);
    palette[i] = {rgb[0], rgb[1], rgb[2]};
  }
  return palette;
}

// The colours from the picture's .pal file, else gray levels.
TPalette ReadCutPalette(const std::string& path) {
  std::vector<uint8_t> data;
  TPalette palette;
  if (TryReadWholeFile(ChangeFileExt(path, ".pal"), data)) palette = ReadHaloPalette(data);
  if (palette.empty()) palette = GrayPalette(256);
  return palette;
}

// The next row's palette indices; what its codes leave out is index 0.
void DecodeCutRow(SourceReader& in, std::span<uint8_t> indices) {
  uint16_t count = in.U16LE();
  ByteReader row(in.Bytes(count), kFormat);
  size_t x = 0;
  while (!row.AtEnd()) {
    uint8_t code = row.U8();
    uint32_t n = code & kCountBits;
    if (n == 0) break;
    if (code & kRepeatBit) {
      uint8_t v = row.U8();
      for (; n > 0 && x < indices.size(); --n) indices[x++] = v;
    } else {
      std::span<const uint8_t> run = row.Bytes(n);
      for (size_t i = 0; i < run.size() && x < indices.size(); ++i) indices[x++] = run[i];
    }
  }
  for (; x < indices.size(); ++x) indices[x] = 0;
}

// The rows from the top, each decoded as it is asked for while the file is read, in the colours of
// the .pal file beside the picture (gray levels without one).
class CutRows : public OwnRows {
 public:
  CutRows(ByteSource& source, RowsFor use, const std::string& path)
      : OwnRows(use, kFormat), in_(source, kFormat) {
    const CutHeader header = ReadCutHeader(in_);
    CheckHeaderSize(use, header.width, header.height, kFormat);
    Width = header.width;
    Height = header.height;
    Palette = ReadCutPalette(path);
    // A picture without columns has no pixels, but its rows must still be there.
    if (header.width == 0) {
      SourceReader rows = in_;
      for (int y = 0; y < header.height; ++y) DecodeCutRow(rows, {});
    }
    Reserve(header.width);
    indices_.resize(header.width);
  }

  void ReadRow(uint8_t* bgr) override {
    DecodeCutRow(in_, indices_);
    PutIndexedRow(bgr, indices_, Palette);
  }

 private:
  SourceReader in_;
  std::vector<uint8_t> indices_;
};

std::unique_ptr<PictureRows> OpenCutRows(std::unique_ptr<ByteSource>& source, const std::string& path) {
  return OpenOwnRows<CutRows>(source, path);
}

}  // namespace

TGraphic ReadCUT(std::span<const uint8_t> file, const std::string& path) { return ReadOwnWhole<CutRows>(file, path); }

const PictureFormat CutFormat{"Dr. Halo", ReadCUT, nullptr, OpenCutRows};

}  // namespace pictrim
