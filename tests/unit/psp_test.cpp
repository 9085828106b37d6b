// The Paint Shop Pro (PSP) reader: the block structure, the composite image, merged layers and
// the three kinds of channel compression.
#include "psp.h"

#include <zlib.h>

#include "reader_test_support.h"

namespace pictrim {
namespace {

// Compression codes written into the image attributes and each channel; Compress treats every code
// other than kNone and kRLE as zlib data, so the unsupported code 3 in the damaged-file test is
// only ever written into the attributes.
enum { kNone = 0, kRLE = 1, kLZ77 = 2 };

// One kind of file: major version 3 (block headers with an initial length, fixed-size fields) or
// later (fields in chunks that start with their size).
struct Psp {
  // Versions up to 3 take the older layout in Chunk, Block and Layer; any larger value takes the
  // chunked one.
  int major;

  Bytes Header() const {
    Bytes b;
    // The signature is zero-padded to 32 bytes and followed by the major and a zero minor version,
    // so every header is 36 bytes.
    b.Text("Paint Shop Pro Image File\n\x1a").PadTo(32).U16LE(major).U16LE(0);
    return b;
  }
  // A chunk of fields (files after version 3) or the fields alone.
  Bytes Chunk(const Bytes& fields) const {
    // Fields are written bare here, with no size in front.
    if (major <= 3) return fields;
    Bytes b;
    // The size counts its own four bytes: 10 bytes of fields give a chunk of length 14.
    b.U32LE(static_cast<uint32_t>(4 + fields.Size())).Append(fields.data);
    return b;
  }
  Bytes Block(int id, const Bytes& own, const Bytes& subBlocks = {}) const {
    Bytes b;
    // Each block starts with its marker, a zero byte and the 16-bit block id.
    b.Text("~BK").U8(0).U16LE(id);
    // Only version 3 writes the length of the block's own data before the total.
    if (major <= 3) b.U32LE(static_cast<uint32_t>(own.Size()));
    // The total covers own data and sub-blocks but not this header: 20 bytes of own data and 31 of
    // sub-blocks give 51.
    b.U32LE(static_cast<uint32_t>(own.Size() + subBlocks.Size()));
    return b.Append(own.data).Append(subBlocks.data);
  }
  Bytes ImageAttributes(int width, int height, int compression, int bitDepth, bool gray = false) const {
    Bytes f;
    f.U32LE(width).U32LE(height).Fill(8).U8(0).U16LE(compression).U16LE(bitDepth).U16LE(1);
    // The colour count is 2 to the bit depth below 24 bits (8 bits give 256) and 0 from 24 up; the
    // gray flag follows it.
    f.U32LE(bitDepth >= 24 ? 0 : 1u << bitDepth).U8(gray).U32LE(0).U32LE(0).U16LE(1);
    // Only the chunked layout carries these four extra bytes.
    if (major > 3) f.U32LE(0);
    return Block(0, Chunk(f));
  }
  Bytes Palette(const TPalette& colours) const {
    Bytes f;
    f.U32LE(static_cast<uint32_t>(colours.size()));
    Bytes entries;
    // Entries go blue, green, red, then a zero byte, and are appended after the chunk, so the
    // chunk's size covers only the count.
    for (const TPaletteEntry& e : colours) entries.U8(e.Blue).U8(e.Green).U8(e.Red).U8(0);
    return Block(2, Chunk(f).Append(entries.data));
  }
  // A channel of the given bitmap and channel type; `rows` are already padded.
  Bytes Channel(int bitmapType, int channelType, int compression, const std::vector<uint8_t>& raw) const {
    std::vector<uint8_t> packed = Compress(compression, raw);
    Bytes f;
    // The compressed size comes first and the raw size second; the huge-layer test depends on the
    // raw size being the real 100 bytes.
    f.U32LE(static_cast<uint32_t>(packed.size())).U32LE(static_cast<uint32_t>(raw.size()));
    // In these tests bitmap type 0 is a layer's pixels, 1 its mask and 8 the composite; channel
    // type 0 holds indices or gray, and 1 to 3 hold red, green and blue.
    f.U16LE(bitmapType).U16LE(channelType);
    // The packed bytes go in as the sub-block part, so version 3 counts them in the total but not
    // in the own length.
    return Block(5, Chunk(f), Bytes().Append(packed));
  }
  // A raster layer: its rectangle on the canvas, opacity, visibility, then its channel blocks.
  Bytes Layer(int left, int top, int width, int height, int opacity, bool visible,
              const Bytes& channels, int type = -1) const {
    Bytes f;
    if (major <= 3) {
      // Version 3 pads the name to 256 bytes before the type byte, which defaults to 0.
      f.Text("layer").PadTo(256).U8(type < 0 ? 0 : type);
    } else {
      // Later versions write the name's 16-bit length (5 for "layer") before it, and the type
      // defaults to 1.
      f.U16LE(5).Text("layer").U8(type < 0 ? 1 : type);
    }
    // Right and bottom are exclusive: a layer at left 1 and width 2 gets right 3.
    f.U32LE(left).U32LE(top).U32LE(left + width).U32LE(top + height);  // rectangle
    f.U32LE(0).U32LE(0).U32LE(width).U32LE(height);                    // saved rectangle
    // The opacity byte ranges from 0 to 255, and the visibility byte is the third of these five.
    f.U8(opacity).U8(0).U8(visible ? 1 : 0).U8(0).U8(0);
    f.Fill(32).U8(0).U8(0).U8(0).U16LE(0).Fill(40);
    Bytes own = Chunk(f);
    // The same pair of values is written as its own chunk in later versions and bare in version 3.
    if (major > 3) own.Append(Chunk(Bytes().U16LE(1).U16LE(3)).data);
    else own.U16LE(1).U16LE(3);
    // Block 4 holds the layer's fields, with its channel blocks as sub-blocks.
    return Block(4, own, channels);
  }
  Bytes Composite(int width, int height, int bitDepth, int compression, const Bytes& contents) const {
    Bytes attributes;
    attributes.U32LE(width).U32LE(height).U16LE(bitDepth).U16LE(compression).U16LE(1);
    attributes.U32LE(0).U16LE(0);
    // Block 17 holds the composite's attributes, and block 9 holds its channels as sub-blocks;
    // block 16 wraps both behind a count of 1.
    Bytes subs = Block(17, Chunk(attributes));
    subs.Append(Block(9, Chunk(Bytes().U16LE(1).U16LE(3)), contents).data);
    return Block(16, Chunk(Bytes().U32LE(1)), subs);
  }

  static std::vector<uint8_t> Compress(int compression, const std::vector<uint8_t>& raw) {
    if (compression == kNone) return raw;
    // Only literal packets are written, with no repeat runs: 300 bytes become packets of 128, 128
    // and 44, which is 303 bytes in all.
    if (compression == kRLE) {  // literal packets of up to 128 bytes
      std::vector<uint8_t> out;
      for (size_t i = 0; i < raw.size(); i += 128) {
        size_t n = std::min<size_t>(128, raw.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i),
                   raw.begin() + static_cast<std::ptrdiff_t>(i + n));
      }
      return out;
    }
    // The buffer starts at zlib's bound and is cut to the size compress reports.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    out.resize(size);
    return out;
  }
};

// Rows of one byte per pixel, padded to four bytes.
std::vector<uint8_t> Rows(int width, const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& row : rows) {
    out.insert(out.end(), row.begin(), row.end());
    // Every row gets (4 - width % 4) % 4 zero bytes: width 3 gets 1, width 2 gets 2 and width 4
    // gets none. Each row must already hold width bytes.
    out.resize(out.size() + (4 - width % 4) % 4);
  }
  return out;
}

// The red, green and blue channels of a layer or composite of one colour.
Bytes Solid(const Psp& psp, int bitmapType, int compression, int width, int height, TColor c) {
  Bytes b;
  uint8_t rgb[3] = {RedOf(c), GreenOf(c), BlueOf(c)};
  // Channel types 1, 2 and 3 take the red, green and blue bytes in turn.
  for (int channel = 1; channel <= 3; ++channel) {
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(width, rgb[channel - 1]));
    b.Append(psp.Channel(bitmapType, channel, compression, Rows(width, rows)).data);
  }
  return b;
}

// The composite's colours must come out even though a solid black layer follows it, for each of
// the three compressions.
TEST(PSPReader, CompositeImageWinsOverTheLayers) {
  for (int compression : {kNone, kRLE, kLZ77}) {
    Psp psp{6};
    Bytes b = psp.Header();
    b.Append(psp.ImageAttributes(3, 2, compression, 24).data);
    // Composite: red, green and blue rows of 3 (padded to 4), the second row all white.
    Bytes channels;
    std::vector<std::vector<uint8_t>> planes[3] = {{{255, 0, 0}, {255, 255, 255}},
                                                   {{0, 255, 0}, {255, 255, 255}},
                                                   {{0, 0, 255}, {255, 255, 255}}};
    for (int c = 0; c < 3; ++c)
      channels.Append(psp.Channel(8, c + 1, compression, Rows(3, planes[c])).data);
    b.Append(psp.Composite(3, 2, 24, compression, channels).data);
    // Block 3 holds the layers as sub-blocks, here with no data of its own.
    b.Append(psp.Block(3, {}, psp.Layer(0, 0, 3, 2, 255, true, Solid(psp, 0, compression, 3, 2, kBlack))).data);
    TGraphic picture = PspFormat.Read(b.data, "x.psp");
    ExpectPixels(picture.Image, 3, 2, {kRed, kGreen, kBlue, kWhite, kWhite, kWhite},
                 "compression " + std::to_string(compression));
    // A composite with only red, green and blue channels gives a picture without transparency.
    EXPECT_FALSE(picture.Transparent);
  }
}

// Both layouts must give the same merge.
TEST(PSPReader, LayersMergedInOrderWithTransparencyAndOpacity) {
  for (int major : {3, 6}) {
    Psp psp{major};
    Bytes b = psp.Header();
    b.Append(psp.ImageAttributes(3, 1, kRLE, 24).data);
    Bytes layers;
    layers.Append(psp.Layer(0, 0, 3, 1, 255, true, Solid(psp, 0, kRLE, 3, 1, kRed)).data);
    // Blue over the last two pixels at half opacity; its mask hides the middle one.
    Bytes blue = Solid(psp, 0, kRLE, 2, 1, kBlue);
    // The mask is a bitmap-type-1 channel: 0 hides the blue layer's first pixel (canvas x = 1) and
    // 255 keeps its second (x = 2).
    blue.Append(psp.Channel(1, 0, kRLE, Rows(2, {{0, 255}})).data);
    layers.Append(psp.Layer(1, 0, 2, 1, 128, true, blue).data);
    // A hidden layer draws nothing.
    layers.Append(psp.Layer(0, 0, 3, 1, 255, false, Solid(psp, 0, kRLE, 3, 1, kGreen)).data);
    b.Append(psp.Block(3, {}, layers).data);
    // At x = 2, blue at opacity 128 over red gives red 255 * 127 / 255 = 127 and blue 128. The
    // hidden green layer leaves all three pixels as they were.
    ExpectPixels(PspFormat.Read(b.data, "x.psp").Image, 3, 1,
                 {kRed, kRed, RGBToColor(127, 0, 128)}, "major " + std::to_string(major));
  }
}

TEST(PSPReader, LayersPartlyOutsideTheCanvasAreClipped) {
  Psp psp{5};
  Bytes b = psp.Header();
  b.Append(psp.ImageAttributes(2, 2, kNone, 24).data);
  // The layer's second column lands on canvas x = 0 in row 1; its first column and its second row
  // fall outside. Canvas that no layer covers stays white.
  Bytes layers = psp.Layer(-1, 1, 2, 2, 255, true, Solid(psp, 0, kNone, 2, 2, kGreen));
  b.Append(psp.Block(3, {}, layers).data);
  ExpectPixels(PspFormat.Read(b.data, "x.psp").Image, 2, 2, {kWhite, kWhite, kGreen, kWhite});
}

TEST(PSPReader, PalettedPicturesOfOneFourAndEightBits) {
  TPalette colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  struct Case {
    int bits;
    std::vector<uint8_t> row;  // the packed indices 0, 1, 2, 3 (1 bit: 0, 1, 0, 1)
  } cases[] = {{8, {0, 1, 2, 3}}, {4, {0x01, 0x23, 0, 0}}, {1, {0b01010000, 0, 0, 0}}};
  for (const Case& c : cases) {
    Psp psp{5};
    Bytes b = psp.Header();
    b.Append(psp.ImageAttributes(4, 1, kLZ77, c.bits).data);
    b.Append(psp.Palette(colours).data);
    b.Append(psp.Block(3, {}, psp.Layer(0, 0, 4, 1, 255, true, psp.Channel(0, 0, kLZ77, c.row))).data);
    TGraphic picture = PspFormat.Read(b.data, "x.psp");
    std::vector<TColor> expected = c.bits == 1 ? std::vector<TColor>{kRed, kGreen, kRed, kGreen}
                                               : std::vector<TColor>{kRed, kGreen, kBlue, kWhite};
    ExpectPixels(picture.Image, 4, 1, expected, std::to_string(c.bits) + " bits");
    // The palette read from block 2 must be kept unchanged, in the same order.
    EXPECT_EQ(picture.Image.Palette, colours);
  }
}

TEST(PSPReader, GrayWithoutPalette) {
  Psp psp{5};
  Bytes b = psp.Header();
  b.Append(psp.ImageAttributes(2, 1, kNone, 8, true).data);
  // Eight gray bits with the gray flag and no palette give pixels whose three components all equal
  // the byte, after the two padding bytes are skipped.
  b.Append(psp.Block(3, {}, psp.Layer(0, 0, 2, 1, 255, true, psp.Channel(0, 0, kNone, {9, 200, 0, 0}))).data);
  ExpectPixels(PspFormat.Read(b.data, "x.psp").Image, 2, 1,
               {RGBToColor(9, 9, 9), RGBToColor(200, 200, 200)});
}

TEST(PSPReader, DamagedFilesFailWithClearErrors) {
  Psp psp{6};
  Bytes b = psp.Header();
  b.Append(psp.ImageAttributes(2, 1, kRLE, 24).data);
  b.Append(psp.Block(3, {}, psp.Layer(0, 0, 2, 1, 255, true, Solid(psp, 0, kRLE, 2, 1, kRed))).data);
  // Every shorter prefix of this valid file must fail with EInvalidGraphic.
  ExpectEveryTruncationInvalid(PspFormat, b.data);

  Bytes notPsp = b;
  // Changing the first byte breaks the signature.
  notPsp.Put(0, {'p'});
  ExpectInvalid(PspFormat, notPsp.data, "Cannot load Paint Shop Pro image: the file is not a Paint Shop Pro picture");
  Bytes jpeg = psp.Header();
  jpeg.Append(psp.ImageAttributes(1, 1, 3, 24).data);
  ExpectInvalid(PspFormat, jpeg.data, "compression 3 is not supported");
  Bytes deep = psp.Header();
  deep.Append(psp.ImageAttributes(1, 1, 0, 48).data);
  ExpectInvalid(PspFormat, deep.data, "48 bits per pixel are not supported");
  // A channel that holds fewer bytes than its rows need.
  Bytes shortChannel = psp.Header();
  shortChannel.Append(psp.ImageAttributes(2, 2, kNone, 8, true).data);
  // Two rows of a 2-pixel gray layer need 2 * 4 = 8 padded bytes, but the channel holds only 3.
  shortChannel.Append(psp.Block(3, {}, psp.Layer(0, 0, 2, 2, 255, true, psp.Channel(0, 0, kNone, {1, 2, 3}))).data);
  ExpectInvalid(PspFormat, shortChannel.data, "a channel's data is incomplete");
  // Channels of no colour that is drawn are not decoded, whatever they hold.
  Bytes unknown = psp.Header();
  unknown.Append(psp.ImageAttributes(2, 1, kNone, 24).data);
  Bytes channels = Solid(psp, 0, kNone, 2, 1, kRed);
  // A channel of type 9 holding a single byte must be skipped without affecting the red layer.
  channels.Append(psp.Channel(0, 9, kNone, {1}).data);
  unknown.Append(psp.Block(3, {}, psp.Layer(0, 0, 2, 1, 255, true, channels)).data);
  ExpectPixels(PspFormat.Read(unknown.data, "x.psp").Image, 2, 1, {kRed, kRed}, "unknown channel");
  // A layer of 16384 x 16384 pixels whose channel holds a few bytes: refused before decoding.
  for (int compression : {kRLE, kLZ77}) {
    Bytes huge = psp.Header();
    huge.Append(psp.ImageAttributes(1, 1, compression, 8, true).data);
    huge.Append(psp.Block(3, {}, psp.Layer(0, 0, 16384, 16384, 255, true,
                                           psp.Channel(0, 0, compression, std::vector<uint8_t>(100, 7)))).data);
    ExpectInvalid(PspFormat, huge.data, "a channel's data is incomplete");
  }
  Bytes damaged = b;
  // Each channel block here is 10 header bytes, a 16-byte chunk and 5 RLE bytes, so 31 bytes; 30
  // from the end is the second byte of the last block's marker.
  damaged.Put(b.Size() - 30, {'x'});
  ExpectInvalid(PspFormat, damaged.data, "a block header is damaged");
}

}  // namespace
}  // namespace pictrim
