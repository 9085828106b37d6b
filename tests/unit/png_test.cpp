// The PNG reader over files written by libpng, and the writer of PNG copies.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include <png.h>
#include <zlib.h>

#include "errors.h"
#include "fileio.h"
#include "loader.h"
#include "png_format.h"
#include "picture_fixtures.h"
#include "registry.h"
#include "sizing_job.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::PngLayout;

const TColor kRed = RGBToColor(255, 0, 0);

// Sets only the size, colour type, depth and rows. Everything else keeps PngLayout's defaults: no
// palette, no tRNS, not interlaced, and idatSize 0.
PngLayout Png(uint32_t width, uint32_t height, int colorType, int bitDepth, Bytes rows) {
  PngLayout layout;
  layout.width = width, layout.height = height, layout.colorType = colorType, layout.bitDepth = bitDepth;
  layout.rows = std::move(rows);
  return layout;
}

// Red, green, blue and (where the depth allows four entries) a dark gray-blue.
PngLayout WithPalette(PngLayout layout) {
  // A 1-bit index can only reach entries 0 and 1, so resize(6) keeps just the red and green
  // triples.
  layout.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  if (layout.bitDepth == 1) layout.palette.resize(6);
  return layout;
}

// Expected colours are in row-major order: index i is x = i % width, y = i / width. On a size
// mismatch the ASSERT returns from this helper before any pixel is compared.
void ExpectPixels(const TBitmap& bitmap, const std::vector<TColor>& expected) {
  ASSERT_EQ(static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(bitmap.Height()), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    int32_t x = static_cast<int32_t>(i % static_cast<size_t>(bitmap.Width()));
    int32_t y = static_cast<int32_t>(i / static_cast<size_t>(bitmap.Width()));
    EXPECT_EQ(bitmap.Pixel(x, y), expected[i]) << "pixel " << x << "," << y;
  }
}

TColor Gray(uint8_t v) { return RGBToColor(v, v, v); }

// Packed samples, worked: gray 2 0x1B is 00 01 10 11, scaled by 85 to 0, 85, 170, 255. Palette 4
// 0x32 gives indices 3 and 2. For 16-bit samples the high byte is kept, so 0x8080 becomes 128.
// Alpha is blended over white: gray 100 at alpha 128 is 100*128/255 + 255*127/255 ≈ 177, and alpha
// 0 gives white.
TEST(PngReader, EveryColourTypeAndBitDepth) {
  const TColor blendedBlue = RGBToColor(127, 127, 255);  // blue at alpha 128 over white
  struct Case {
    const char* name;
    PngLayout layout;
    std::vector<TColor> expected;
  } cases[] = {
      {"gray 1", Png(8, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}),
       {clWhite, clBlack, clWhite, clBlack, clBlack, clBlack, clBlack, clBlack}},
      {"gray 2", Png(4, 1, PNG_COLOR_TYPE_GRAY, 2, {0x1B}), {Gray(0), Gray(85), Gray(170), Gray(255)}},
      {"gray 4", Png(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x0F}), {Gray(0), Gray(255)}},
      {"gray 8", Png(3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 100, 255}), {Gray(0), Gray(100), Gray(255)}},
      {"gray 16", Png(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0xFF, 0xFF, 0x80, 0x80}), {Gray(255), Gray(128)}},
      {"RGB 8", Png(2, 1, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 1, 2, 3}), {kRed, RGBToColor(1, 2, 3)}},
      {"RGB 16", Png(1, 1, PNG_COLOR_TYPE_RGB, 16, {0xFF, 0xFF, 0, 0, 0x80, 0x80}), {RGBToColor(255, 0, 128)}},
      {"palette 1", WithPalette(Png(3, 1, PNG_COLOR_TYPE_PALETTE, 1, {0x40})),
       {kRed, RGBToColor(0, 255, 0), kRed}},
      {"palette 2", WithPalette(Png(4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x1B})),
       {kRed, RGBToColor(0, 255, 0), RGBToColor(0, 0, 255), RGBToColor(10, 20, 30)}},
      {"palette 4", WithPalette(Png(2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x32})),
       {RGBToColor(10, 20, 30), RGBToColor(0, 0, 255)}},
      {"palette 8", WithPalette(Png(2, 2, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2, 3})),
       {kRed, RGBToColor(0, 255, 0), RGBToColor(0, 0, 255), RGBToColor(10, 20, 30)}},
      {"gray+alpha 8", Png(3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0, 0, 0, 255, 100, 128}),
       {clWhite, clBlack, Gray(177)}},
      {"gray+alpha 16", Png(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}),
       {clWhite, clBlack}},
      {"RGBA 8", Png(2, 1, PNG_COLOR_TYPE_RGBA, 8, {255, 0, 0, 0, 0, 0, 255, 128}), {clWhite, blendedBlue}},
      {"RGBA 16", Png(1, 1, PNG_COLOR_TYPE_RGBA, 16, {0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}), {kRed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap = fixtures::LoadAs(EncodePng(c.layout), "logo.png");
    ExpectPixels(bitmap, c.expected);
    // Blended alpha is not reported as transparency; only a tRNS named colour sets Transparent.
    EXPECT_FALSE(bitmap.Transparent);
    // A palette picture keeps one entry per r, g, b triple of its palette, and any other picture
    // has none.
    if (c.layout.colorType == PNG_COLOR_TYPE_PALETTE) {
      ASSERT_EQ(bitmap.Palette.size(), c.layout.palette.size() / 3);
      EXPECT_EQ(bitmap.Palette[1], (TPaletteEntry{0, 255, 0}));
    } else {
      EXPECT_TRUE(bitmap.Palette.empty());
    }
  }
}

// At 13 x 11 the Adam7 passes cover the picture unevenly. With alpha at 255 the RGBA case must
// give the same colours as the RGB case.
TEST(PngReader, InterlacedPicturesWithAndWithoutAlpha) {
  for (int colorType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}) {
    const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
    Bytes rows;
    std::vector<TColor> expected;
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 13; ++x) {
        rows.insert(rows.end(), {uint8_t(x * 19), uint8_t(y * 23), uint8_t(x + y)});
        if (channels == 4) rows.push_back(255);
        expected.push_back(RGBToColor(uint8_t(x * 19), uint8_t(y * 23), uint8_t(x + y)));
      }
    PngLayout layout = Png(13, 11, colorType, 8, rows);
    layout.interlaced = true;
    SCOPED_TRACE(channels);
    ExpectPixels(fixtures::LoadAs(EncodePng(layout), "logo.png"), expected);
  }
}

// Each layout names one colour in tRNS. Pixels that match it become white, the bitmap is marked
// Transparent, and the transparent mode stays automatic.
TEST(PngReader, NamedTransparentColoursAreWhiteAndReported) {
  PngLayout gray = Png(3, 1, PNG_COLOR_TYPE_GRAY, 8, {100, 101, 0});
  gray.transparentGray = 100;
  // The 16-bit colour is matched exactly, before the samples are reduced to 8 bits.
  PngLayout gray16 = Png(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0x12, 0x35});
  gray16.transparentGray = 0x1234;
  // Only the first pixel matches 1, 2, 3 exactly; the second differs in blue alone.
  PngLayout rgb = Png(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 1, 2, 4});
  rgb.transparentRgb[0] = 1, rgb.transparentRgb[1] = 2, rgb.transparentRgb[2] = 3;
  PngLayout palette = WithPalette(Png(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}));
  palette.paletteAlpha = {255, 0};
  // The same palette with every entry at alpha 255, which must not count as transparent.
  PngLayout opaquePalette = palette;
  opaquePalette.paletteAlpha = {255, 255};
  struct Case {
    const char* name;
    PngLayout layout;
    std::vector<TColor> expected;
    bool transparent;
  } cases[] = {
      {"gray", gray, {clWhite, Gray(101), Gray(0)}, true},
      {"gray 16", gray16, {clWhite, Gray(0x12)}, true},
      {"RGB", rgb, {clWhite, RGBToColor(1, 2, 4)}, true},
      {"palette", palette, {kRed, clWhite}, true},
      {"palette, every entry opaque", opaquePalette, {kRed, RGBToColor(0, 255, 0)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap bitmap = fixtures::LoadAs(EncodePng(c.layout), "logo.png");
    ExpectPixels(bitmap, c.expected);
    EXPECT_EQ(bitmap.Transparent, c.transparent);
    EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
  }
  // The palette keeps the transparent entry's own colour.
  EXPECT_EQ(fixtures::LoadAs(EncodePng(palette), "logo.png").Palette[1], (TPaletteEntry{0, 255, 0}));
}

// The IHDR chunk with a new size, its CRC made right again.
Bytes WithSize(Bytes file, uint32_t width, uint32_t height) {
  // IHDR sits right after the 8-byte signature: length at 8, type at 12, width at 16, height at
  // 20, big-endian.
  for (int i = 0; i < 4; ++i) {
    file[16 + i] = uint8_t(width >> (24 - 8 * i));
    file[20 + i] = uint8_t(height >> (24 - 8 * i));
  }
  // The CRC covers the type and the 13 data bytes (17 bytes from offset 12) and is stored at 29.
  const uLong crc = crc32(0, file.data() + 12, 17);
  for (int i = 0; i < 4; ++i) file[29 + i] = uint8_t(crc >> (24 - 8 * i));
  return file;
}

// Flipping a bit of the height byte at 20 leaves the CRC stale. 20000 x 20000 = 400,000,000 pixels
// is over the 268435456 limit.
TEST(PngReader, DamagedFilesRaiseInvalidGraphic) {
  Bytes good = EncodePng(Png(64, 64, PNG_COLOR_TYPE_GRAY, 8, Bytes(64 * 64, 7)));
  Bytes badCrc = good;
  badCrc[20] ^= 1;
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, "Not a PNG file"},
      {"empty", Bytes{}, "the file is truncated"},
      {"cut in the pixels", Bytes(good.begin(), good.end() - 30), "the file is truncated"},
      {"header CRC wrong", badCrc, "IHDR: CRC error"},
      {"too large", WithSize(good, 20000, 20000),
       "20000 x 20000 pixels is larger than the 268435456 pixels a picture may have"},
      {"zero width", WithSize(good, 0, 5), "Invalid IHDR data"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixtures::LoadErrorOf(c.file, "logo.png"), std::string("EInvalidGraphic: Cannot load PNG image: ") + c.error)
        << c.name;
}

// Where the first chunk of the given type starts (its length field), or the file's size.
size_t ChunkAt(const Bytes& file, const char* type) {
  // Each chunk takes 12 bytes plus its data (length, type, data, CRC). The walk stops once fewer
  // than 8 bytes are left for a header.
  for (size_t at = 8; at + 8 <= file.size();) {
    if (std::memcmp(file.data() + at + 4, type, 4) == 0) return at;
    at += 12 + (size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3]);
  }
  return file.size();
}

// Bytes that deflate poorly, so the image data spans several chunks.
Bytes Noise(size_t count) {
  // A linear congruential generator with a fixed seed, so every run gets the same bytes. Each byte
  // takes bits 16 to 23 of the state.
  Bytes bytes(count);
  uint32_t state = 12345;
  for (uint8_t& b : bytes) b = uint8_t((state = state * 1103515245 + 12345) >> 16);
  return bytes;
}

// A file cut anywhere before its last image data chunk ends is refused; one that lacks only its
// IEND chunk loads whole.
TEST(PngReader, ATruncatedPictureIsRefusedUnlessOnlyItsEndChunkIsMissing) {
  // An idatSize of 300 splits the image data into many chunks, so the cuts below land inside many
  // different chunks.
  PngLayout plain = Png(24, 24, PNG_COLOR_TYPE_RGB, 8, Noise(24 * 24 * 3));
  plain.idatSize = 300;
  PngLayout interlaced = Png(24, 24, PNG_COLOR_TYPE_RGB_ALPHA, 8, Noise(24 * 24 * 4));
  interlaced.interlaced = true, interlaced.idatSize = 300;
  for (const PngLayout& layout : {plain, interlaced}) {
    SCOPED_TRACE(layout.interlaced ? "interlaced with alpha" : "plain");
    const Bytes file = EncodePng(layout);
    const TBitmap whole = fixtures::LoadAs(file, "logo.png");
    // IEND has no data, so it is exactly the last 12 bytes.
    ASSERT_EQ(ChunkAt(file, "IEND"), file.size() - 12);
    ASSERT_GT(file.size() - ChunkAt(file, "IDAT"), 3 * (300u + 12)) << "several IDAT chunks";
    // Tries every length from the first IDAT's start up to one byte short of the whole file.
    for (size_t size = ChunkAt(file, "IDAT"); size < file.size(); ++size) {
      SCOPED_TRACE(testing::Message() << "cut to " << size << " of " << file.size() << " bytes");
      const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
      // These cuts lose only part of IEND. The rows must then match the complete file's byte for
      // byte.
      if (size >= file.size() - 12) {
        const TBitmap bitmap = fixtures::LoadAs(cut, "logo.png");
        for (int32_t y = 0; y < whole.Height(); ++y)
          ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), whole.ScanLine(y), whole.Stride()), 0) << "row " << y;
      } else {
        // rfind with position 0 checks that the message starts with the truncation text, because
        // details may follow it.
        ASSERT_EQ(fixtures::LoadErrorOf(cut, "logo.png").rfind(
                      "EInvalidGraphic: Cannot load PNG image: the file is truncated", 0), 0u);
      }
    }
  }
}

// A chunk that claims more bytes than the file has left is refused when its header is read,
// before libpng would allocate room for it.
TEST(PngReader, AChunkLongerThanTheRestOfTheFileIsRefusedAtItsHeader) {
  // Each listed type gets the same treatment: a header claiming a length the file cannot hold.
  const Bytes good = EncodePng(Png(4, 4, PNG_COLOR_TYPE_GRAY, 8, Bytes(16, 7)));
  for (const char* type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT", "iCCP", "eXIf", "prVt"}) {
    SCOPED_TRACE(type);
    // Signature and IHDR, then the chunk's header claiming 1 GiB and three bytes of it: 44 bytes.
    Bytes file(good.begin(), good.begin() + 33);
    // A big-endian length of 0x40000000, which is the 1073741824 bytes in the expected message.
    file.insert(file.end(), {0x40, 0, 0, 0});
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), {'a', 'b', 'c'});
    // 33 bytes are the signature (8) and the IHDR chunk (25); 8 more make the chunk header, and 3
    // data bytes follow.
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(fixtures::LoadErrorOf(file, "logo.png"),
              std::string("EInvalidGraphic: Cannot load PNG image: the file is truncated (a ") + type +
                  " chunk claims 1073741824 bytes, 3 are left)");
  }
  // After the image data, such a chunk is trailing metadata that is never read.
  Bytes trailing(good.begin(), good.begin() + static_cast<ptrdiff_t>(ChunkAt(good, "IEND")));
  trailing.insert(trailing.end(), {0x40, 0, 0, 0, 't', 'E', 'X', 't', 'a', 'b', 'c'});
  EXPECT_EQ(fixtures::LoadAs(trailing, "logo.png").Pixel(3, 3), Gray(7));
}

// Samples that change along both sides, for a picture of the given channels and depth.
Bytes Samples(uint32_t width, uint32_t height, int channels, int bitDepth) {
  // Depths of 8 and 16 give one byte per sample, and 16-bit pushes the high byte (v ^ 0x5A) first.
  // Depths below 8 ignore the channel loop and write ceil(width * depth / 8) bytes per row. For
  // example, 31 pixels at 2 bits make 8 bytes.
  Bytes rows;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width * uint32_t(channels); ++x) {
      const uint8_t v = uint8_t(x * 37 + y * 11 + (x * y) % 7);
      if (bitDepth == 16) rows.push_back(uint8_t(v ^ 0x5A));
      if (bitDepth >= 8) rows.push_back(v);
    }
    if (bitDepth < 8)
      for (uint32_t i = 0; i < (width * uint32_t(bitDepth) + 7) / 8; ++i) rows.push_back(uint8_t(i * 29 + y * 13));
  }
  return rows;
}

// The copy of a picture whose rows stream through the job is the copy of the whole picture, byte
// for byte: every colour type, odd sizes, palettes, alpha, named transparent colours, a colour
// profile, image data in many small chunks over a file larger than what is read at a time.
TEST(PngReader, RowsStreamedThroughTheSizingJobMakeTheCopyOfTheWholePicture) {
  PngLayout palette = WithPalette(Png(31, 17, PNG_COLOR_TYPE_PALETTE, 2, Samples(31, 17, 1, 2)));
  // Three alpha values for four entries: per PNG, the fourth entry stays opaque.
  palette.paletteAlpha = {255, 0, 128};
  PngLayout onePalette = WithPalette(Png(9, 40, PNG_COLOR_TYPE_PALETTE, 1, Samples(9, 40, 1, 1)));
  PngLayout gray16 = Png(23, 29, PNG_COLOR_TYPE_GRAY, 16, Samples(23, 29, 1, 16));
  gray16.transparentGray = 0x5A00;  // the first sample of the first row
  PngLayout rgbKey = Png(40, 21, PNG_COLOR_TYPE_RGB, 8, Samples(40, 21, 3, 8));
  // 0, 37 and 74 are the first three samples of row 0 (x = 0, 1, 2 at y = 0), so the first pixel
  // carries the key.
  rgbKey.transparentRgb[0] = 0, rgbKey.transparentRgb[1] = 37, rgbKey.transparentRgb[2] = 74;
  PngLayout profiled = Png(33, 35, PNG_COLOR_TYPE_RGB_ALPHA, 16, Samples(33, 35, 4, 16));
  profiled.iccProfile = fixtures::SrgbProfile();
  PngLayout large = Png(301, 197, PNG_COLOR_TYPE_RGB, 8, Noise(301 * 197 * 3));
  large.idatSize = 1000;
  PngLayout interlaced = Png(29, 31, PNG_COLOR_TYPE_RGB_ALPHA, 8, Samples(29, 31, 4, 8));
  interlaced.interlaced = true;
  struct Case {
    const char* name;
    PngLayout layout;
  } cases[] = {
      {"palette of 2 bits, entries transparent", palette},
      {"palette of 1 bit, tall", onePalette},
      {"gray 16 with a transparent gray", gray16},
      {"RGB with a transparent colour", rgbKey},
      {"gray and alpha", Png(27, 19, PNG_COLOR_TYPE_GRAY_ALPHA, 8, Samples(27, 19, 2, 8))},
      {"RGBA 16 with a colour profile", profiled},
      {"RGB noise in chunks of 1000 bytes", large},
      {"interlaced, decoded whole", interlaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = EncodePng(c.layout);
    // Both copies are made at size 10. The whole-loaded copy must be a PNG before the streamed one
    // is compared to it byte for byte.
    const std::string whole = fixtures::CopyOf(file, "logo.png", 10, false);
    ASSERT_TRUE(whole.starts_with("\x89PNG")) << whole;
    EXPECT_TRUE(fixtures::CopyOf(file, "logo.png", 10, true) == whole);
  }
}

// A file cut short, or damaged in its pixels, fails with the same error whether its rows stream
// or the picture is loaded whole.
TEST(PngReader, StreamedRowsFailAsTheWholePictureDoes) {
  // Noise in 4000-byte IDAT chunks, so that cuts land at the header, early in the rows and near
  // the end.
  PngLayout layout = Png(120, 90, PNG_COLOR_TYPE_RGB, 8, Noise(120 * 90 * 3));
  layout.idatSize = 4000;
  const Bytes file = EncodePng(layout);
  const size_t idat = ChunkAt(file, "IDAT");
  Bytes badData = file;
  // idat + 8 is the chunk's data, and 2 more bytes skip the zlib header. The case's null error
  // means only the common prefix is checked.
  badData[idat + 8 + 2] ^= 0xFF;  // the first deflate block's header
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"cut in the header", Bytes(file.begin(), file.begin() + 20), "the file is truncated"},
      {"cut in the first rows", Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(idat + 2000)),
       "the file is truncated"},
      {"cut near the end", Bytes(file.begin(), file.end() - 100), "the file is truncated"},
      {"damaged image data", badData, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = fixtures::CopyOf(c.file, "logo.png", 10, false);
    EXPECT_TRUE(whole.starts_with("EInvalidGraphic: Cannot load PNG image: ")) << whole;
    if (c.error) {
      EXPECT_EQ(whole, std::string("EInvalidGraphic: Cannot load PNG image: ") + c.error);
    }
    // The streamed copy must fail with exactly the same text as the whole load.
    EXPECT_EQ(fixtures::CopyOf(c.file, "logo.png", 10, true), whole);
  }
}

// A read that fails is the source's error, not a damaged picture, in the header and in the rows;
// a picture whose rows would need more than the working memory of a decoder is refused before
// they are allocated.
TEST(PngReader, StreamedRowsRaiseTheSourcesReadErrorAndKeepToTheBudget) {
  // Over 128 KiB, so a limit of 2^17 fails partway through the rows, while a limit of 20 fails
  // inside the 33 bytes of signature and IHDR.
  const Bytes file = EncodePng(Png(300, 300, PNG_COLOR_TYPE_RGB, 8, Noise(300 * 300 * 3)));
  ASSERT_GT(file.size(), 2 * (size_t{1} << 16));
  for (size_t limit : {size_t{20}, size_t{1} << 17}) {
    SCOPED_TRACE(limit);
    // FailingSource returns 0 and marks itself failed on the first read that would pass the limit.
    std::unique_ptr<ByteSource> source = std::make_unique<fixtures::FailingSource>(file, limit, "logo.png");
    try {
      std::unique_ptr<PictureRows> rows = PngFormat.OpenRows(source, "logo.png");
      ASSERT_TRUE(rows);
      std::vector<uint8_t> row(3 * 300);
      // Reads every row into a 900-byte buffer (300 pixels x 3). Reaching the end without a throw
      // is a failure.
      for (int y = 0; y < rows->Height; ++y) rows->ReadRow(row.data());
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.ClassName()) + ": " + e.Message(),
                "EFOpenError: Cannot open file \"logo.png\". Input/output error.");
    }
  }

  // 2^31 - 1 columns of 16-bit RGBA: a row alone takes 16 GiB in libpng.
  PngLayout wide = Png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, Bytes(8, 0));
  // WithSize rewrites the IHDR and its CRC, so only the width is odd. The rows object opens and
  // reports the width, and the refusal comes on the first row.
  const Bytes wideFile = WithSize(EncodePng(wide), 0x7FFFFFFF, 1);
  std::unique_ptr<ByteSource> source = std::make_unique<MemorySource>(wideFile);
  std::unique_ptr<PictureRows> rows = PngFormat.OpenRows(source, "logo.png");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Width, 0x7FFFFFFF);
  try {
    // A null buffer: the budget must be refused before anything is written into the row.
    rows->ReadRow(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.ClassName()) + ": " + e.Message(),
              "EOutOfMemory: Cannot load PNG image: decoding it needs more than the 1024 MiB of working "
              "memory a picture may use");
  }
}

// The writer of PNG copies: chunk layout and CRCs, Sub filtering, one level-8 zlib stream, tRNS.

using namespace test;

// One chunk's type and data, without its length and CRC.
struct Chunk {
  std::string Type;
  std::vector<uint8_t> Data;
};

// The chunks after the signature, each checked against its CRC.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& file) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(std::memcmp(file.data(), kSignature, 8), 0);
  std::vector<Chunk> chunks;
  for (size_t at = 8; at < file.size();) {
    // Each chunk is parsed as length, type, data, then a CRC over type and data. A wrong CRC is
    // reported, but parsing goes on.
    const uint32_t length = U32BE(file, at);
    Chunk chunk{std::string(file.begin() + static_cast<ptrdiff_t>(at + 4), file.begin() + static_cast<ptrdiff_t>(at + 8)),
                std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(at + 8),
                                     file.begin() + static_cast<ptrdiff_t>(at + 8 + length))};
    const uLong crc = crc32(0, file.data() + at + 4, 4 + length);
    EXPECT_EQ(U32BE(file, at + 8 + length), crc) << chunk.Type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

std::vector<std::string> Types(const std::vector<Chunk>& chunks) {
  std::vector<std::string> types;
  for (const Chunk& c : chunks) types.push_back(c.Type);
  return types;
}

// Decodes with libpng as 8-bit RGB; the tRNS colour, if any, goes to *key.
TBitmap DecodeWithLibpng(const std::vector<uint8_t>& file, png_color_16* key = nullptr) {
  // The simplified libpng API decodes the whole file into the bitmap's rows as BGR, using the
  // bitmap's own stride.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
  image.format = PNG_FORMAT_BGR;
  TBitmap bitmap;
  bitmap.SetSize(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, bitmap.ScanLine(0), static_cast<png_int_32>(bitmap.Stride()), nullptr))
      << image.message;
  if (key) {
    // For the key, a second pass with the low-level API reads from memory only as far as the info.
    // This is enough for png_get_tRNS.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Source {
      const std::vector<uint8_t>* File;
      size_t At;
    } source{&file, 0};
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
      auto* s = static_cast<Source*>(png_get_io_ptr(p));
      std::memcpy(out, s->File->data() + s->At, n);
      s->At += n;
    });
    png_read_info(png, info);
    png_bytep alpha;
    int count;
    png_color_16p color = nullptr;
    EXPECT_TRUE(png_get_tRNS(png, info, &alpha, &count, &color));
    // *key is left as it was when the tRNS chunk names no colour.
    if (color) *key = *color;
    png_destroy_read_struct(&png, &info, nullptr);
  }
  return bitmap;
}

TEST(PngWriter, ChunksHeaderAndExactPixels) {
  TBitmap bitmap = GradientBitmap(37, 11);
  std::vector<uint8_t> file = BitmapToPng(bitmap, 8);
  std::vector<Chunk> chunks = Chunks(file);
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // IHDR data: width 37, height 11, depth 8, colour type 2 (RGB), then compression, filter and
  // interlace all 0.
  EXPECT_EQ(chunks[0].Data, (std::vector<uint8_t>{0, 0, 0, 37, 0, 0, 0, 11, 8, 2, 0, 0, 0}));
  EXPECT_TRUE(chunks.back().Data.empty());

  TBitmap decoded = DecodeWithLibpng(file);
  ASSERT_EQ(decoded.Width(), 37);
  ASSERT_EQ(decoded.Height(), 11);
  EXPECT_EQ(std::memcmp(decoded.ScanLine(0), bitmap.ScanLine(0), bitmap.ByteSize()), 0);
}

// 150 rows of 1 filter byte and 480 sample bytes make 72150 raw bytes of noise. Stored, they
// overflow one 65535-byte IDAT.
TEST(PngWriter, OneLevel8StreamOfSubFilteredRowsInIdatChunksUpTo65535Bytes) {
  TBitmap bitmap = NoiseBitmap(160, 150);  // about 72 KB that does not compress
  std::vector<uint8_t> file = BitmapToPng(bitmap, 8);
  std::vector<Chunk> chunks = Chunks(file);
  std::vector<uint8_t> stream;
  size_t idats = 0;
  for (const Chunk& c : chunks) {
    if (c.Type != "IDAT") continue;
    ++idats;
    EXPECT_LE(c.Data.size(), 65535u);
    stream.insert(stream.end(), c.Data.begin(), c.Data.end());
  }
  EXPECT_GE(idats, 2u);
  EXPECT_EQ(chunks[1].Data.size(), 65535u);  // cut at the limit, not before

  std::vector<uint8_t> rows(150 * (1 + 160 * 3));
  uLongf rowsSize = static_cast<uLongf>(rows.size());
  ASSERT_EQ(uncompress(rows.data(), &rowsSize, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  ASSERT_EQ(rowsSize, rows.size());
  // Every row must start with filter type 1 (Sub).
  for (size_t y = 0; y < 150; ++y) EXPECT_EQ(rows[y * (1 + 160 * 3)], 1) << "filter of row " << y;

  // zlib is deterministic: the same rows compressed at level 8 give the very same stream.
  std::vector<uint8_t> again(compressBound(static_cast<uLong>(rows.size())));
  uLongf againSize = static_cast<uLongf>(again.size());
  // Matching compress2 at level 8 also requires the writer to use compress2's other zlib settings.
  ASSERT_EQ(compress2(again.data(), &againSize, rows.data(), static_cast<uLong>(rows.size()), 8), Z_OK);
  again.resize(againSize);
  EXPECT_EQ(stream, again);
}

TEST(PngWriter, TransparentBitmapGetsTrnsWithItsColour) {
  TBitmap bitmap = GradientBitmap(6, 4);
  // The tRNS chunk holds three 16-bit big-endian samples, so 0x12, 0x34, 0x56 appear as 0, 0x12,
  // 0, 0x34, 0, 0x56.
  bitmap.SetPixel(0, 3, RGBToColor(0x12, 0x34, 0x56));  // bottom-left: the automatic colour
  bitmap.Transparent = true;
  std::vector<Chunk> chunks = Chunks(BitmapToPng(bitmap, 8));
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "tRNS", "IDAT", "IEND"}));
  EXPECT_EQ(chunks[1].Data, (std::vector<uint8_t>{0, 0x12, 0, 0x34, 0, 0x56}));

  // With a fixed colour set, tRNS carries it instead of the bottom-left pixel.
  bitmap.SetTransparentColor(RGBToColor(200, 100, 50));  // a fixed colour
  std::vector<uint8_t> file = BitmapToPng(bitmap, 8);
  png_color_16 key{};
  DecodeWithLibpng(file, &key);
  EXPECT_EQ(key.red, 200);
  EXPECT_EQ(key.green, 100);
  EXPECT_EQ(key.blue, 50);
}

TEST(PngWriter, OnePixelHighAndEmpty) {
  TBitmap line = GradientBitmap(9, 1);
  TBitmap decoded = DecodeWithLibpng(BitmapToPng(line, 8));
  EXPECT_EQ(std::memcmp(decoded.ScanLine(0), line.ScanLine(0), line.ByteSize()), 0);
  // An empty bitmap gives no bytes at all, since PNG's IHDR does not allow a zero width or height.
  EXPECT_TRUE(BitmapToPng(TBitmap(), 8).empty());
}

}  // namespace
}  // namespace pictrim
