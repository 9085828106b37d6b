// The SGI reader.
#include "sgi.h"

#include "reader_test_support.h"

namespace pictrim {
namespace {

Bytes SgiHeader(int storage, int bytes, int dimension, int width, int height, int channels,
                int colormap = 0) {
  Bytes b;
  b.U16BE(474).U8(storage).U8(bytes).U16BE(dimension);
  b.U16BE(width).U16BE(height).U16BE(channels);
  b.U32BE(0).U32BE(bytes == 1 ? 255 : 65535).U32BE(0).Fill(80).U32BE(colormap);
  return b.PadTo(512);
}

// Channel rows (channel-major, each channel's rows from the bottom), run-length encoded: the
// first sample as a run of one, the rest as one literal packet.
Bytes RleBody(int bytes, size_t headerSize, const std::vector<std::vector<uint32_t>>& rows) {
  Bytes data;
  std::vector<uint32_t> starts, lengths;
  size_t base = headerSize + rows.size() * 8;
  auto put = [&](uint32_t v) { bytes == 1 ? data.U8(v) : data.U16BE(v); };
  for (const std::vector<uint32_t>& row : rows) {
    starts.push_back(static_cast<uint32_t>(base + data.Size()));
    size_t before = data.Size();
    put(1);
    put(row[0]);
    put(0x80 | static_cast<uint32_t>(row.size() - 1));
    for (size_t i = 1; i < row.size(); ++i) put(row[i]);
    put(0);
    lengths.push_back(static_cast<uint32_t>(data.Size() - before));
  }
  Bytes tables;
  for (uint32_t s : starts) tables.U32BE(s);
  for (uint32_t l : lengths) tables.U32BE(l);
  return tables.Append(data.data);
}

const std::vector<TColor> kFixtureColors = {
    kRed,   kGreen, kBlue, kWhite, kBlack, RGBToColor(128, 64, 32), RGBToColor(0, 255, 255),
    RGBToColor(255, 255, 0)};

TEST(SGIReader, FilesWrittenByAnotherProgram) {
  for (const char* name : {"sgi/rle.sgi", "sgi/verbatim.sgi"})
    ExpectPixels(SgiFormat.Read(ReadTestFile(name), "x.rgb").Image, 4, 2, kFixtureColors, name);
}

TEST(SGIReader, RunLengthChannelsOfOneAndTwoBytes) {
  // Gray, 2 x 2, one byte: rows from the bottom are (10, 20) and (30, 40).
  Bytes gray = SgiHeader(1, 1, 2, 2, 2, 1);
  gray.Append(RleBody(1, 512, {{10, 20}, {30, 40}}).data);
  TColor g10 = RGBToColor(10, 10, 10), g20 = RGBToColor(20, 20, 20);
  TColor g30 = RGBToColor(30, 30, 30), g40 = RGBToColor(40, 40, 40);
  ExpectPixels(SgiFormat.Read(gray.data, "x.bw").Image, 2, 2, {g30, g40, g10, g20});

  // Gray with alpha, two bytes: black opaque, black transparent.
  Bytes alpha = SgiHeader(1, 2, 3, 2, 1, 2);
  alpha.Append(RleBody(2, 512, {{0, 0}, {65535, 0}}).data);
  ExpectPixels(SgiFormat.Read(alpha.data, "x.sgi").Image, 2, 1, {kBlack, kWhite});

  // A run packet (count without the top bit) repeats its one sample.
  Bytes run = SgiHeader(1, 1, 3, 3, 1, 3);
  run.U32BE(512 + 24).U32BE(512 + 27).U32BE(512 + 27).Fill(12);
  run.U8s({3, 255, 0, 3, 0, 0});  // red: three times 255; green and blue share three zeros
  ExpectPixels(SgiFormat.Read(run.data, "x.rgb").Image, 3, 1, {kRed, kRed, kRed});
}

TEST(SGIReader, VerbatimTwoByteRGBAWithAlphaOverWhite) {
  // 2 x 1: opaque red, blue at half coverage.
  Bytes b = SgiHeader(0, 2, 3, 2, 1, 4);
  for (uint32_t v : {65535u, 0u, 0u, 0u, 0u, 65535u, 65535u, 32896u}) b.U16BE(v);
  ExpectPixels(SgiFormat.Read(b.data, "x.rgba").Image, 2, 1, {kRed, RGBToColor(127, 127, 255)});
}

TEST(SGIReader, OneDimensionalPictureIsOneRow) {
  Bytes b = SgiHeader(0, 1, 1, 3, 7, 5);  // height and channels are ignored
  b.U8s({0, 128, 255});
  ExpectPixels(SgiFormat.Read(b.data, "x.bw").Image, 3, 1,
               {kBlack, RGBToColor(128, 128, 128), kWhite});
}

TEST(SGIReader, DamagedFilesFailWithClearErrors) {
  Bytes verbatim = SgiHeader(0, 1, 3, 2, 2, 3).Fill(12, 7);
  ExpectEveryTruncationInvalid(SgiFormat, verbatim.data);

  Bytes beyond = SgiHeader(1, 1, 2, 1, 1, 1);
  beyond.U32BE(100000).U32BE(2);
  ExpectInvalid(SgiFormat, beyond.data, "Cannot load SGI image: a row offset points beyond");

  Bytes notSgi = SgiHeader(0, 1, 2, 1, 1, 1).Fill(1);
  notSgi.Put(0, {0x01, 0xDB});
  ExpectInvalid(SgiFormat, notSgi.data, "the file is not an SGI picture");
  ExpectInvalid(SgiFormat, SgiHeader(0, 1, 2, 1, 1, 1, 3).Fill(1).data, "colour map type 3");
  ExpectInvalid(SgiFormat, SgiHeader(0, 3, 2, 1, 1, 1).Fill(3).data, "3 bytes per channel");
}

}  // namespace
}  // namespace pictrim
