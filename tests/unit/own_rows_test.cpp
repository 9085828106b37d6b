// The own readers' rows (BMP, TGA, PNM, SGI, PCX, PSD, RLA, CUT) through the sizing job: a copy made as the
// rows stream is the copy of the whole picture, byte for byte, and a damaged file gives the same
// error either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "cut.h"
#include "picture_fixtures.h"
#include "reader_test_support.h"
#include "registry.h"
#include "source_reader.h"
#include "sizing_job.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using test::TempFolder;

// The fixtures' sides: odd, for rows of every padding. Large ones (kLargeSides) make files of many of
// the buffers that the readers read at a time.
int kW = 37, kH = 23;

// Sets the fixtures' sides while it lives.
struct Sides {
  Sides(int width, int height) { kW = width, kH = height; }
  ~Sides() { kW = 37, kH = 23; }
};
constexpr int kLargeSides[2] = {701, 503};

// Colour of pixel (x, y), as red, green, blue and alpha; indices of indexed pictures.
uint8_t R(int x, int y) { return static_cast<uint8_t>(x * 7 + y); }
uint8_t G(int x, int y) { return static_cast<uint8_t>(y * 11 + 3 * x); }
uint8_t B(int x, int y) { return static_cast<uint8_t>(200 - x * y); }
uint8_t A(int x, int y) { return static_cast<uint8_t>((x * 13 + y * 5) % 256); }
uint8_t Index(int x, int y, int colors) { return static_cast<uint8_t>((x / 3 + y) % colors); }

// A table of `colors` entries, blue, green, red and a reserved byte.
Bytes& ColorTable(Bytes& b, int colors) {
  for (int i = 0; i < colors; ++i) b.U8s({static_cast<uint32_t>(i * 40), 255u - i * 9, static_cast<uint32_t>(i * 17), 0});
  return b;
}

// ---- BMP

// A BMP file with a 40-byte header (masks after it when given) and the colour table before pixels.
Bytes BmpFile(int32_t width, int32_t height, int bits, uint32_t compression, int colors, const Bytes& pixels,
              const std::vector<uint32_t>& masks = {}) {
  Bytes dib;
  dib.U32LE(40).U32LE(static_cast<uint32_t>(width)).U32LE(static_cast<uint32_t>(height)).U16LE(1).U16LE(bits);
  dib.U32LE(compression).U32LE(static_cast<uint32_t>(pixels.Size())).U32LE(2835).U32LE(2835);
  dib.U32LE(static_cast<uint32_t>(colors)).U32LE(0);
  for (uint32_t m : masks) dib.U32LE(m);
  ColorTable(dib, colors);
  Bytes file;
  file.Text("BM").U32LE(static_cast<uint32_t>(14 + dib.Size() + pixels.Size())).U32LE(0);
  file.U32LE(static_cast<uint32_t>(14 + dib.Size())).Append(dib.data).Append(pixels.data);
  return file;
}

// Uncompressed rows in file order (bottom-up unless topDown), each padded to 4 bytes.
Bytes BmpRowsOf(int bits, bool topDown, const std::function<uint32_t(int, int)>& value) {
  Bytes b;
  const size_t stride = (static_cast<size_t>(kW) * bits + 31) / 32 * 4;
  for (int i = 0; i < kH; ++i) {
    const int y = topDown ? i : kH - 1 - i;
    Bytes row;
    row.Fill(stride);
    for (int x = 0; x < kW; ++x) {
      const uint32_t v = value(x, y);
      if (bits < 8) {
        row.data[static_cast<size_t>(x * bits / 8)] |= static_cast<uint8_t>(v << (8 - bits - x * bits % 8));
      } else {
        for (int k = 0; k < bits / 8; ++k) row.data[static_cast<size_t>(x * bits / 8 + k)] = static_cast<uint8_t>(v >> (8 * k));
      }
    }
    b.Append(row.data);
  }
  return b;
}

// RLE8 or RLE4 records, bottom-up: runs of equal indices, an absolute run, a move over some
// pixels (left white) and a line end per row, then the end of the picture.
Bytes BmpRle(bool rle4) {
  Bytes b;
  for (int i = 0; i < kH; ++i) {  // rows in file order
    int x = 0;
    if (i == 5) {
      b.U8s({0, 2, 4, 2});  // four pixels right, two rows on: rows 5 and 6 and the start of 7 stay white
      i += 2;
      x = 4;
    }
    if (i % 4 == 1 && x == 0) {  // an absolute run of 5 pixels, padded to 16 bits
      b.U8s({0, 5});
      if (rle4)
        b.U8s({0x12, 0x34, 0x50, 0});
      else
        b.U8s({1, 2, 3, 4, 5, 0});
      x = 5;
    }
    while (x < kW) {
      const uint32_t count = static_cast<uint32_t>(std::min(kW - x, 6)), v = Index(x, i, 16);
      b.U8s({count, rle4 ? (v << 4 | ((v + 1) & 15)) : v});
      x += static_cast<int>(count);
    }
    b.U8s({0, 0});
  }
  b.U8s({0, 1});
  return b;
}

// ---- TGA

Bytes TgaFile(int type, int bits, int descriptor, int mapLength, int mapBits, const Bytes& pixels) {
  Bytes b;
  b.U8s({3, mapLength ? 1u : 0u, static_cast<uint32_t>(type)}).U16LE(0).U16LE(static_cast<uint32_t>(mapLength));
  b.U8(static_cast<uint32_t>(mapBits)).U16LE(0).U16LE(0).U16LE(kW).U16LE(kH);
  b.U8s({static_cast<uint32_t>(bits), static_cast<uint32_t>(descriptor)}).Text("id!");
  for (int i = 0; i < mapLength; ++i) b.U8s({static_cast<uint32_t>(i * 3), static_cast<uint32_t>(i * 5), 255u - i});
  return b.Append(pixels.data);
}

// The pixel values in file order (bottom-up unless the descriptor says top-down, right to left
// when it says so), each of `bytes` bytes.
std::vector<uint32_t> TgaValues(int descriptor, const std::function<uint32_t(int, int)>& value) {
  std::vector<uint32_t> values;
  for (int i = 0; i < kH; ++i) {
    const int y = descriptor & 0x20 ? i : kH - 1 - i;
    for (int j = 0; j < kW; ++j) values.push_back(value(descriptor & 0x10 ? kW - 1 - j : j, y));
  }
  return values;
}

// Raw, or run-length packets that run on across row ends: runs of equal values, the rest raw.
Bytes TgaPixels(const std::vector<uint32_t>& values, int bytes, bool rle) {
  Bytes b;
  auto put = [&](uint32_t v) {
    for (int k = 0; k < bytes; ++k) b.U8(v >> (8 * k));
  };
  for (size_t i = 0; i < values.size();) {
    if (!rle) {
      put(values[i++]);
      continue;
    }
    size_t same = 1;
    while (i + same < values.size() && same < 128 && values[i + same] == values[i]) ++same;
    if (same > 1) {
      b.U8(static_cast<uint8_t>(0x80 | (same - 1)));
      put(values[i]);
      i += same;
    } else {
      b.U8(0);
      put(values[i++]);
    }
  }
  return b;
}

// ---- PNM

Bytes PnmFile(const std::string& header, const std::function<void(Bytes&, int, int)>& pixel, bool packedBits = false) {
  Bytes b;
  b.Text(header);
  for (int y = 0; y < kH; ++y) {
    if (packedBits) {
      for (int x = 0; x < kW; x += 8) {
        uint32_t byte = 0;
        for (int k = 0; k < 8 && x + k < kW; ++k) byte |= (Index(x + k, y, 2) & 1u) << (7 - k);
        b.U8(byte);
      }
      continue;
    }
    for (int x = 0; x < kW; ++x) pixel(b, x, y);
  }
  return b;
}

// ---- SGI

// Channels of 1 or 2 bytes, verbatim or run-length encoded (literal packets of up to 100 samples
// and runs of the repeated ones).
Bytes SgiFile(bool rle, int bytes, int channels) {
  auto sample = [&](int x, int y, int z) -> uint32_t {
    const uint32_t v = z == 0 ? R(x, y) : z == 1 ? G(x, y) : z == 2 ? B(x, y) : A(x, y);
    return bytes == 2 ? v * 257 + static_cast<uint32_t>(x) : (x > 20 ? 77 : v);
  };
  auto put = [&](Bytes& b, uint32_t v) { bytes == 2 ? b.U16BE(v) : b.U8(v); };
  Bytes b;
  b.U16BE(474).U8s({rle ? 1u : 0u, static_cast<uint32_t>(bytes)}).U16BE(3).U16BE(kW).U16BE(kH).U16BE(static_cast<uint32_t>(channels));
  b.PadTo(512);
  const int rows = kH * channels;
  Bytes data;
  std::vector<uint32_t> starts, lengths;
  const size_t tableEnd = 512 + 8 * static_cast<size_t>(rows);
  for (int z = 0; z < channels; ++z)
    for (int y = 0; y < kH; ++y) {  // bottom row first
      const size_t start = data.Size();
      if (!rle) {
        for (int x = 0; x < kW; ++x) put(data, sample(x, y, z));
        continue;
      }
      int x = 0;
      while (x < kW) {
        int same = 1;
        while (x + same < kW && same < 127 && sample(x + same, y, z) == sample(x, y, z)) ++same;
        if (same > 2) {
          put(data, static_cast<uint32_t>(same));
          put(data, sample(x, y, z));
          x += same;
        } else {
          put(data, 0x80 | 1u);
          put(data, sample(x++, y, z));
        }
      }
      put(data, 0);
      starts.push_back(static_cast<uint32_t>(tableEnd + start));
      lengths.push_back(static_cast<uint32_t>(data.Size() - start));
    }
  for (uint32_t s : starts) b.U32BE(s);
  for (uint32_t l : lengths) b.U32BE(l);
  return b.Append(data.data);
}

// ---- PCX

// Scan lines run-length encoded; indexed pictures of 8 bits end with their palette.
Bytes PcxFile(int bits, int planes, bool endPalette) {
  const uint16_t bytesPerLine = static_cast<uint16_t>((kW * bits + 15) / 16 * 2);
  Bytes b;
  b.U8s({0x0A, 5, 1, static_cast<uint32_t>(bits)}).U16LE(0).U16LE(0).U16LE(kW - 1).U16LE(kH - 1).U16LE(72).U16LE(72);
  for (int i = 0; i < 16; ++i) b.U8s({static_cast<uint32_t>(i * 16), 255u - i * 8, static_cast<uint32_t>(i * 3)});
  b.U8s({0, static_cast<uint32_t>(planes)}).U16LE(bytesPerLine).U16LE(1);
  b.PadTo(128);
  for (int y = 0; y < kH; ++y) {
    Bytes line;
    for (int p = 0; p < planes; ++p) {
      Bytes plane;
      plane.Fill(bytesPerLine);
      for (int x = 0; x < kW; ++x) {
        if (bits == 8) {
          plane.data[static_cast<size_t>(x)] = planes == 1 ? Index(x, y, 256) : p == 0 ? R(x, y) : p == 1 ? G(x, y) : B(x, y);
        } else {
          const uint32_t bit = (Index(x, y, 16) >> p) & 1;
          plane.data[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(bit << (7 - x % 8));
        }
      }
      line.Append(plane.data);
    }
    for (size_t i = 0; i < line.Size();) {
      size_t same = 1;
      while (i + same < line.Size() && same < 63 && line.data[i + same] == line.data[i]) ++same;
      if (same > 1 || line.data[i] >= 0xC0) b.U8(static_cast<uint8_t>(0xC0 | same));
      b.U8(line.data[i]);
      i += same;
    }
  }
  if (endPalette) {
    b.U8(0x0C);
    for (int i = 0; i < 256; ++i) b.U8s({static_cast<uint32_t>(i), 255u - i, static_cast<uint32_t>(i * 7)});
  }
  return b;
}

// ---- PSD

// A Photoshop file without layers: colour mode data, image resources, then the channels raw or
// packed with PackBits (literal runs of up to 128 bytes, repeats of equal bytes).
Bytes PsdFile(int mode, int channels, int depth, bool packed, const std::function<uint32_t(int, int, int)>& sample,
              const Bytes& modeData = {}, const Bytes& resources = {}) {
  Bytes b;
  b.Text("8BPS").U16BE(1).Fill(6).U16BE(static_cast<uint32_t>(channels)).U32BE(kH).U32BE(kW);
  b.U16BE(static_cast<uint32_t>(depth)).U16BE(static_cast<uint32_t>(mode));
  b.U32BE(static_cast<uint32_t>(modeData.Size())).Append(modeData.data);
  b.U32BE(static_cast<uint32_t>(resources.Size())).Append(resources.data);
  b.U32BE(0).U16BE(packed ? 1 : 0);
  std::vector<Bytes> rows;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < kH; ++y) {
      Bytes raw;
      for (int x = 0; x < kW; ++x) depth == 16 ? raw.U16BE(sample(x, y, c)) : raw.U8(sample(x, y, c));
      if (!packed) {
        rows.push_back(raw);
        continue;
      }
      Bytes row;
      for (size_t i = 0; i < raw.Size();) {
        size_t same = 1;
        while (i + same < raw.Size() && same < 128 && raw.data[i + same] == raw.data[i]) ++same;
        if (same > 2) {
          row.U8(static_cast<uint32_t>(257 - same)).U8(raw.data[i]);
          i += same;
          continue;
        }
        size_t n = 1;
        while (i + n < raw.Size() && n < 128 && !(i + n + 1 < raw.Size() && raw.data[i + n] == raw.data[i + n + 1])) ++n;
        row.U8(static_cast<uint32_t>(n - 1)).Append(std::vector<uint8_t>(raw.data.begin() + static_cast<std::ptrdiff_t>(i),
                                                                         raw.data.begin() + static_cast<std::ptrdiff_t>(i + n)));
        i += n;
      }
      rows.push_back(row);
    }
  if (packed)
    for (const Bytes& row : rows) b.U16BE(static_cast<uint32_t>(row.Size()));
  for (const Bytes& row : rows) b.Append(row.data);
  return b;
}

// ---- RLA

// Three colour channels and a matte of 8 bits, each scan line's channels run-length encoded behind
// their byte counts (repeats of equal bytes, the rest copied in runs of up to 100).
Bytes RlaFile() {
  Bytes b;
  b.Fill(740);
  const uint32_t right = static_cast<uint32_t>(kW - 1), top = static_cast<uint32_t>(kH - 1);
  b.Put(8, {0, 0, right >> 8, right, 0, 0, top >> 8, top});  // active window: left, right, bottom, top
  b.Put(18, {0, 0, 0, 3, 0, 1});                        // integer storage, 3 colour channels, a matte
  b.Put(658, {0, 8, 0, 0, 0, 8});                       // bits, matte type, matte bits
  Bytes lines;
  std::vector<uint32_t> offsets;
  const size_t start = 740 + 4 * static_cast<size_t>(kH);
  for (int line = 0; line < kH; ++line) {  // bottom one first
    offsets.push_back(static_cast<uint32_t>(start + lines.Size()));
    const int y = kH - 1 - line;
    for (int c = 0; c < 4; ++c) {
      Bytes encoded;
      for (int x = 0; x < kW;) {
        const uint8_t v = c == 0 ? R(x, y) : c == 1 ? G(x, y) : c == 2 ? B(x, y) : (x > 25 ? 255 : A(x, y));
        int same = 1;
        while (x + same < kW && same < 100 && c == 3 && x > 25) ++same;
        if (same > 1) {
          encoded.U8(static_cast<uint32_t>(same - 1)).U8(v);
        } else {
          encoded.U8(0xFF).U8(v);  // -1: one byte as it is
        }
        x += same;
      }
      lines.U16BE(static_cast<uint32_t>(encoded.Size())).Append(encoded.data);
    }
  }
  for (uint32_t offset : offsets) b.U32BE(offset);
  return b.Append(lines.data);
}

// ---- CUT

// Rows of repeated and copied indices behind their byte counts (gray levels: no .pal beside).
Bytes CutFile() {
  Bytes b;
  b.U16LE(kW).U16LE(kH).U16LE(0);
  for (int y = 0; y < kH; ++y) {
    Bytes row;
    row.U8(0x80 | 10).U8(Index(0, y, 256));
    for (int x = 10; x < kW; x += 127) {  // copies of at most 127 indices
      row.U8(static_cast<uint32_t>(std::min(kW - x, 127)));
      for (int i = x; i < std::min(kW, x + 127); ++i) row.U8(Index(i, y, 256) * 7u);
    }
    row.U8(0);
    b.U16LE(static_cast<uint32_t>(row.Size())).Append(row.data);
  }
  return b;
}

struct Fixture {
  std::string name;  // the file's name, whose extension chooses the reader
  Bytes file;
};

std::vector<Fixture> Fixtures() {
  auto bgr = [](int x, int y) { return uint32_t{B(x, y)} | uint32_t{G(x, y)} << 8 | uint32_t{R(x, y)} << 16; };
  auto bgra = [&](int x, int y) { return bgr(x, y) | uint32_t{A(x, y)} << 24; };
  auto rgb555 = [](int x, int y) {
    return static_cast<uint32_t>(R(x, y) >> 3) << 10 | static_cast<uint32_t>(G(x, y) >> 3) << 5 | static_cast<uint32_t>(B(x, y) >> 3);
  };
  auto index = [](int colors) { return [colors](int x, int y) -> uint32_t { return Index(x, y, colors); }; };
  auto rgba = [](int x, int y, int c) -> uint32_t { return c == 0 ? R(x, y) : c == 1 ? G(x, y) : c == 2 ? B(x, y) : A(x, y); };
  // Flattened by Photoshop: colours already over white, never darker than white shows through.
  auto flat = [](int x, int y, int c) -> uint32_t {
    const uint32_t a = A(x, y);
    return c == 3 ? a : (uint32_t{c == 0 ? R(x, y) : c == 1 ? G(x, y) : B(x, y)} * a + 255 * (255 - a)) / 255;
  };
  Bytes lut;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) lut.U8(static_cast<uint32_t>(c == 0 ? i : c == 1 ? 255 - i : i * 3));
  const std::string sides = std::to_string(kW) + " " + std::to_string(kH);
  Bytes transparency;
  transparency.Text("8BIM").U16BE(1047).U8s({0, 0}).U32BE(2).U16BE(4);

  return {
      {"bmp 24 bottom-up.bmp", BmpFile(kW, kH, 24, 0, 0, BmpRowsOf(24, false, bgr))},
      {"bmp 24 top-down.bmp", BmpFile(kW, -kH, 24, 0, 0, BmpRowsOf(24, true, bgr))},
      {"bmp 1.bmp", BmpFile(kW, kH, 1, 0, 2, BmpRowsOf(1, false, index(2)))},
      {"bmp 4.bmp", BmpFile(kW, kH, 4, 0, 16, BmpRowsOf(4, false, index(16)))},
      {"bmp 8 top-down.bmp", BmpFile(kW, -kH, 8, 0, 200, BmpRowsOf(8, true, index(200)))},
      {"bmp 16.bmp", BmpFile(kW, kH, 16, 0, 0, BmpRowsOf(16, false, rgb555))},
      {"bmp 32 alpha.bmp", BmpFile(kW, kH, 32, 6, 0, BmpRowsOf(32, false, bgra), {0xFF0000, 0xFF00, 0xFF, 0xFF000000})},
      {"bmp rle8.bmp", BmpFile(kW, kH, 8, 1, 16, BmpRle(false))},
      {"bmp rle4.bmp", BmpFile(kW, kH, 4, 2, 16, BmpRle(true))},
      {"tga bottom-up.tga", TgaFile(2, 24, 0, 0, 0, TgaPixels(TgaValues(0, bgr), 3, false))},
      {"tga top-down right-to-left.tga", TgaFile(2, 24, 0x30, 0, 0, TgaPixels(TgaValues(0x30, bgr), 3, false))},
      {"tga right-to-left.tga", TgaFile(2, 24, 0x10, 0, 0, TgaPixels(TgaValues(0x10, bgr), 3, false))},
      {"tga rle alpha.tga", TgaFile(10, 32, 8, 0, 0, TgaPixels(TgaValues(0, bgra), 4, true))},
      {"tga rle mapped.tga", TgaFile(9, 8, 0x20, 40, 24, TgaPixels(TgaValues(0x20, index(40)), 1, true))},
      {"tga rle gray alpha.tga", TgaFile(11, 16, 8, 0, 0, TgaPixels(TgaValues(0, [](int x, int y) { return R(x, y) | uint32_t{A(x, y)} << 8; }), 2, true))},
      {"pnm 8.ppm", PnmFile("P6\n# a comment\n" + sides + "\n255\n", [](Bytes& b, int x, int y) { b.U8s({R(x, y), G(x, y), B(x, y)}); })},
      {"pnm 16.pgm", PnmFile("P5 " + sides + " 1000\n", [](Bytes& b, int x, int y) { b.U16BE(R(x, y) * 3u + G(x, y)); })},
      {"pnm plain.ppm", PnmFile("P3\n" + sides + "\n255\n", [](Bytes& b, int x, int y) { b.Text(std::to_string(R(x, y)) + " " + std::to_string(G(x, y)) + " " + std::to_string(B(x, y)) + "\n"); })},
      {"pnm bits.pbm", PnmFile("P4\n" + sides + "\n", nullptr, true)},
      {"sgi verbatim.sgi", SgiFile(false, 1, 3)},
      {"sgi rle alpha.sgi", SgiFile(true, 1, 4)},
      {"sgi rle 16.sgi", SgiFile(true, 2, 3)},
      {"pcx 256.pcx", PcxFile(8, 1, true)},
      {"pcx 256 gray.pcx", PcxFile(8, 1, false)},
      {"pcx rgb.pcx", PcxFile(8, 3, false)},
      {"pcx 16 planes.pcx", PcxFile(1, 4, false)},
      {"psd rgb.psd", PsdFile(3, 3, 8, false, rgba)},
      {"psd rgba packed.psd", PsdFile(3, 4, 8, true, rgba)},
      {"psd rgba flattened.psd", PsdFile(3, 4, 8, true, flat)},
      {"psd gray 16.psd", PsdFile(1, 1, 16, true, [](int x, int y, int) { return uint32_t{R(x, y)} * 250u; })},
      {"rla matte.rla", RlaFile()},
      {"cut.cut", CutFile()},
      {"psd indexed transparent.psd", PsdFile(2, 1, 8, true, [](int x, int y, int) -> uint32_t { return Index(x, y, 9); }, lut, transparency)},
  };
}

TEST(OwnRows, StreamedCopiesEqualCopiesOfTheWholePicture) {
  RegisterPictureTypes();
  for (bool large : {false, true}) {
    const Sides sides = large ? Sides(kLargeSides[0], kLargeSides[1]) : Sides(37, 23);
    for (const Fixture& fixture : Fixtures()) {
      for (int32_t size : {9, 1000}) {  // smaller, and never enlarged: the picture's own size
        const std::string whole = fixtures::CopyOf(fixture.file.data, fixture.name, size, false, ".bmp");
        EXPECT_EQ(whole.rfind("BM", 0), 0u) << fixture.name << ": " << whole;  // a copy, not an error
        EXPECT_TRUE(fixtures::CopyOf(fixture.file.data, fixture.name, size, true, ".bmp") == whole)
            << fixture.name << " at " << size << ", " << kW << " x " << kH;
      }
    }
  }
}

TEST(OwnRows, DamagedFilesFailAsTheyDoWhole) {
  RegisterPictureTypes();
  for (bool large : {false, true}) {
    const Sides sides = large ? Sides(kLargeSides[0], kLargeSides[1]) : Sides(37, 23);
    for (const Fixture& fixture : Fixtures()) {
      const size_t size = fixture.file.Size();
      for (size_t cut : {size_t{20}, size / 3, size / 2, size - 300, size - 1}) {
        if (cut >= size) continue;
        Bytes part;
        part.data.assign(fixture.file.data.begin(), fixture.file.data.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::string whole = fixtures::CopyOf(part.data, fixture.name, 9, false, ".bmp");
        const std::string streamed = fixtures::CopyOf(part.data, fixture.name, 9, true, ".bmp");
        EXPECT_TRUE(streamed == whole) << fixture.name << " cut to " << cut << " of " << size << ": "
                                       << streamed.substr(0, 160) << "\n    whole: " << whole.substr(0, 160);
      }
    }
  }
}

// The rows are decoded as the file is read: the first row of a large picture takes a few buffers of
// the file, not the file. Only the readers that look through the rows before the first (to see
// whether run-length records cover the picture, whether Photoshop flattened its colours) read on.
TEST(OwnRows, TheFirstRowReadsOnlyWhatItNeeds) {
  RegisterPictureTypes();
  const Sides sides(kLargeSides[0], kLargeSides[1]);
  const std::set<std::string> lookThrough = {"bmp rle8.bmp", "bmp rle4.bmp", "psd rgba flattened.psd"};
  int large = 0;
  for (const Fixture& fixture : Fixtures()) {
    const std::string name = fixture.name;
    const PictureFormat* format = FindPictureReader(name.substr(name.rfind('.') + 1));
    auto counting = std::make_unique<fixtures::CountingSource>(fixture.file.data);
    fixtures::CountingSource& source = *counting;
    std::unique_ptr<ByteSource> owned = std::move(counting);
    std::unique_ptr<PictureRows> rows = format->OpenRows(owned, name);
    ASSERT_TRUE(rows) << name;
    std::vector<uint8_t> row(3 * static_cast<size_t>(rows->Width));
    rows->ReadRow(row.data());
    const uint64_t bound = 5 * uint64_t{SourceReader::kBufferBytes};  // a buffer for each channel, and one more
    if (lookThrough.count(name) || fixture.file.Size() <= 2 * bound) continue;
    ++large;
    EXPECT_LE(source.BytesRead, bound) << name << " of " << fixture.file.Size() << " bytes";
  }
  EXPECT_GE(large, 15);
}

TEST(OwnRows, HeadersBeyondTheStreamingLimitsAreRefused) {
  RegisterPictureTypes();
  // 2^31 rows, and a run-length bitmap whose end record would make 70000 x 70000 white pixels of 2
  // bytes: neither is streamed, and the errors are those of the whole picture.
  Bytes end;
  end.U8s({0, 1});
  const Fixture fixtures[] = {
      {"rows.bmp", BmpFile(kW, INT32_MIN, 24, 0, 0, BmpRowsOf(24, true, [](int, int) { return 0u; }))},
      {"white.bmp", BmpFile(70000, 70000, 8, 1, 2, end)},
  };
  for (const Fixture& fixture : fixtures) {
    const std::string streamed = fixtures::CopyOf(fixture.file.data, fixture.name, 9, true, ".bmp");
    EXPECT_EQ(streamed.rfind("EInvalidGraphic: Cannot load BMP image: ", 0), 0u) << streamed;
    EXPECT_EQ(streamed, fixtures::CopyOf(fixture.file.data, fixture.name, 9, false, ".bmp"));
  }
}

TEST(OwnRows, APictureBeyondTheBitmapLimitIsCopiedAsItStreams) {
  RegisterPictureTypes();
  // 16500 x 16300 pixels, more than a bitmap may hold: three rows of a colour, the rest white by
  // the end record. Whole, it is refused; its rows stream into a copy of 250 x 247 (260 x 257
  // framed).
  Bytes records;
  for (int i = 0; i < 3; ++i) records.U8s({255, 1, 0, 0});
  records.U8s({0, 1});
  const Fixture fixture{"huge.bmp", BmpFile(16500, 16300, 8, 1, 2, records)};
  EXPECT_EQ(fixtures::CopyOf(fixture.file.data, fixture.name, 250, false, ".bmp"),
            "EInvalidGraphic: Cannot load BMP image: 16500 x 16300 pixels is larger than the 268435456 "
            "pixels a picture may have");
  const std::string copy = fixtures::CopyOf(fixture.file.data, fixture.name, 250, true, ".bmp");
  ASSERT_EQ(copy.rfind("BM", 0), 0u) << copy;
  EXPECT_EQ(test::U32LE(std::vector<uint8_t>(copy.begin(), copy.begin() + 26), 18), 260u);
  EXPECT_EQ(test::U32LE(std::vector<uint8_t>(copy.begin(), copy.begin() + 26), 22), 257u);
}

TEST(OwnRows, AHaloPictureWithoutColumnsStillNeedsItsRows) {
  Bytes file;
  file.U16LE(0).U16LE(2).U16LE(0).U16LE(1).U8(0).U16LE(40).U8(0);  // the second row's count lies
  ExpectInvalid(CutFormat, file.data, "the file is truncated");
}

}  // namespace
}  // namespace pictrim
