// The GIF reader over files written by giflib, and the writer of GIF copies.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>

#include "gif.h"
#include "octree.h"
#include "picture_fixtures.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::GifFrame;
using fixtures::GifLayout;

const TColor kRed = RGBToColor(255, 0, 0), kGreen = RGBToColor(0, 255, 0), kBlue = RGBToColor(0, 0, 255);
const std::vector<uint8_t> kColors = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};  // red green blue black

GifLayout OneImage(int width, int height, Bytes indices) {
  GifLayout layout;
  layout.width = width, layout.height = height, layout.globalColors = kColors;
  GifFrame frame;
  frame.width = width, frame.height = height, frame.indices = std::move(indices);
  layout.frames.push_back(frame);
  return layout;
}

TEST(GifReader, FirstImageWithItsPalette) {
  GifLayout layout = OneImage(3, 2, {0, 1, 2, 3, 2, 1});
  GifFrame second = layout.frames[0];
  second.indices.assign(6, 3);
  layout.frames.push_back(second);  // an animation: only the first image counts
  TBitmap bitmap = fixtures::LoadAs(EncodeGif(layout), "anim.gif");
  ASSERT_EQ(bitmap.Width(), 3);
  ASSERT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Pixel(0, 0), kRed);
  EXPECT_EQ(bitmap.Pixel(1, 0), kGreen);
  EXPECT_EQ(bitmap.Pixel(2, 0), kBlue);
  EXPECT_EQ(bitmap.Pixel(0, 1), clBlack);
  EXPECT_FALSE(bitmap.Transparent);
  ASSERT_EQ(bitmap.Palette.size(), 4u);
  EXPECT_EQ(bitmap.Palette[2], (TPaletteEntry{0, 0, 255}));
}

TEST(GifReader, TransparentIndexLocalTableInterlaceAndPlacement) {
  // A 4 x 3 screen with a 2 x 2 image at (1, 1) that has its own colours and a transparent index.
  GifLayout placed = OneImage(4, 3, {0, 1, 1, 0});
  GifFrame& frame = placed.frames[0];
  frame.left = 1, frame.top = 1, frame.width = 2, frame.height = 2;
  frame.localColors = {0, 0, 255, 9, 9, 9};
  frame.transparentIndex = 1;
  TBitmap bitmap = fixtures::LoadAs(EncodeGif(placed), "anim.gif");
  ASSERT_EQ(bitmap.Width(), 4);
  ASSERT_EQ(bitmap.Height(), 3);
  EXPECT_EQ(bitmap.Pixel(0, 0), clWhite);  // outside the image
  EXPECT_EQ(bitmap.Pixel(1, 1), kBlue);
  EXPECT_EQ(bitmap.Pixel(2, 1), clWhite);  // transparent
  EXPECT_EQ(bitmap.Pixel(2, 2), kBlue);
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
  ASSERT_EQ(bitmap.Palette.size(), 2u);  // the local table
  EXPECT_EQ(bitmap.Palette[1], (TPaletteEntry{9, 9, 9}));

  // An image reaching beyond a too small screen grows the picture.
  GifLayout beyond = OneImage(1, 1, {2, 2, 2, 2});
  beyond.frames[0].width = beyond.frames[0].height = 2;
  beyond.frames[0].left = 1;
  bitmap = fixtures::LoadAs(EncodeGif(beyond), "anim.gif");
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Pixel(2, 1), kBlue);

  Bytes rows;
  for (int y = 0; y < 19; ++y) rows.insert(rows.end(), {uint8_t(y % 4), uint8_t((y + 1) % 4)});
  GifLayout interlaced = OneImage(2, 19, rows);
  interlaced.frames[0].interlaced = true;
  bitmap = fixtures::LoadAs(EncodeGif(interlaced), "anim.gif");
  const TColor byIndex[] = {kRed, kGreen, kBlue, clBlack};
  for (int32_t y = 0; y < 19; ++y) {
    EXPECT_EQ(bitmap.Pixel(0, y), byIndex[y % 4]) << "row " << y;
    EXPECT_EQ(bitmap.Pixel(1, y), byIndex[(y + 1) % 4]) << "row " << y;
  }
}

TEST(GifReader, DamagedFilesRaiseInvalidGraphic) {
  Bytes good = EncodeGif(OneImage(40, 40, Bytes(1600, 1)));
  // giflib writes no image without colours: take its global table out by hand.
  Bytes noColors = EncodeGif(OneImage(2, 1, {0, 1}));
  ASSERT_EQ(noColors[10] & 0x87, 0x81);  // a global table of 4 entries
  noColors[10] &= 0x7F;
  noColors.erase(noColors.begin() + 13, noColors.begin() + 13 + 12);
  GifLayout noImage = OneImage(2, 1, {0, 1});
  noImage.frames.clear();
  Bytes huge = good;
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;  // a 65535 x 65535 screen
  // Header, screen descriptor and 4-entry table take 25 bytes; the image descriptor 10 more, then
  // the LZW minimum code size.
  Bytes codeSize11 = good;
  ASSERT_EQ(codeSize11[25], ',');
  codeSize11[35] = 11;
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Data is not in GIF format"},
      {"empty", Bytes{}, "the file is truncated"},
      {"cut in the pixels", Bytes(good.begin(), good.end() - 10), "the file is truncated"},
      {"no colour table", noColors, "the file has no colour table"},
      {"no image", EncodeGif(noImage), "the file holds no image"},
      {"too large", huge, "65535 x 65535 pixels is larger than the 268435456 pixels a picture may have"},
      {"LZW code size 11", codeSize11, "an LZW minimum code size of 11 is not supported (at most 8 is)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixtures::LoadErrorOf(c.file, "anim.gif"), std::string("EInvalidGraphic: Cannot load GIF image: ") + c.error)
        << c.name;
    EXPECT_EQ(fixtures::StreamedOutcome(c.file, "anim.gif").error, fixtures::LoadErrorOf(c.file, "anim.gif"))
        << c.name << ": rows streamed alike";
  }
}

TEST(GifReader, InterlacedLinesBeyondTheWorkingMemoryAreRefusedWhenOpened) {
  // An interlaced image keeps its lines until the last pass: 65535 x 65535 of them would take
  // 4 GiB. The rows refuse it as they are opened, before any line is decoded, as a picture that
  // needs too much memory; the whole picture is refused by its size.
  GifLayout layout = OneImage(40, 40, Bytes(1600, 1));
  layout.frames[0].interlaced = true;
  Bytes file = EncodeGif(layout);
  ASSERT_EQ(file[25], ',');
  for (size_t at : {6, 7, 8, 9, 30, 31, 32, 33}) file[at] = 0xFF;  // screen and image of 65535 x 65535
  EXPECT_EQ(fixtures::StreamedOutcome(file, "anim.gif").error,
            "EOutOfMemory: Cannot load GIF image: decoding it needs more than the 1024 MiB of working memory a "
            "picture may use");
  EXPECT_EQ(fixtures::LoadErrorOf(file, "anim.gif"),
            "EInvalidGraphic: Cannot load GIF image: 65535 x 65535 pixels is larger than the 268435456 pixels a "
            "picture may have");
}

// Lines of a few hundred pixels, wider than the groups of pixels the reader converts at a time and
// not a multiple of them, each pixel the colour of its own index among 256 distinct ones.
TEST(GifReader, EveryPixelOfAWideLineHasItsIndexsColour) {
  constexpr int kWidth = 259, kHeight = 3, kLeft = 3, kTransparent = 5;
  Bytes indices;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) indices.push_back(uint8_t(x * 37 + y * 11));
  GifLayout layout = OneImage(kWidth + kLeft + 2, kHeight, indices);
  layout.globalColors.clear();
  auto colorOf = [](int i) { return std::array<uint8_t, 3>{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)}; };
  for (int i = 0; i < 256; ++i)
    for (uint8_t channel : colorOf(i)) layout.globalColors.push_back(channel);
  layout.frames[0].left = kLeft, layout.frames[0].width = kWidth;
  layout.frames[0].transparentIndex = kTransparent;
  const TBitmap bitmap = fixtures::LoadAs(EncodeGif(layout), "wide.gif");
  ASSERT_EQ(bitmap.Width(), kWidth + kLeft + 2);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      const int index = x < kLeft || x >= kLeft + kWidth ? -1 : indices[size_t(y) * kWidth + size_t(x - kLeft)];
      const auto [red, green, blue] = colorOf(index);
      const TColor expected = index < 0 || index == kTransparent ? clWhite : RGBToColor(red, green, blue);
      ASSERT_EQ(bitmap.Pixel(x, y), expected) << "pixel " << x << ", " << y << " of index " << index;
    }
  }
}

// A file cut anywhere before the end of its pixel data is refused; one that lacks only the block
// terminator and trailer after it loads whole.
TEST(GifReader, ATruncatedPictureIsRefusedUnlessOnlyItsEndIsMissing) {
  Bytes noise(64 * 48);
  uint32_t state = 7;
  for (uint8_t& index : noise) index = uint8_t((state = state * 1103515245 + 12345) >> 20) % 4;
  GifLayout interlaced = OneImage(64, 48, noise);
  interlaced.frames[0].interlaced = true;
  for (const GifLayout& layout : {OneImage(64, 48, noise), interlaced}) {
    SCOPED_TRACE(layout.frames[0].interlaced ? "interlaced" : "plain");
    const Bytes file = EncodeGif(layout);
    ASSERT_EQ(file[file.size() - 2], 0);    // the block terminator
    ASSERT_EQ(file[file.size() - 1], ';');  // the trailer
    ASSERT_GT(file.size(), 35u + 2 * 256) << "several data sub-blocks";
    const TBitmap whole = fixtures::LoadAs(file, "anim.gif");
    for (size_t size = 0; size < file.size(); ++size) {
      SCOPED_TRACE(testing::Message() << "cut to " << size << " of " << file.size() << " bytes");
      const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
      if (size >= file.size() - 2) {
        const TBitmap bitmap = fixtures::LoadAs(cut, "anim.gif");
        for (int32_t y = 0; y < whole.Height(); ++y)
          ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), whole.ScanLine(y), whole.Stride()), 0) << "row " << y;
      } else {
        ASSERT_EQ(fixtures::LoadErrorOf(cut, "anim.gif"), "EInvalidGraphic: Cannot load GIF image: the file is truncated");
      }
    }
  }
}

// Rows stream line by line as the file is read (an interlaced image is decoded whole with its first
// row): the picture and every error are those of the whole reader, and the first row of a plain
// image takes a buffer of the file, not the file.
TEST(GifReader, StreamedRowsAreTheWholePicture) {
  Bytes noise(1000 * 600);
  uint32_t state = 11;
  for (uint8_t& index : noise) index = uint8_t((state = state * 1103515245 + 12345) >> 16);
  GifLayout plain = OneImage(1000, 600, noise);
  plain.globalColors.resize(3 * 256);
  for (size_t i = 0; i < plain.globalColors.size(); ++i) plain.globalColors[i] = uint8_t(i * 7);
  GifLayout interlaced = plain;
  interlaced.frames[0].interlaced = true;
  GifLayout placed = plain;  // an image inside a larger screen, with a transparent index
  placed.width = 1010, placed.height = 620;
  placed.frames[0].left = 3, placed.frames[0].top = 17, placed.frames[0].transparentIndex = 5;
  for (const GifLayout& layout : {plain, interlaced, placed}) {
    const Bytes file = EncodeGif(layout);
    SCOPED_TRACE(testing::Message() << (layout.frames[0].interlaced ? "interlaced" : "plain") << ", "
                                    << layout.width << " x " << layout.height);
    const fixtures::Outcome whole = fixtures::WholeOutcome(file, "anim.gif");
    ASSERT_EQ(whole.error, "");
    EXPECT_TRUE(fixtures::StreamedOutcome(file, "anim.gif") == whole);
    for (size_t size = 0; size < file.size(); size += file.size() / 23 + 1) {
      const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
      const fixtures::Outcome streamed = fixtures::StreamedOutcome(cut, "anim.gif");
      EXPECT_TRUE(streamed == fixtures::WholeOutcome(cut, "anim.gif")) << "cut to " << size << ": " << streamed.error;
    }
  }

  const Bytes file = EncodeGif(plain);
  auto counting = std::make_unique<fixtures::CountingSource>(file);
  const fixtures::CountingSource& source = *counting;
  std::unique_ptr<ByteSource> owned = std::move(counting);
  std::unique_ptr<PictureRows> rows = GifFormat.OpenRows(owned, "anim.gif");
  std::vector<uint8_t> row(3 * 1000);
  rows->ReadRow(row.data());
  EXPECT_LE(source.BytesRead, 64u << 10);
  EXPECT_GT(source.Size(), 10 * source.BytesRead);
}

// The writer of GIF copies: layout, the palette around the Windows colours, nearest entries, transparency.

using namespace test;

struct DecodedGif {
  std::string Version;
  int Width = 0, Height = 0;
  TPalette Table;               // the local colour table
  std::vector<uint8_t> Indices;
  int TransparentIndex = -2;    // -2: no Graphic Control Extension, -1: one without transparency
};

DecodedGif Decode(const std::vector<uint8_t>& file) {
  DecodedGif gif;
  gif.Version.assign(file.begin(), file.begin() + 6);
  struct Source {
    const std::vector<uint8_t>* File;
    size_t At;
  } source{&file, 0};
  int error = 0;
  GifFileType* decoder = DGifOpen(&source, [](GifFileType* g, GifByteType* out, int n) {
    auto* s = static_cast<Source*>(g->UserData);
    n = std::min<int>(n, static_cast<int>(s->File->size() - s->At));
    std::memcpy(out, s->File->data() + s->At, static_cast<size_t>(n));
    s->At += static_cast<size_t>(n);
    return n;
  }, &error);
  EXPECT_NE(decoder, nullptr);
  EXPECT_EQ(DGifSlurp(decoder), GIF_OK) << decoder->Error;
  EXPECT_EQ(decoder->ImageCount, 1);
  EXPECT_EQ(decoder->SColorMap, nullptr);  // no global colour table
  gif.Width = decoder->SWidth;
  gif.Height = decoder->SHeight;
  const SavedImage& image = decoder->SavedImages[0];
  for (int i = 0; i < image.ImageDesc.ColorMap->ColorCount; ++i) {
    const GifColorType& c = image.ImageDesc.ColorMap->Colors[i];
    gif.Table.push_back({c.Red, c.Green, c.Blue});
  }
  gif.Indices.assign(image.RasterBits, image.RasterBits + gif.Width * gif.Height);
  GraphicsControlBlock control;
  if (DGifSavedExtensionToGCB(decoder, 0, &control) == GIF_OK) gif.TransparentIndex = control.TransparentColor;
  DGifCloseFile(decoder, &error);
  return gif;
}

TEST(GifWriter, LayoutOfAn87aCopy) {
  std::vector<uint8_t> file = BitmapToGif(GradientBitmap(300, 2));
  const std::vector<uint8_t> start(file.begin(), file.begin() + 13);
  EXPECT_EQ(start, (std::vector<uint8_t>{'G', 'I', 'F', '8', '7', 'a', 44, 1, 2, 0, 0x77, 0, 0}));
  // The image descriptor follows at once: at (0, 0), 300 x 2, a local table of 256 entries.
  const std::vector<uint8_t> descriptor(file.begin() + 13, file.begin() + 23);
  EXPECT_EQ(descriptor, (std::vector<uint8_t>{0x2C, 0, 0, 0, 0, 44, 1, 2, 0, 0x87}));
  EXPECT_EQ(file[23 + 768], 8);  // LZW minimum code size
  EXPECT_EQ(file.back(), 0x3B);
  EXPECT_EQ(Decode(file).TransparentIndex, -2);
}

TEST(GifWriter, FewColoursAreKeptExactlyBetweenTheWindowsColours) {
  // 200 distinct colours, none of them a Windows colour.
  TBitmap bitmap = BitmapOf(40, 25, [](int32_t x, int32_t y) {
    int n = (y * 40 + x) % 200;
    return RGBToColor(static_cast<uint8_t>(13 + n), static_cast<uint8_t>(7 * n), static_cast<uint8_t>(50 + n / 2));
  });
  DecodedGif gif = Decode(BitmapToGif(bitmap));
  ASSERT_EQ(gif.Table.size(), 256u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(gif.Table[i], kWindowsDefaultPalette[i]) << i;
  for (int i = 246; i < 256; ++i) EXPECT_EQ(gif.Table[i], kWindowsDefaultPalette[i - 236]) << i;
  std::set<std::tuple<int, int, int>> quantised;
  for (int i = 10; i < 210; ++i) quantised.insert({gif.Table[i].Red, gif.Table[i].Green, gif.Table[i].Blue});
  EXPECT_EQ(quantised.size(), 200u);
  for (int i = 210; i < 246; ++i) EXPECT_EQ(gif.Table[i], TPaletteEntry{}) << i;

  for (int32_t y = 0; y < 25; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const TPaletteEntry& e = gif.Table[gif.Indices[static_cast<size_t>(y * 40 + x)]];
      ASSERT_EQ(RGBToColor(e.Red, e.Green, e.Blue), bitmap.Pixel(x, y)) << x << "," << y;
    }
}

TEST(GifWriter, OneColourGoesToEntry10) {
  DecodedGif gif = Decode(BitmapToGif(BitmapOf(5, 5, [](int32_t, int32_t) { return RGBToColor(10, 200, 30); })));
  EXPECT_EQ(gif.Table[10], (TPaletteEntry{10, 200, 30}));
  for (int i = 11; i < 246; ++i) EXPECT_EQ(gif.Table[i], TPaletteEntry{}) << i;
  EXPECT_EQ(gif.Indices, std::vector<uint8_t>(25, 10));
  // On a tie the first entry wins: dark red is Windows entry 1, white the quantiser's entry 10
  // before Windows entry 255.
  gif = Decode(BitmapToGif(BitmapOf(2, 2, [](int32_t, int32_t) { return RGBToColor(0x80, 0, 0); })));
  EXPECT_EQ(gif.Indices, std::vector<uint8_t>(4, 1));
  gif = Decode(BitmapToGif(BitmapOf(2, 2, [](int32_t, int32_t) { return clWhite; })));
  EXPECT_EQ(gif.Indices, std::vector<uint8_t>(4, 10));
}

TEST(GifWriter, ManyColoursMapToTheNearestEntry) {
  TBitmap bitmap = NoiseBitmap(64, 64, 7);
  DecodedGif gif = Decode(BitmapToGif(bitmap));
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      TColor c = bitmap.Pixel(x, y);
      ASSERT_EQ(gif.Indices[static_cast<size_t>(y * 64 + x)],
                NearestPaletteIndex(gif.Table.data(), gif.Table.size(), RedOf(c), GreenOf(c), BlueOf(c)));
    }
}

TEST(GifWriter, TransparentCopyHasAnOptimisedTableAndATransparentEntry) {
  const TColor red = RGBToColor(255, 0, 0), green = RGBToColor(1, 130, 2), blue = RGBToColor(3, 4, 140);
  // Green most used, then blue, then red (the bottom-left, automatic transparent colour).
  TBitmap bitmap = BitmapOf(6, 4, [=](int32_t x, int32_t y) {
    if (y == 3 && x < 2) return red;
    return x < 4 ? green : blue;
  });
  bitmap.Transparent = true;
  std::vector<uint8_t> file = BitmapToGif(bitmap);
  DecodedGif gif = Decode(file);
  EXPECT_EQ(gif.Version, "GIF89a");
  // Used entries by use, then black for the transparent colour; a power-of-two table.
  ASSERT_EQ(gif.Table.size(), 4u);
  EXPECT_EQ(gif.Table[0], (TPaletteEntry{1, 130, 2}));
  EXPECT_EQ(gif.Table[1], (TPaletteEntry{3, 4, 140}));
  EXPECT_EQ(gif.Table[2], (TPaletteEntry{255, 0, 0}));
  EXPECT_EQ(gif.Table[3], TPaletteEntry{});
  EXPECT_EQ(gif.TransparentIndex, 3);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const TColor c = bitmap.Pixel(x, y);
      EXPECT_EQ(gif.Indices[static_cast<size_t>(y * 6 + x)], c == red ? 3 : c == green ? 0 : 1) << x << "," << y;
    }

  // A fixed transparent colour that is not in the picture: nothing becomes transparent.
  bitmap.SetTransparentColor(RGBToColor(9, 9, 9));
  gif = Decode(BitmapToGif(bitmap));
  EXPECT_EQ(gif.TransparentIndex, 3);
  for (uint8_t index : gif.Indices) EXPECT_NE(index, 3);
}

TEST(GifWriter, TransparentCopyWithEveryEntryUsedHasNoTransparency) {
  // Plenty of colours all over the cube, and every Windows colour: all 256 entries end in use.
  std::mt19937 random(3);
  TBitmap bitmap = BitmapOf(100, 100, [&random](int32_t x, int32_t y) {
    if (y == 0 && x < 20) {
      const TPaletteEntry& e = kWindowsDefaultPalette[x];
      return RGBToColor(e.Red, e.Green, e.Blue);
    }
    return TColor(random() & 0xFFFFFF);
  });
  bitmap.Transparent = true;
  DecodedGif gif = Decode(BitmapToGif(bitmap));
  EXPECT_EQ(gif.Version, "GIF89a");
  EXPECT_EQ(gif.Table.size(), 256u);
  EXPECT_EQ(gif.TransparentIndex, -2);
}

TEST(GifWriter, OnePixelHighEmptyAndOversize) {
  DecodedGif gif = Decode(BitmapToGif(GradientBitmap(70, 1)));
  EXPECT_EQ(gif.Width, 70);
  EXPECT_EQ(gif.Height, 1);
  EXPECT_TRUE(BitmapToGif(TBitmap()).empty());
  TBitmap tall;
  tall.SetSize(1, 65536);
  EXPECT_THROW(BitmapToGif(tall), Exception);
}

}  // namespace
}  // namespace pictrim
