// Truevision TGA pictures, read as Truevision's TGA file format document, version 2.0
// (1989) lays them out: an 18-byte header, the image ID, the colour map, the pixels (raw or in
// run-length packets) and, in a version 2.0 file, a footer that leads to the extension area.
#include "tga.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytereader.h"
#include "bytewriter.h"
#include "own_rows.h"
#include "pixels.h"
#include "source_reader.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "TGA";

// Image types; the run-length encoded ones are the plain ones plus kRunLength.
enum ImageType : uint8_t { kColorMapped = 1, kTrueColor = 2, kGray = 3 };
constexpr uint8_t kRunLength = 8;

// Colour-map types.
constexpr uint8_t kNoColorMap = 0, kWithColorMap = 1;

// Image descriptor bits: bits 0-3 count the alpha bits of a pixel, 4 and 5 give the origin.
constexpr uint8_t kAlphaBitsMask = 0x0F, kRightToLeft = 0x10, kTopToBottom = 0x20;

// A run-length packet header: the top bit marks a run, the low seven bits count pixels - 1.
constexpr uint8_t kRunPacket = 0x80, kPacketCountMask = 0x7F;
constexpr uint64_t kMostPixelsInPacket = 128;

// The footer (the file's last 26 bytes): extension area offset, developer directory offset and the
// signature with its NUL. The extension area's attributes type (byte 494 of at least 495) says what
// the alpha bits are: 0-2 no alpha, 3 alpha, 4 premultiplied alpha.
constexpr size_t kFooterSize = 26, kFooterSignatureOffset = 8;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";
constexpr uint64_t kExtensionAreaSize = 495, kAttributesTypeOffset = 494;
constexpr int kAttributesAlpha = 3, kAttributesPremultiplied = 4;

struct TargaHeader {
  uint8_t idLength = 0;
  uint8_t colorMapType = kNoColorMap;
  uint8_t imageType = 0;
  uint16_t mapFirst = 0, mapLength = 0;
  uint8_t mapBits = 0;
  uint16_t width = 0, height = 0;
  uint8_t pixelBits = 0;
  uint8_t descriptor = 0;

  bool RunLength() const { return imageType > kRunLength; }
  int Kind() const { return RunLength() ? imageType - kRunLength : imageType; }
  int BytesPerPixel() const { return (pixelBits + 7) / 8; }
  int MapEntryBytes() const { return (mapBits + 7) / 8; }
};

TargaHeader ReadTargaHeader(SourceReader& in) {
  TargaHeader h;
  h.idLength = in.U8();
  h.colorMapType = in.U8();
  h.imageType = in.U8();
  h.mapFirst = in.U16LE();
  h.mapLength = in.U16LE();
  h.mapBits = in.U8();
  in.Skip(4);  // origin on screen
  h.width = in.U16LE();
  h.height = in.U16LE();
  h.pixelBits = in.U8();
  h.descriptor = in.U8();
  return h;
}

bool IsImageType(uint8_t type) {
  const int plain = type > kRunLength ? type - kRunLength : type;
  return plain >= kColorMapped && plain <= kGray;
}

bool IsColorBits(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

void CheckTargaHeader(const SourceReader& in, const TargaHeader& h) {
  if (!IsImageType(h.imageType)) in.Fail(FormatText("image type %d is not supported", h.imageType));
  if (h.colorMapType > kWithColorMap)
    in.Fail(FormatText("colour map type %d is not supported", h.colorMapType));
  const int kind = h.Kind(), bits = h.pixelBits;
  const bool depthFits = kind == kTrueColor ? IsColorBits(bits) : bits == 8 || bits == 16;
  if (!depthFits)
    in.Fail(FormatText("%d bits per pixel do not fit image type %d", bits, h.imageType));
  if (kind == kColorMapped && (h.colorMapType != kWithColorMap || h.mapLength == 0))
    in.Fail("a colour-mapped picture has no colour map");
  if (h.colorMapType == kWithColorMap && h.mapLength > 0 && !IsColorBits(h.mapBits))
    in.Fail(FormatText("colour-map entries of %d bits are not supported", h.mapBits));
}

struct Rgba {
  uint8_t r, g, b, a;
};

// 5-5-5 colour with the top bit as a one-bit alpha.
Rgba From16(uint32_t v) {
  auto five = [](uint32_t c) { return static_cast<uint8_t>((c & 31) * 255 / 31); };
  return {five(v >> 10), five(v >> 5), five(v), static_cast<uint8_t>(v & 0x8000 ? 255 : 0)};
}

// A stored colour value (a true-colour pixel or a colour-map entry) of the given depth.
Rgba ColorFromValue(uint32_t v, int bits) {
  switch (bits) {
    case 15:
    case 16:
      return From16(v);
    case 24:
      return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
              static_cast<uint8_t>(v), 255};
    default:  // 32
      return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
              static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 24)};
  }
}

uint32_t ReadValue(SourceReader& in, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{in.U8()} << (8 * i);
  return v;
}

// The colour map of a colour-mapped picture; any other picture's map is skipped. The reader
// stands at the map, after the image ID.
std::vector<Rgba> ReadColorMap(SourceReader& in, const TargaHeader& h) {
  std::vector<Rgba> map;
  if (h.colorMapType != kWithColorMap) return map;
  const int entryBytes = h.MapEntryBytes();
  in.Require(uint64_t{h.mapLength} * entryBytes);
  if (h.Kind() != kColorMapped) {
    in.Skip(uint64_t{h.mapLength} * entryBytes);
    return map;
  }
  map.resize(h.mapLength);
  for (Rgba& entry : map) entry = ColorFromValue(ReadValue(in, entryBytes), h.mapBits);
  return map;
}

// The attributes type of the extension area when the file has one, else -1.
int AttributesType(SourceReader in) {
  const uint64_t size = in.Size();
  if (size < kFooterSize + sizeof kFooterSignature) return -1;
  in.Seek(size - kFooterSize + kFooterSignatureOffset);
  if (std::memcmp(in.Bytes(sizeof kFooterSignature).data(), kFooterSignature, sizeof kFooterSignature) != 0)
    return -1;
  in.Seek(size - kFooterSize);
  const uint32_t extension = in.U32LE();
  if (extension == 0 || extension + kExtensionAreaSize > size - kFooterSize) return -1;
  in.Seek(extension);
  if (in.U16LE() < kExtensionAreaSize) return -1;
  in.Seek(extension + kAttributesTypeOffset);
  return in.U8();
}

// What the alpha bits are for: drawing over white (straight or premultiplied), or nothing.
struct AlphaUse {
  bool drawn = false;
  bool premultiplied = false;
};

// Alpha is drawn when the pixels carry it and the extension area says so or, without one, when the
// descriptor counts alpha bits.
AlphaUse AlphaUseOf(const TargaHeader& h, const SourceReader& in) {
  const int colorBits = h.Kind() == kColorMapped ? h.mapBits : h.pixelBits;
  const bool carried = h.Kind() == kGray ? h.pixelBits == 16 : colorBits == 32 || colorBits == 16;
  const int attributes = AttributesType(in);
  const bool declared =
      attributes >= 0 ? attributes >= kAttributesAlpha : (h.descriptor & kAlphaBitsMask) > 0;
  return {carried && declared, attributes == kAttributesPremultiplied};
}

// The pixels in file order, a row at a time; run-length packets may run on across row ends.
class RowReader {
 public:
  RowReader(SourceReader& in, const TargaHeader& h, const std::vector<Rgba>& map)
      : in_(in), h_(h), map_(map) {}

  // Decodes the next row into row (24-bit, placed left to right whatever the file's order) and,
  // when alpha is given, each pixel's alpha into it. Returns whether any alpha was not 0.
  bool ReadRow(uint8_t* row, uint8_t* alpha) {
    bool anyAlpha = false;
    const bool rightToLeft = (h_.descriptor & kRightToLeft) != 0;
    // The common uncompressed 24-bit row, left to right, is stored blue, green, red: as the
    // working bitmap holds it.
    if (h_.Kind() == kTrueColor && !h_.RunLength() && h_.pixelBits == 24 && !rightToLeft && !alpha) {
      in_.Read(row, 3 * static_cast<size_t>(h_.width));
      return false;
    }
    for (int x = 0; x < h_.width; ++x) {
      const int column = rightToLeft ? h_.width - 1 - x : x;
      const Rgba c = ColorOf(NextValue());
      PutRGB(row, column, c.r, c.g, c.b);
      if (alpha) {
        alpha[column] = c.a;
        anyAlpha |= c.a != 0;
      }
    }
    return anyAlpha;
  }

 private:
  uint32_t NextValue() {
    if (!h_.RunLength()) return ReadValue(in_, h_.BytesPerPixel());
    if (left_ == 0) {
      const uint8_t packet = in_.U8();
      left_ = (packet & kPacketCountMask) + 1;
      repeat_ = (packet & kRunPacket) != 0;
      if (repeat_) value_ = ReadValue(in_, h_.BytesPerPixel());
    }
    --left_;
    return repeat_ ? value_ : ReadValue(in_, h_.BytesPerPixel());
  }

  Rgba ColorOf(uint32_t v) const {
    switch (h_.Kind()) {
      case kColorMapped:
        if (v < h_.mapFirst || v - h_.mapFirst >= map_.size())
          in_.Fail(FormatText("pixel value %u lies outside the colour map", v));
        return map_[v - h_.mapFirst];
      case kGray: {
        const uint8_t gray = static_cast<uint8_t>(v);
        return {gray, gray, gray, static_cast<uint8_t>(v >> 8)};
      }
      default:
        return ColorFromValue(v, h_.pixelBits);
    }
  }

  SourceReader& in_;
  const TargaHeader& h_;
  const std::vector<Rgba>& map_;
  int left_ = 0;
  bool repeat_ = false;
  uint32_t value_ = 0;
};

// A row drawn over white by its alpha, one byte a pixel.
void DrawRowOverWhite(uint8_t* row, const uint8_t* alpha, size_t width, bool premultiplied) {
  for (size_t x = 0; x < width; ++x, row += 3)
    for (int i = 0; i < 3; ++i)
      row[i] = premultiplied ? PremultipliedOverWhite(row[i], alpha[x]) : OverWhite(row[i], alpha[x]);
}

// The picture's rows in file order, decoded as the file is read, bottom-up ones as orientation 4 (run-length packets may run on
// from one row into the next); a right-to-left row is turned as it is decoded.
class TgaRows : public OwnRows {
 public:
  TgaRows(ByteSource& source, RowsFor use) : OwnRows(use, kFormat), in_(source, kFormat) {
    h_ = ReadTargaHeader(in_);
    CheckTargaHeader(in_, h_);
    in_.Skip(h_.idLength);
    map_ = ReadColorMap(in_, h_);
    const AlphaUse alphaUse = AlphaUseOf(h_, in_);
    premultiplied_ = alphaUse.premultiplied;
    CheckHeaderSize(use, h_.width, h_.height, kFormat);
    Width = h_.width;
    Height = h_.height;
    if ((h_.descriptor & kTopToBottom) == 0) Orientation = 4;
    // Only an 8-bit colour-mapped picture with at most 256 colours keeps its map as the palette.
    if (h_.Kind() == kColorMapped && h_.mapLength <= 256 && h_.pixelBits == 8)
      for (const Rgba& entry : map_) Palette.push_back({entry.r, entry.g, entry.b});
    if (h_.width == 0 || h_.height == 0) return;

    // Even a run-length packet holds at most 128 pixels; a shorter file cannot hold the picture.
    const uint64_t pixels = uint64_t{h_.width} * h_.height;
    const uint64_t bytes = h_.BytesPerPixel();
    in_.Require(h_.RunLength() ? (pixels + kMostPixelsInPacket - 1) / kMostPixelsInPacket * (1 + bytes)
                               : pixels * bytes);
    rows_.emplace(in_, h_, map_);
    if (!alphaUse.drawn) return;
    // An alpha channel that is zero everywhere is taken as unused, as old writers leave it: the
    // rows are looked through up to the first pixel that has some.
    Reserve(4 * uint64_t{h_.width});
    alpha_.resize(h_.width);
    std::vector<uint8_t> row(3 * size_t{h_.width});
    SourceReader ahead = in_;
    RowReader look(ahead, h_, map_);
    for (int y = 0; y < h_.height && !anyAlpha_; ++y) anyAlpha_ = look.ReadRow(row.data(), alpha_.data());
  }

  void ReadRow(uint8_t* bgr) override {
    rows_->ReadRow(bgr, alpha_.empty() ? nullptr : alpha_.data());
    if (anyAlpha_) DrawRowOverWhite(bgr, alpha_.data(), h_.width, premultiplied_);
  }

 private:
  SourceReader in_;
  TargaHeader h_;
  std::vector<Rgba> map_;
  std::optional<RowReader> rows_;
  std::vector<uint8_t> alpha_;  // of the row being read, when the alpha bits are drawn
  bool anyAlpha_ = false, premultiplied_ = false;
};

std::unique_ptr<PictureRows> OpenTargaRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<TgaRows>(source);
}

}  // namespace

TGraphic ReadTarga(std::span<const uint8_t> file, const std::string&) { return ReadOwnWhole<TgaRows>(file); }

const PictureFormat TgaFormat{"TGA", ReadTarga,
                               [](const TBitmap& bitmap, std::span<const uint8_t>) { return BitmapToTarga(bitmap); },
                               OpenTargaRows};

// The TGA copy: run-length-compressed 24-bit true colour, top row first, each row packed on its own.

namespace {

bool SamePixel(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 3) == 0; }

// Packs one row of count pixels. Each pass looks at the pixels left: D, the pixels before the
// first one that equals its successor, goes out as a raw packet; otherwise S, the run of pixels
// equal to the current one, goes out as a run packet. Both are limited to 128.
void PackRow(std::vector<uint8_t>& out, const uint8_t* pixel, int32_t count) {
  while (count > 0) {
    int32_t different = 0;
    while (different < count && different < 128 &&
           !(different + 1 < count && SamePixel(pixel + 3 * different, pixel + 3 * (different + 1))))
      ++different;
    int32_t same = 1;
    while (same < count && same < 128 && SamePixel(pixel, pixel + 3 * same)) ++same;

    if (different > 0) {
      PutU8(out, static_cast<uint32_t>(different - 1));
      out.insert(out.end(), pixel, pixel + 3 * different);
      pixel += 3 * different;
      count -= different;
    } else {
      PutU8(out, static_cast<uint32_t>(same - 1 + 128));
      out.insert(out.end(), pixel, pixel + 3);
      pixel += 3 * same;
      count -= same;
    }
  }
}

}  // namespace

std::vector<uint8_t> BitmapToTarga(const TBitmap& bitmap) {
  std::vector<uint8_t> out;
  if (bitmap.Empty()) return out;
  // The header holds 16-bit sides; a larger picture would come out as a different, wrong one.
  if (bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF)
    throw Exception(FormatText("A TGA copy can be at most 65535 x 65535 pixels, not %d x %d",
                                 bitmap.Width(), bitmap.Height()));

  PutU8(out, 0);         // no image ID
  PutU8(out, 0);         // no colour map
  PutU8(out, 10);        // run-length-encoded true colour
  PutU16LE(out, 0);      // first colour-map entry
  PutU16LE(out, 256);    // colour-map length and entry size, although no map follows
  PutU8(out, 24);
  PutU16LE(out, 0);      // X and Y origin
  PutU16LE(out, 0);
  PutU16LE(out, static_cast<uint32_t>(bitmap.Width()));
  PutU16LE(out, static_cast<uint32_t>(bitmap.Height()));
  PutU8(out, 24);
  PutU8(out, 0x20);      // origin at the top left

  for (int32_t y = 0; y < bitmap.Height(); ++y) PackRow(out, bitmap.ScanLine(y), bitmap.Width());
  return out;
}

}  // namespace pictrim
