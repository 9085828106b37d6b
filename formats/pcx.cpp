// ZSoft PCX pictures, read as ZSoft's "PCX Technical Reference Manual" (release 5) lays them out:
// a 128-byte header holding a 16-colour palette, the scan lines (the planes of a line one after
// the other, raw or run-length encoded) and, in pictures of 256 colours, a palette after them.
#include "pcx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytereader.h"
#include "own_rows.h"
#include "pixels.h"
#include "source_reader.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "PCX";

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 0x0A;  // ZSoft, the header's first byte
enum Encoding : uint8_t { kRaw = 0, kRunLength = 1 };
constexpr size_t kHeaderPaletteOffset = 16, kHeaderPaletteBytes = 48, kPlanesOffset = 65;

// A byte with both top bits set starts a run: its low six bits count the repeats of the next byte.
constexpr uint8_t kRunMarker = 0xC0, kRunCountMask = 0x3F;
constexpr uint64_t kMostBytesInRun = 63;

// Pictures of more than 16 colours keep 256 colours at the end of a version 5 file, behind a
// marker byte.
constexpr uint8_t kVersionWithEndPalette = 5;
constexpr uint8_t kEndPaletteMarker = 0x0C;
constexpr size_t kEndPaletteBytes = 768;

struct PCXHeader {
  uint8_t version = 0;
  uint8_t encoding = kRaw;
  int bits = 0;  // per pixel in each plane
  uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::array<uint8_t, kHeaderPaletteBytes> palette{};  // the header's 16 colours
  int planes = 0;
  uint16_t bytesPerLine = 0;  // of each plane

  int64_t Width() const { return int64_t{xMax} - xMin + 1; }
  int64_t Height() const { return int64_t{yMax} - yMin + 1; }
  bool TrueColor() const { return bits == 8 && (planes == 3 || planes == 4); }
  bool Indexed() const {
    return (bits == 1 || bits == 2 || bits == 4 || bits == 8) && planes >= 1 && planes <= 4 &&
           bits * planes <= 8;
  }
  uint64_t LineBytes() const { return uint64_t{bytesPerLine} * planes; }
};

PCXHeader ReadPCXHeader(SourceReader& in) {
  ByteReader fields(in.Bytes(kHeaderSize), kFormat);
  if (fields.U8() != kManufacturer) in.Fail("the file is not a PCX picture");
  PCXHeader h;
  h.version = fields.U8();
  h.encoding = fields.U8();
  h.bits = fields.U8();
  h.xMin = fields.U16LE(), h.yMin = fields.U16LE();
  h.xMax = fields.U16LE(), h.yMax = fields.U16LE();
  fields.Seek(kHeaderPaletteOffset);
  fields.Read(h.palette.data(), h.palette.size());
  fields.Seek(kPlanesOffset);
  h.planes = fields.U8();
  h.bytesPerLine = fields.U16LE();
  return h;
}

void CheckPCXHeader(const SourceReader& in, const PCXHeader& h, RowsFor use) {
  if (h.encoding > kRunLength) in.Fail(FormatText("encoding %d is not supported", h.encoding));
  if (!h.TrueColor() && !h.Indexed())
    in.Fail(FormatText("%d bits per pixel in %d planes are not supported", h.bits, h.planes));
  if (h.xMax < h.xMin || h.yMax < h.yMin) in.Fail("the picture's window is empty");
  CheckHeaderSize(use, h.Width(), h.Height(), kFormat);
  if (uint64_t{h.bytesPerLine} * 8 < uint64_t(h.Width()) * h.bits)
    in.Fail(FormatText("%u bytes per line cannot hold %lld pixels", h.bytesPerLine,
                       static_cast<long long>(h.Width())));
}

// The header's colours.
TPalette HeaderPalette(const PCXHeader& h, int colors) {
  TPalette palette(static_cast<size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    const uint8_t* p = h.palette.data() + 3 * i;
    palette[static_cast<size_t>(i)] = {p[0], p[1], p[2]};
  }
  // Monochrome files often leave the header palette blank: then 0 is black and 1 white.
  if (colors == 2 && palette[0] == palette[1]) palette = {{0, 0, 0}, {255, 255, 255}};
  return palette;
}

struct PCXPalette {
  TPalette colors;
  bool gray = false;  // made up: the file has no palette of its own
};

// The palette of an indexed picture: the header's colours, or for more than 16 colours those at the
// end of the file, and gray levels when the file has none there.
PCXPalette ReadPCXPalette(SourceReader tail, const PCXHeader& h) {
  const int colorBits = h.bits * h.planes;
  if (colorBits <= 4) return {HeaderPalette(h, 1 << colorBits)};
  const uint64_t marked = kEndPaletteBytes + 1;
  if (h.version >= kVersionWithEndPalette && tail.Size() >= kHeaderSize + marked &&
      (tail.Seek(tail.Size() - marked), tail.U8() == kEndPaletteMarker)) {
    TPalette palette(256);
    for (TPaletteEntry& e : palette) e = {tail.U8(), tail.U8(), tail.U8()};
    return {palette};
  }
  return {GrayPalette(256), true};
}

// Whether a palette begins after the pixels but the end of the file cuts it short.
bool EndPaletteCut(SourceReader& in) {
  return in.Peek() == kEndPaletteMarker && in.Remaining() < kEndPaletteBytes + 1;
}

// Scan lines, raw or run-length encoded. A run may go on into the next scan line, as some
// writers let it.
class LineDecoder {
 public:
  LineDecoder(SourceReader& in, bool rle) : in_(in), rle_(rle) {}

  // Decodes the next scan line, every plane of it, into line.
  void Read(std::vector<uint8_t>& line) {
    if (!rle_) {
      in_.Read(line.data(), line.size());
      return;
    }
    uint8_t* out = line.data();
    const size_t size = line.size();
    size_t i = TakeRun(out, 0, size);
    while (i < size) {
      const std::span<const uint8_t> bytes = in_.Buffer();
      if (bytes.size() < 2) {  // a record that may straddle the buffer's end
        DecodeRecordByBytes();
        i = TakeRun(out, i, size);
        continue;
      }
      in_.Skip(DecodeRecords(bytes, out, i, size));
    }
  }

 private:
  // Decodes records straight from the reader's buffer into out from i on, until the line is full
  // or the next record may lie partly beyond bytes; returns the bytes used. A photo's line is
  // mostly short stretches of single bytes between runs, which one byte at a time through the
  // reader would cost most of the copy's time.
  size_t DecodeRecords(std::span<const uint8_t> bytes, uint8_t* out, size_t& i, size_t size) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    size_t used = 0;
    // Eight bytes at a time while a word of the line, and a word of records with a run's value
    // after it, are there. A byte starts a run when its bit 7 and its bit 6 (shifted into bit 7)
    // are both set. The whole word is stored; what lies past its literals is written over next.
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    constexpr uint64_t kEveryByte = 0x0101010101010101u;
    while (i + 8 <= size && used + 10 <= n) {
      uint64_t word;
      std::memcpy(&word, p + used, 8);
      std::memcpy(out + i, &word, 8);
      const uint64_t markers = word & (word << 1) & kHighBits;
      const size_t literals = markers ? static_cast<size_t>(std::countr_zero(markers)) / 8 : 8;
      i += literals;
      used += literals;
      if (literals == 8) continue;
      const size_t length = p[used] & kRunCountMask;
      const uint8_t value = p[used + 1];
      used += 2;
      const size_t count = std::min(length, size - i);
      if (count <= 8 && i + 8 <= size) {
        const uint64_t repeated = value * kEveryByte;
        std::memcpy(out + i, &repeated, 8);
      } else {
        std::memset(out + i, value, count);
      }
      i += count;
      runLeft_ = static_cast<int>(length - count);  // goes on into the next line
      runValue_ = value;
    }
    while (i < size && used + 1 < n) {
      const uint8_t b = p[used];
      if ((b & kRunMarker) != kRunMarker) {
        out[i++] = b;
        ++used;
        continue;
      }
      runLeft_ = b & kRunCountMask;
      runValue_ = p[used + 1];
      used += 2;
      i = TakeRun(out, i, size);
    }
    return used;
  }

  // The next record read a byte at a time: a literal becomes a run of one.
  void DecodeRecordByBytes() {
    const uint8_t b = in_.U8();
    if ((b & kRunMarker) != kRunMarker) {
      runLeft_ = 1;
      runValue_ = b;
      return;
    }
    runLeft_ = b & kRunCountMask;
    runValue_ = in_.U8();
  }

  // Writes what is left of the current run from out[i] on, up to size; returns the new i.
  size_t TakeRun(uint8_t* out, size_t i, size_t size) {
    const size_t count = std::min<size_t>(static_cast<size_t>(runLeft_), size - i);
    std::memset(out + i, runValue_, count);
    runLeft_ -= static_cast<int>(count);
    return i + count;
  }

  SourceReader& in_;
  bool rle_;
  int runLeft_ = 0;
  uint8_t runValue_ = 0;
};

// Bits bits of pixel x of a packed plane, the leftmost pixel in the high bits.
uint32_t PackedValue(const uint8_t* plane, int64_t x, int bits) {
  int64_t bit = x * bits;
  int shift = 8 - bits - static_cast<int>(bit % 8);
  return (plane[bit / 8] >> shift) & ((1u << bits) - 1);
}

// One scan line as 24-bit pixels: red, green, blue (and alpha, drawn over white) planes of bytes,
// or palette indices whose bits the planes hold from the lowest.
void PutLine(const PCXHeader& h, const std::vector<uint8_t>& line, const TPalette& palette,
             uint8_t* row) {
  const size_t planeBytes = h.bytesPerLine;
  if (h.TrueColor()) {
    const uint8_t* r = line.data();
    const uint8_t* g = r + planeBytes;
    const uint8_t* b = g + planeBytes;
    const int64_t width = h.Width();
    if (h.planes == 4) {
      const uint8_t* a = b + planeBytes;
      for (int64_t x = 0; x < width; ++x)
        PutRGB(row, x, OverWhite(r[x], a[x]), OverWhite(g[x], a[x]), OverWhite(b[x], a[x]));
      return;
    }
    for (int64_t x = 0; x < width; ++x) PutRGB(row, x, r[x], g[x], b[x]);
    return;
  }
  for (int64_t x = 0; x < h.Width(); ++x) {
    uint32_t index = 0;
    for (int p = 0; p < h.planes; ++p) {
      const uint8_t* plane = line.data() + planeBytes * static_cast<size_t>(p);
      index |= PackedValue(plane, x, h.bits) << (p * h.bits);
    }
    const TPaletteEntry& c = palette[index];
    PutRGB(row, x, c.Red, c.Green, c.Blue);
  }
}

// The scan lines from the top, each decoded as it is asked for while the file is read.
class PcxRows : public OwnRows {
 public:
  PcxRows(ByteSource& source, RowsFor use) : OwnRows(use, kFormat), in_(source, kFormat) {
    h_ = ReadPCXHeader(in_);
    CheckPCXHeader(in_, h_, use);
    // Each encoded byte pair gives at most 63 bytes of a scan line.
    const uint64_t bytes = h_.LineBytes() * static_cast<uint64_t>(h_.Height());
    in_.Require(h_.encoding == kRunLength ? (bytes + kMostBytesInRun - 1) / kMostBytesInRun * 2 : bytes);
    Width = static_cast<int32_t>(h_.Width());
    Height = static_cast<int32_t>(h_.Height());
    if (h_.Indexed()) {
      palette_ = ReadPCXPalette(in_, h_);
      Palette = palette_.colors;
    }
    lines_.emplace(in_, h_.encoding == kRunLength);
    Reserve(h_.LineBytes());
    line_.resize(h_.LineBytes());
  }

  void ReadRow(uint8_t* bgr) override {
    lines_->Read(line_);
    PutLine(h_, line_, palette_.colors, bgr);
  }

  // The colours of a palette cut short are missing, and a gray picture would mislead.
  void Finish() override {
    if (palette_.gray && EndPaletteCut(in_)) in_.Fail("the file is truncated");
  }

 private:
  SourceReader in_;
  PCXHeader h_;
  PCXPalette palette_;
  std::optional<LineDecoder> lines_;
  std::vector<uint8_t> line_;
};

std::unique_ptr<PictureRows> OpenPCXRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<PcxRows>(source);
}

}  // namespace

TGraphic ReadPCX(std::span<const uint8_t> file, const std::string&) { return ReadOwnWhole<PcxRows>(file); }

const PictureFormat PcxFormat{"PCX", ReadPCX, nullptr, OpenPCXRows};

}  // namespace pictrim
