#include "pcx.h"

#include <vector>

#include "bytereader.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "PCX";
constexpr size_t kHeaderSize = 128;

// Scan-line bytes, raw or run-length encoded. A run may go on into the next scan line, as some
// writers let it.
class LineDecoder {
 public:
  LineDecoder(ByteReader& in, bool rle) : in_(in), rle_(rle) {}

  void Read(std::vector<uint8_t>& line) {
    size_t i = 0;
    while (i < line.size()) {
      if (!rle_) {
        line[i++] = in_.U8();
        continue;
      }
      if (runLeft_ == 0) {
        uint8_t b = in_.U8();
        if ((b & 0xC0) != 0xC0) {
          line[i++] = b;
          continue;
        }
        runLeft_ = b & 0x3F;
        runValue_ = in_.U8();
      }
      for (; runLeft_ > 0 && i < line.size(); --runLeft_) line[i++] = runValue_;
    }
  }

 private:
  ByteReader& in_;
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

TPalette HeaderPalette(std::span<const uint8_t> header, int colors) {
  TPalette palette(static_cast<size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    const uint8_t* p = header.data() + 16 + 3 * i;
    palette[static_cast<size_t>(i)] = {p[0], p[1], p[2]};
  }
  // Monochrome files often leave the header palette blank: then 0 is black and 1 white.
  if (colors == 2 && palette[0] == palette[1]) palette = {{0, 0, 0}, {255, 255, 255}};
  return palette;
}

}  // namespace

TGraphic ReadPCX(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  std::span<const uint8_t> header = in.Bytes(kHeaderSize);
  ByteReader h(header, kFormat);
  if (h.U8() != 0x0A) in.Fail("the file is not a PCX picture");
  uint8_t version = h.U8();
  uint8_t encoding = h.U8();
  int bits = h.U8();
  uint16_t xMin = h.U16LE(), yMin = h.U16LE(), xMax = h.U16LE(), yMax = h.U16LE();
  h.Seek(65);
  int planes = h.U8();
  uint16_t bytesPerLine = h.U16LE();

  if (encoding > 1) in.Fail(FormatText("encoding %d is not supported", encoding));
  bool truecolor = bits == 8 && (planes == 3 || planes == 4);
  bool indexed = (bits == 1 || bits == 2 || bits == 4 || bits == 8) && planes >= 1 &&
                 planes <= 4 && bits * planes <= 8;
  if (!truecolor && !indexed)
    in.Fail(FormatText("%d bits per pixel in %d planes are not supported", bits, planes));
  if (xMax < xMin || yMax < yMin) in.Fail("the picture's window is empty");
  int64_t width = int64_t{xMax} - xMin + 1;
  int64_t height = int64_t{yMax} - yMin + 1;
  CheckPictureSize<EInvalidGraphic>(width, height, kFormat);
  if (uint64_t{bytesPerLine} * 8 < uint64_t(width) * bits)
    in.Fail(FormatText("%u bytes per line cannot hold %lld pixels", bytesPerLine,
                       static_cast<long long>(width)));

  // Each encoded byte pair gives at most 63 bytes of a scan line.
  uint64_t lineBytes = uint64_t{bytesPerLine} * planes;
  in.Require(encoding ? (lineBytes * height + 62) / 63 * 2 : lineBytes * height);

  TGraphic picture;
  picture.Image = NewPictureBitmap(width, height, kFormat);
  bool grayPalette = false;
  if (indexed) {
    int colorBits = bits * planes;
    int colors = 1 << colorBits;
    // The header holds 16 colours; pictures of more keep a palette of 256 after the pixels,
    // behind a 0x0C byte.
    if (colorBits > 4) {
      if (version >= 5 && file.size() >= kHeaderSize + 769 && file[file.size() - 769] == 0x0C) {
        ByteReader tail(file.subspan(file.size() - 768), kFormat);
        picture.Image.Palette.resize(256);
        for (TPaletteEntry& e : picture.Image.Palette) e = {tail.U8(), tail.U8(), tail.U8()};
      } else {
        picture.Image.Palette = GrayPalette(256);
        grayPalette = true;
      }
    } else {
      picture.Image.Palette = HeaderPalette(header, colors);
    }
  }

  LineDecoder decoder(in, encoding == 1);
  std::vector<uint8_t> line(lineBytes);
  for (int64_t y = 0; y < height; ++y) {
    decoder.Read(line);
    uint8_t* row = picture.Image.ScanLine(static_cast<int32_t>(y));
    if (truecolor) {
      const uint8_t* r = line.data();
      const uint8_t* g = r + bytesPerLine;
      const uint8_t* b = g + bytesPerLine;
      const uint8_t* a = planes == 4 ? b + bytesPerLine : nullptr;
      for (int64_t x = 0; x < width; ++x) {
        if (a)
          PutRGB(row, x, OverWhite(r[x], a[x]), OverWhite(g[x], a[x]), OverWhite(b[x], a[x]));
        else
          PutRGB(row, x, r[x], g[x], b[x]);
      }
      continue;
    }
    for (int64_t x = 0; x < width; ++x) {
      uint32_t index = 0;
      for (int p = 0; p < planes; ++p)
        index |= PackedValue(line.data() + size_t{bytesPerLine} * p, x, bits) << (p * bits);
      const TPaletteEntry& c = picture.Image.Palette[index];
      PutRGB(row, x, c.Red, c.Green, c.Blue);
    }
  }
  // A palette that begins after the pixels but that the end of the file cuts short: the colours
  // are missing, and a gray picture would mislead.
  if (grayPalette && !in.AtEnd() && in.Data()[in.Position()] == 0x0C && in.Remaining() < 769)
    in.Fail("the file is truncated");
  return picture;
}

const PictureFormat PcxFormat{"PCX", ReadPCX, nullptr};

}  // namespace pictrim
