#include "tga.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytereader.h"
#include "bytewriter.h"
#include "pixels.h"
#include "readers.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "TGA";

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

uint32_t ReadValue(ByteReader& in, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{in.U8()} << (8 * i);
  return v;
}

// Pixel values in file order; run-length packets may run on across row ends.
class PixelStream {
 public:
  PixelStream(ByteReader& in, int bytesPerPixel, bool rle)
      : in_(in), bytes_(bytesPerPixel), rle_(rle) {}

  uint32_t Next() {
    if (!rle_) return ReadValue(in_, bytes_);
    if (left_ == 0) {
      uint8_t header = in_.U8();
      left_ = (header & 0x7F) + 1;
      repeat_ = (header & 0x80) != 0;
      if (repeat_) value_ = ReadValue(in_, bytes_);
    }
    --left_;
    return repeat_ ? value_ : ReadValue(in_, bytes_);
  }

 private:
  ByteReader& in_;
  int bytes_;
  bool rle_;
  int left_ = 0;
  bool repeat_ = false;
  uint32_t value_ = 0;
};

// How the file asks for its alpha to be treated: the TGA 2.0 extension area's attributes type
// when the file has one (0-2: no alpha, 3: alpha, 4: premultiplied alpha), else -1.
int AttributesType(std::span<const uint8_t> file) {
  static const char kSignature[] = "TRUEVISION-XFILE.";  // with its NUL: 18 bytes
  if (file.size() < 26 + 18) return -1;
  const uint8_t* footer = file.data() + file.size() - 26;
  if (std::memcmp(footer + 8, kSignature, 18) != 0) return -1;
  ByteReader in(file, kFormat);
  in.Seek(file.size() - 26);
  uint32_t extension = in.U32LE();
  if (extension == 0 || uint64_t{extension} + 495 > file.size() - 26) return -1;
  in.Seek(extension);
  if (in.U16LE() < 495) return -1;
  in.Seek(uint64_t{extension} + 494);
  return in.U8();
}

}  // namespace

TGraphic ReadTarga(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  uint8_t idLength = in.U8();
  uint8_t mapType = in.U8();
  uint8_t imageType = in.U8();
  uint16_t mapFirst = in.U16LE();
  uint16_t mapLength = in.U16LE();
  uint8_t mapBits = in.U8();
  in.Skip(4);  // origin on screen
  uint16_t width = in.U16LE();
  uint16_t height = in.U16LE();
  uint8_t pixelBits = in.U8();
  uint8_t descriptor = in.U8();

  bool rle = imageType >= 9;
  int kind = rle ? imageType - 8 : imageType;  // 1 colour-mapped, 2 true colour, 3 gray
  if (imageType != 1 && imageType != 2 && imageType != 3 && imageType != 9 && imageType != 10 &&
      imageType != 11)
    in.Fail(FormatText("image type %d is not supported", imageType));
  if (mapType > 1) in.Fail(FormatText("colour map type %d is not supported", mapType));
  bool depthOk = (kind == 1 && (pixelBits == 8 || pixelBits == 16)) ||
                 (kind == 2 && (pixelBits == 15 || pixelBits == 16 || pixelBits == 24 ||
                                pixelBits == 32)) ||
                 (kind == 3 && (pixelBits == 8 || pixelBits == 16));
  if (!depthOk)
    in.Fail(FormatText("%d bits per pixel do not fit image type %d", pixelBits, imageType));
  if (kind == 1 && (mapType != 1 || mapLength == 0))
    in.Fail("a colour-mapped picture has no colour map");
  if (mapType == 1 && mapLength > 0 && mapBits != 15 && mapBits != 16 && mapBits != 24 &&
      mapBits != 32)
    in.Fail(FormatText("colour-map entries of %d bits are not supported", mapBits));

  in.Skip(idLength);
  std::vector<Rgba> map;
  if (mapType == 1) {
    int entryBytes = (mapBits + 7) / 8;
    in.Require(uint64_t{mapLength} * entryBytes);
    if (kind == 1) {
      map.resize(mapLength);
      for (Rgba& entry : map) entry = ColorFromValue(ReadValue(in, entryBytes), mapBits);
    } else {
      in.Skip(uint64_t{mapLength} * entryBytes);
    }
  }

  // Whether alpha is there to composite: descriptor bits 0-3 count the alpha bits per pixel,
  // unless the extension area says otherwise.
  int alphaBits = descriptor & 15;
  int colorBits = kind == 1 ? mapBits : pixelBits;
  bool carriesAlpha = kind == 3 ? pixelBits == 16 : (colorBits == 32 || colorBits == 16);
  int attributes = AttributesType(file);
  bool useAlpha = carriesAlpha && (attributes >= 0 ? attributes >= 3 : alphaBits > 0);
  bool premultiplied = attributes == 4;

  TGraphic picture;
  picture.Image = NewPictureBitmap(width, height, kFormat);
  if (kind == 1 && mapLength <= 256 && pixelBits == 8) {
    for (const Rgba& entry : map) picture.Image.Palette.push_back({entry.r, entry.g, entry.b});
  }
  if (picture.Image.Empty()) return picture;

  int bytesPerPixel = (pixelBits + 7) / 8;
  uint64_t pixels = uint64_t{width} * height;
  // Even a run-length packet holds at most 128 pixels; a shorter file cannot hold the picture.
  in.Require(rle ? (pixels + 127) / 128 * (1 + bytesPerPixel) : pixels * bytesPerPixel);

  std::vector<uint8_t> alpha;
  if (useAlpha) alpha.resize(pixels);
  bool anyAlpha = false;
  bool rightToLeft = (descriptor & 0x10) != 0;
  bool topDown = (descriptor & 0x20) != 0;
  PixelStream stream(in, bytesPerPixel, rle);
  for (int y = 0; y < height; ++y) {
    int row = topDown ? y : height - 1 - y;
    uint8_t* line = picture.Image.ScanLine(row);
    for (int x = 0; x < width; ++x) {
      int column = rightToLeft ? width - 1 - x : x;
      uint32_t v = stream.Next();
      Rgba c;
      if (kind == 1) {
        if (v < mapFirst || v - mapFirst >= map.size())
          in.Fail(FormatText("pixel value %u lies outside the colour map", v));
        c = map[v - mapFirst];
      } else if (kind == 3) {
        uint8_t gray = static_cast<uint8_t>(v);
        c = {gray, gray, gray, static_cast<uint8_t>(v >> 8)};
      } else {
        c = ColorFromValue(v, pixelBits);
      }
      PutRGB(line, column, c.r, c.g, c.b);
      if (useAlpha) {
        alpha[static_cast<size_t>(row) * width + column] = c.a;
        anyAlpha |= c.a != 0;
      }
    }
  }

  // An alpha channel that is zero everywhere is taken as unused, as old writers leave it.
  if (useAlpha && anyAlpha) {
    for (int y = 0; y < height; ++y) {
      uint8_t* p = picture.Image.ScanLine(y);
      const uint8_t* a = alpha.data() + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x, p += 3) {
        for (int i = 0; i < 3; ++i)
          p[i] = premultiplied ? PremultipliedOverWhite(p[i], a[x]) : OverWhite(p[i], a[x]);
      }
    }
  }
  return picture;
}

const PictureReader TargaReader{"TTargaGraphic", ReadTarga};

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
