// Paint Shop Pro pictures (psp), as the maker's published file format document describes them
// for file versions 3 and later: a 32-byte signature and the version, then blocks ("~BK\0", an id
// and a length), the first of which holds the image attributes. The picture is the composite
// image when the file holds a whole one, else its raster layers drawn from the bottom one up.
#include "psp.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "bytereader.h"
#include "picture_limits.h"
#include "pixels.h"
#include "reader_support.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "Paint Shop Pro";
constexpr char kSignature[] = "Paint Shop Pro Image File\n\x1a";  // then zeros to 32 bytes
constexpr size_t kSignatureSize = 32;
constexpr int kOldestVersion = 3;
// Files of major version 3 give each block the length of its own data before its sub-blocks;
// later ones open each block with a chunk that starts with its own size.
constexpr int kLastVersionWithInitialLength = 3;
constexpr uint8_t kBlockMarker[4] = {'~', 'B', 'K', 0};
constexpr uint64_t kVersion3NameSize = 256;  // a layer's name in files of version 3

enum BlockId : uint16_t {
  kImageBlock = 0,
  kPaletteBlock = 2,
  kLayerBankBlock = 3,
  kLayerBlock = 4,
  kChannelBlock = 5,
  kCompositeImageBlock = 9,
  kCompositeBankBlock = 16,
  kCompositeAttributesBlock = 17,
};
enum Compression { kNone = 0, kRLE = 1, kLZ77 = 2 };
// What a channel's bitmap is: the layer's image, its transparency, the composite image and its
// transparency; the rest (masks, selections, thumbnails) is not drawn.
enum BitmapType { kLayerImage = 0, kLayerTransparency = 1, kComposite = 8, kCompositeTransparency = 9 };
enum ChannelType { kIndexOrGray = 0, kRed = 1, kGreen = 2, kBlue = 3 };
// The kinds of channel a layer keeps: colour (by channel type) and transparency.
enum ChannelKind { kColourChannel = 0, kAlphaChannel = 1 };
// Layer types that hold pixels: normal and floating-selection layers in version 3, raster and
// floating raster selection layers after it.
constexpr uint8_t kLastVersion3RasterLayer = 1;
constexpr uint8_t kRasterLayer = 1, kFloatingRasterLayer = 2;

bool HasInitialLength(int major) { return major <= kLastVersionWithInitialLength; }

struct PspHeader {
  int major = 0;
  int minor = 0;
};

PspHeader ReadPspHeader(ByteReader& in) {
  if (std::memcmp(in.Bytes(kSignatureSize).data(), kSignature, sizeof kSignature - 1) != 0)
    in.Fail("the file is not a Paint Shop Pro picture");
  PspHeader header;
  header.major = in.U16LE();
  header.minor = in.U16LE();
  if (header.major < kOldestVersion)
    in.Fail(FormatText("file format version %d is not supported", header.major));
  return header;
}

struct Block {
  uint16_t id = 0;
  std::span<const uint8_t> data;
  uint32_t initialLength = 0;  // files of major version 3: the block's own data before sub-blocks
};

// The next block at the reader, which then stands after it; false at the end of the data.
bool NextBlock(ByteReader& in, int major, Block& block) {
  if (in.AtEnd()) return false;
  if (std::memcmp(in.Bytes(sizeof kBlockMarker).data(), kBlockMarker, sizeof kBlockMarker) != 0)
    in.Fail("a block header is damaged");
  block.id = in.U16LE();
  block.initialLength = HasInitialLength(major) ? in.U32LE() : 0;
  block.data = in.Bytes(in.U32LE());
  return true;
}

// Where the sub-blocks of a block begin, after the chunk of fields that opens it.
void SkipChunk(ByteReader& in, int major, const Block& block) {
  if (HasInitialLength(major)) {
    in.Seek(block.initialLength);
  } else {
    size_t start = in.Position();
    in.Seek(start + uint64_t{in.U32LE()});
  }
}

struct ImageAttributes {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t compression = 0;
  uint16_t bitDepth = 0;
  bool gray = false;
};

ImageAttributes ReadImageAttributes(const Block& block, int major) {
  ByteReader in(block.data, kFormat);
  if (!HasInitialLength(major)) in.Skip(4);  // chunk size
  ImageAttributes a;
  a.width = in.I32LE();
  a.height = in.I32LE();
  in.Skip(8 + 1);  // resolution and its unit
  a.compression = in.U16LE();
  a.bitDepth = in.U16LE();
  in.Skip(2 + 4);  // planes, colours
  a.gray = in.U8() != 0;
  if (a.compression > kLZ77)
    in.Fail(FormatText("compression %d is not supported", a.compression));
  if (a.bitDepth != 1 && a.bitDepth != 4 && a.bitDepth != 8 && a.bitDepth != 24)
    in.Fail(FormatText("%d bits per pixel are not supported", a.bitDepth));
  return a;
}

TPalette ReadPalette(const Block& block, int major) {
  ByteReader in(block.data, kFormat);
  uint32_t count;
  if (HasInitialLength(major)) {
    count = in.U32LE();
  } else {
    size_t start = in.Position();
    uint32_t chunk = in.U32LE();
    count = in.U32LE();
    in.Seek(start + uint64_t{chunk});
  }
  if (count > 256) in.Fail(FormatText("a palette of %u colours is too large", count));
  TPalette palette(count);
  for (TPaletteEntry& e : palette) {  // blue, green, red, unused
    std::span<const uint8_t> q = in.Bytes(4);
    e = {q[2], q[1], q[0]};
  }
  return palette;
}

// A channel's pixels, decompressed: rows of `stride` bytes.
struct Channel {
  std::vector<uint8_t> data;
  size_t stride = 0;
};

// The most bytes that compressed data of the given size can give: a run of 127 from two bytes;
// deflate at most 1032 to 1.
uint64_t LargestExpansion(int compression, uint64_t compressedSize) {
  if (compression == kNone) return compressedSize;
  if (compression == kRLE) return compressedSize / 2 * 127 + 128;
  return compressedSize * 1032 + 1032;
}

// n > 128 repeats the next byte n - 128 times; otherwise n bytes follow as they are. Stops at
// `size` bytes or at the end of the data.
void UnpackRle(std::span<const uint8_t> packed, uint64_t size, std::vector<uint8_t>& out) {
  ByteReader rle(packed, kFormat);
  while (out.size() < size && !rle.AtEnd()) {
    uint8_t n = rle.U8();
    if (n > 128) {
      out.insert(out.end(), std::min<uint64_t>(n - 128, size - out.size()), rle.U8());
    } else {
      std::span<const uint8_t> run = rle.Bytes(n);
      out.insert(out.end(), run.begin(),
                 run.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(n, size - out.size())));
    }
  }
}

// Deflate data (a zlib stream), up to `size` bytes.
void Inflate(const ByteReader& in, std::span<const uint8_t> packed, uint64_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) in.Fail("the decompressor could not start");
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  uint8_t buffer[16384];
  while (status == Z_OK && out.size() < size) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    size_t produced = sizeof buffer - z.avail_out;
    out.insert(out.end(), buffer, buffer + std::min<uint64_t>(produced, size - out.size()));
    if (status == Z_BUF_ERROR && produced == 0) break;
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&z);
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
    in.Fail("a channel's compressed data is damaged");
}

// The channel must fill every row of the bitmap. Rows are padded to four bytes, unless the stated
// uncompressed length shows them packed. `held` counts the bytes of the layer's channels decoded
// so far, which stay in memory with this one.
Channel DecodeChannel(ByteReader& in, uint64_t width, uint64_t height, int bits, int compression,
                      uint32_t compressedLength, uint32_t uncompressedLength, uint64_t held) {
  std::span<const uint8_t> packed = in.Bytes(compressedLength);
  Channel channel;
  uint64_t packedRow = (width * bits + 7) / 8;
  channel.stride = static_cast<size_t>(uncompressedLength == packedRow * height
                                           ? packedRow
                                           : (width * bits + 31) / 32 * 4);
  uint64_t size = channel.stride * height;
  // Data too short to fill the channel is refused before anything is decoded, and so is a layer
  // whose channels would take more memory than a picture may use beside its bitmap.
  if (size > LargestExpansion(compression, packed.size())) in.Fail("a channel's data is incomplete");
  kPictureLimits.CheckWorkingBytes(held + size, kFormat);
  std::vector<uint8_t>& out = channel.data;
  out.reserve(static_cast<size_t>(size));
  if (compression == kNone) {
    if (packed.size() < size) in.Fail("a channel's data is incomplete");
    out.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  } else if (compression == kRLE) {
    UnpackRle(packed, size, out);
  } else {
    Inflate(in, packed, size, out);
  }
  if (out.size() < size) in.Fail("a channel's data is incomplete");
  return channel;
}

// A layer (or the composite image) to draw: its place on the canvas and its channels by kind and
// channel type.
struct Layer {
  int64_t left = 0, top = 0, width = 0, height = 0;
  uint8_t opacity = 255;
  std::map<std::pair<int, int>, Channel> channels;
};

struct ChannelHeader {
  uint32_t compressedLength = 0;
  uint32_t uncompressedLength = 0;
  uint16_t bitmapType = 0;
  uint16_t channelType = 0;
};

// A channel sub-block's fields; `c` then stands at the channel's data.
ChannelHeader ReadChannelHeader(const Block& sub, int major, ByteReader& c) {
  if (!HasInitialLength(major)) c.Skip(4);  // chunk size
  ChannelHeader h;
  h.compressedLength = c.U32LE();
  h.uncompressedLength = c.U32LE();
  h.bitmapType = c.U16LE();
  h.channelType = c.U16LE();
  if (HasInitialLength(major))
    c.Seek(sub.initialLength);
  else
    c.Seek(ByteReader(sub.data, kFormat).U32LE());
  return h;
}

uint64_t HeldBytes(const Layer& layer) {
  uint64_t held = 0;
  for (const auto& [key, channel] : layer.channels) held += channel.data.size();
  return held;
}

// Reads the channel sub-blocks of a block into the layer; a palette sub-block replaces the palette.
void ReadChannels(ByteReader& in, int major, const ImageAttributes& image, Layer& layer,
                  TPalette& palette) {
  Block sub;
  int bits = image.bitDepth == 24 ? 8 : image.bitDepth;
  while (NextBlock(in, major, sub)) {
    if (sub.id == kPaletteBlock) {
      palette = ReadPalette(sub, major);
      continue;
    }
    if (sub.id != kChannelBlock) continue;
    ByteReader c(sub.data, kFormat);
    const ChannelHeader h = ReadChannelHeader(sub, major, c);
    bool transparency = h.bitmapType == kLayerTransparency || h.bitmapType == kCompositeTransparency;
    if (h.bitmapType != kLayerImage && h.bitmapType != kComposite && !transparency) continue;
    if (!transparency && h.channelType > kBlue) continue;  // no colour that is drawn
    const uint64_t held = HeldBytes(layer);
    layer.channels[{transparency ? kAlphaChannel : kColourChannel, transparency ? 0 : h.channelType}] =
        DecodeChannel(c, layer.width, layer.height, transparency ? 8 : bits, image.compression,
                      h.compressedLength, h.uncompressedLength, held);
  }
}

// The channels that PaintLayer draws from.
struct LayerChannels {
  const Channel *index, *red, *green, *blue, *alpha;
};

const Channel* FindChannel(const Layer& layer, int kind, int type) {
  auto it = layer.channels.find({kind, type});
  return it == layer.channels.end() ? nullptr : &it->second;
}

// Pixel (x, y) of the layer as red, green, blue.
void LayerColour(const LayerChannels& c, int64_t x, int64_t y, bool truecolor, int bits,
                 const TPalette& palette, uint8_t rgb[3]) {
  if (truecolor) {
    rgb[0] = c.red->data[y * c.red->stride + x];
    rgb[1] = c.green->data[y * c.green->stride + x];
    rgb[2] = c.blue->data[y * c.blue->stride + x];
    return;
  }
  const uint32_t levels = (1u << bits) - 1;
  int64_t bit = x * bits;
  uint32_t v = (c.index->data[y * c.index->stride + bit / 8] >> (8 - bits - bit % 8)) & levels;
  if (v < palette.size()) {
    rgb[0] = palette[v].Red, rgb[1] = palette[v].Green, rgb[2] = palette[v].Blue;
  } else {  // gray pictures may come without a palette
    rgb[0] = rgb[1] = rgb[2] = ScaleSample(v, levels);
  }
}

// Draws the layer over the canvas with its transparency and opacity.
void PaintLayer(TBitmap& canvas, const Layer& layer, const ImageAttributes& image,
                const TPalette& palette) {
  const LayerChannels c{FindChannel(layer, kColourChannel, kIndexOrGray), FindChannel(layer, kColourChannel, kRed),
                        FindChannel(layer, kColourChannel, kGreen), FindChannel(layer, kColourChannel, kBlue),
                        FindChannel(layer, kAlphaChannel, 0)};
  bool truecolor = image.bitDepth == 24;
  if (truecolor ? !(c.red && c.green && c.blue) : !c.index) return;  // nothing drawable

  for (int64_t y = 0; y < layer.height; ++y) {
    int64_t cy = layer.top + y;
    if (cy < 0 || cy >= canvas.Height()) continue;
    uint8_t* row = canvas.ScanLine(static_cast<int32_t>(cy));
    for (int64_t x = 0; x < layer.width; ++x) {
      int64_t cx = layer.left + x;
      if (cx < 0 || cx >= canvas.Width()) continue;
      uint8_t rgb[3];
      LayerColour(c, x, y, truecolor, image.bitDepth, palette, rgb);
      uint32_t a = c.alpha ? c.alpha->data[y * c.alpha->stride + x] : 255;
      a = (a * layer.opacity + 127) / 255;
      uint8_t* p = row + 3 * cx;
      for (int i = 0; i < 3; ++i)
        p[2 - i] = static_cast<uint8_t>((rgb[i] * a + p[2 - i] * (255 - a) + 127) / 255);
    }
  }
}

struct Rect {
  int32_t left, top, right, bottom;
};

Rect ReadRect(ByteReader& in) { return {in.I32LE(), in.I32LE(), in.I32LE(), in.I32LE()}; }

// The fields of a layer block that place it.
struct LayerInfo {
  uint8_t type = 0;
  Rect rect{}, saved{};  // the layer's rectangle, and the stored bitmap's within it
  uint8_t opacity = 255;
  bool visible = false;
};

LayerInfo ReadLayerInfo(ByteReader& in, int major) {
  LayerInfo info;
  size_t start = in.Position();
  uint32_t chunk = 0;
  if (HasInitialLength(major)) {
    in.Skip(kVersion3NameSize);
  } else {
    chunk = in.U32LE();
    in.Skip(in.U16LE());  // name
  }
  info.type = in.U8();
  info.rect = ReadRect(in);
  info.saved = ReadRect(in);
  info.opacity = in.U8();
  in.Skip(1);  // blending mode
  const uint8_t flags = in.U8();
  info.visible = HasInitialLength(major) ? flags != 0 : (flags & 1) != 0;
  if (!HasInitialLength(major)) in.Seek(start + uint64_t{chunk});
  return info;
}

bool IsRasterLayer(const LayerInfo& info, int major) {
  if (HasInitialLength(major)) return info.type <= kLastVersion3RasterLayer;
  return info.type == kRasterLayer || info.type == kFloatingRasterLayer;
}

// A raster layer's place and channels; false for layers that draw nothing (vector, adjustment
// and group layers, hidden layers).
bool ReadLayer(const Block& block, int major, const ImageAttributes& image, Layer& layer,
               TPalette& palette) {
  ByteReader in(block.data, kFormat);
  const LayerInfo info = ReadLayerInfo(in, major);
  layer.opacity = info.opacity;
  if (!IsRasterLayer(info, major) || !info.visible) return false;
  // The stored bitmap is the saved rectangle, placed within the layer's rectangle.
  layer.left = int64_t{info.rect.left} + info.saved.left;
  layer.top = int64_t{info.rect.top} + info.saved.top;
  layer.width = int64_t{info.saved.right} - info.saved.left;
  layer.height = int64_t{info.saved.bottom} - info.saved.top;
  kPictureLimits.CheckWholePicture<EInvalidGraphic>(layer.width, layer.height, kFormat);
  if (layer.width == 0 || layer.height == 0) return false;
  SkipChunk(in, major, block);  // the bitmap counts
  ReadChannels(in, major, image, layer, palette);
  return true;
}

// A composite attributes block: the composite image's attributes, and whether it is the whole
// picture, not JPEG-compressed (a thumbnail or a JPEG composite is not drawn).
bool ReadCompositeAttributes(const Block& block, const ImageAttributes& image, ImageAttributes& attributes) {
  ByteReader a(block.data, kFormat);
  a.Skip(4);  // chunk size
  attributes.width = a.I32LE();
  attributes.height = a.I32LE();
  attributes.bitDepth = a.U16LE();
  attributes.compression = a.U16LE();
  a.Skip(2 + 4);  // planes, colours
  return a.U16LE() == 0 && attributes.compression <= kLZ77 && attributes.width == image.width &&
         attributes.height == image.height && attributes.bitDepth == image.bitDepth;
}

// The composite image of a composite bank, when it holds one that is not JPEG-compressed.
bool ReadComposite(const Block& bank, int major, const ImageAttributes& image, Layer& layer,
                   TPalette& palette) {
  ByteReader in(bank.data, kFormat);
  SkipChunk(in, major, bank);
  Block sub;
  ImageAttributes attributes = image;
  bool full = false;
  while (NextBlock(in, major, sub)) {
    if (sub.id == kCompositeAttributesBlock) {
      full = ReadCompositeAttributes(sub, image, attributes);
    } else if (sub.id == kCompositeImageBlock && full) {
      ByteReader c(sub.data, kFormat);
      SkipChunk(c, major, sub);
      layer.width = attributes.width;
      layer.height = attributes.height;
      TPalette compositePalette = palette;
      ReadChannels(c, major, attributes, layer, compositePalette);
      palette = compositePalette;
      return true;
    }
  }
  return false;
}

// The blocks after the image attributes, up to a composite image that is drawn: the palette, and
// the layer banks for a file without one. Returns whether the composite image was drawn.
bool DrawComposite(ByteReader& in, int major, const ImageAttributes& image, TBitmap& canvas,
                   TPalette& palette, std::vector<Block>& layerBanks) {
  Block block;
  while (NextBlock(in, major, block)) {
    if (block.id == kPaletteBlock) {
      palette = ReadPalette(block, major);
    } else if (block.id == kLayerBankBlock) {
      layerBanks.push_back(block);
    } else if (block.id == kCompositeBankBlock && !HasInitialLength(major)) {
      Layer composite;
      TPalette compositePalette = palette;
      if (ReadComposite(block, major, image, composite, compositePalette)) {
        PaintLayer(canvas, composite, image, compositePalette);
        return true;
      }
    }
  }
  return false;
}

// Without a composite image, the raster layers are drawn from the bottom one up.
void DrawLayers(const std::vector<Block>& layerBanks, int major, const ImageAttributes& image,
                const TPalette& palette, TBitmap& canvas) {
  for (const Block& bank : layerBanks) {
    ByteReader banked(bank.data, kFormat);
    if (HasInitialLength(major)) banked.Seek(bank.initialLength);
    Block sub;
    while (NextBlock(banked, major, sub)) {
      if (sub.id != kLayerBlock) continue;
      Layer layer;
      TPalette layerPalette = palette;
      if (ReadLayer(sub, major, image, layer, layerPalette)) PaintLayer(canvas, layer, image, layerPalette);
    }
  }
}

}  // namespace

TGraphic ReadPSP(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  const int major = ReadPspHeader(in).major;
  Block block;
  if (!NextBlock(in, major, block) || block.id != kImageBlock)
    in.Fail("the image attributes are missing");
  ImageAttributes image = ReadImageAttributes(block, major);

  TGraphic picture;
  picture.Image = NewPictureBitmap(image.width, image.height, kFormat, true);
  TPalette palette;
  std::vector<Block> layerBanks;
  const bool drawn = DrawComposite(in, major, image, picture.Image, palette, layerBanks);
  if (!drawn && layerBanks.empty()) in.Fail("the file holds neither a composite image nor layers");
  if (!drawn) DrawLayers(layerBanks, major, image, palette, picture.Image);
  if (image.bitDepth <= 8 && palette.size() <= 256) picture.Image.Palette = palette;
  return picture;
}

const PictureFormat PspFormat{"Paint Shop Pro", ReadPSP, nullptr};

}  // namespace pictrim
