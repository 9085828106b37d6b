#include "bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytereader.h"
#include "bytewriter.h"
#include "errors.h"
#include "own_rows.h"
#include "pixels.h"
#include "reader_support.h"
#include "source_reader.h"

namespace pictrim {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5,
                   kAlphaBitFields = 6;

// One colour channel named by a bit mask.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    if (!mask) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  uint8_t Value(uint32_t pixel) const {
    if (!max) return 0;
    const uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

struct DibHeader {
  uint32_t size = 0;
  int64_t width = 0, height = 0;  // height as stored: negative for top-down rows
  uint16_t bitCount = 0;
  uint32_t compression = kRgb;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {};  // red, green, blue, alpha
  bool core = false;       // BITMAPCOREHEADER: 16-bit sizes, 3-byte colour table entries
};

bool IsHeaderSize(uint32_t size) {
  return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 ||
         size == 108 || size == 124;
}

// Reads the header and, for BI_BITFIELDS behind a 40-byte header, the masks that follow it. The
// reader ends at the colour table.
DibHeader ReadDibHeader(SourceReader& r) {
  const uint64_t start = r.Position();
  DibHeader h;
  h.size = r.U32LE();
  if (!IsHeaderSize(h.size)) r.Fail(FormatText("unknown header size %u", h.size));
  if (h.size == 12) {
    h.core = true;
    h.width = r.U16LE();
    h.height = r.U16LE();
    r.U16LE();  // planes
    h.bitCount = r.U16LE();
  } else {
    h.width = r.I32LE();
    h.height = r.I32LE();
    r.U16LE();  // planes
    h.bitCount = r.U16LE();
    if (h.size >= 20) h.compression = r.U32LE();
    if (h.size >= 36) {
      r.Skip(12);  // image size, resolution
      h.colorsUsed = r.U32LE();
    }
    if (h.size == 64) {
      // OS/2 2.x reuses the numbers: 3 is Huffman 1D, 4 is RLE24.
      if (h.compression == 3 || h.compression == 4) r.Fail("OS/2 Huffman and RLE24 compression are not supported");
      if (h.compression > kRle4) r.Fail(FormatText("unknown compression %u", h.compression));
    }
    if (h.size >= 52 && h.size != 64) {
      r.Seek(start + 40);
      for (int i = 0; i < (h.size >= 56 ? 4 : 3); ++i) h.masks[i] = r.U32LE();
    }
  }
  r.Seek(start + h.size);
  if (h.size == 40 && (h.compression == kBitFields || h.compression == kAlphaBitFields))
    for (int i = 0; i < (h.compression == kAlphaBitFields ? 4 : 3); ++i) h.masks[i] = r.U32LE();
  return h;
}

void CheckDib(const SourceReader& r, const DibHeader& h) {
  // These leave the bit count 0: the pixels are a whole JPEG or PNG file.
  if (h.compression == kJpeg) r.Fail("bitmaps holding JPEG data are not supported");
  if (h.compression == kPng) r.Fail("bitmaps holding PNG data are not supported");
  switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: r.Fail(FormatText("%u bits per pixel are not supported", h.bitCount));
  }
  switch (h.compression) {
    case kRgb: break;
    case kRle8: if (h.bitCount != 8) r.Fail("RLE8 compression needs 8 bits per pixel"); break;
    case kRle4: if (h.bitCount != 4) r.Fail("RLE4 compression needs 4 bits per pixel"); break;
    case kBitFields:
    case kAlphaBitFields:
      if (h.bitCount != 16 && h.bitCount != 32) r.Fail("bit fields need 16 or 32 bits per pixel");
      break;
    default: r.Fail(FormatText("unknown compression %u", h.compression));
  }
  if (h.width < 0) r.Fail(FormatText("invalid width %lld", static_cast<long long>(h.width)));
}

// The colour table of 1 to 8-bit pictures: 2^bits entries, fewer when colorsUsed says so. An OS/2
// 1.x header has no field for that, and some such files hold a shorter table: theirs ends where
// the file header says the pixels start, when that is sooner. Pictures of more bits may carry a
// table they do not use, which is skipped as far as the data go. The reader ends after the table.
void ReadColorTable(SourceReader& r, const DibHeader& h, uint64_t pixelOffset, TPalette& palette) {
  const uint64_t entrySize = h.core ? 3 : 4;
  if (h.bitCount > 8) {
    r.Skip(std::min<uint64_t>(uint64_t{h.colorsUsed} * entrySize, r.Remaining()));
    return;
  }
  const uint32_t full = 1u << h.bitCount;
  uint32_t count = h.colorsUsed == 0 ? full : std::min(h.colorsUsed, full);
  if (h.core && pixelOffset >= r.Position() + entrySize)
    count = static_cast<uint32_t>(std::min<uint64_t>(count, (pixelOffset - r.Position()) / entrySize));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t blue = r.U8(), green = r.U8(), red = r.U8();
    if (!h.core) r.U8();
    palette.push_back({red, green, blue});
  }
}

void PutColor(uint8_t* pixel, const TPaletteEntry& c) {
  pixel[0] = c.Blue, pixel[1] = c.Green, pixel[2] = c.Red;
}

void PutIndex(uint8_t* pixel, const TPalette& palette, uint32_t index) {
  if (index < palette.size())
    PutColor(pixel, palette[index]);
  else
    pixel[0] = pixel[1] = pixel[2] = 0;  // an index beyond the table
}

struct PixelFormat {
  Channel red, green, blue, alpha;
  bool useAlpha = false;
};

PixelFormat FormatOf(const DibHeader& h) {
  PixelFormat f;
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    f = {Channel(h.masks[0]), Channel(h.masks[1]), Channel(h.masks[2]), Channel(h.masks[3])};
  } else if (h.bitCount == 16) {
    f = {Channel(0x7C00), Channel(0x03E0), Channel(0x001F), Channel()};
  } else {
    f = {Channel(0xFF0000), Channel(0xFF00), Channel(0xFF), Channel()};
  }
  return f;
}

uint32_t PixelBits(const uint8_t* row, int64_t x, uint16_t bitCount) {
  switch (bitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
    case 8: return row[x];
    case 16: return row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
    case 24: return row[3 * x] | (uint32_t{row[3 * x + 1]} << 8) | (uint32_t{row[3 * x + 2]} << 16);
    default:
      return row[4 * x] | (uint32_t{row[4 * x + 1]} << 8) | (uint32_t{row[4 * x + 2]} << 16) |
             (uint32_t{row[4 * x + 3]} << 24);
  }
}

// Whether any pixel has a non-zero alpha: many writers leave the alpha bits 0 for an opaque picture.
// The reader stands at the first row in the file; rowBytes of each row are read into row.
bool AnyAlpha(SourceReader r, const DibHeader& h, uint64_t stride, int64_t height, const Channel& alpha,
              std::vector<uint8_t>& row) {
  if (!alpha.mask) return false;
  const uint64_t first = r.Position();
  for (int64_t y = 0; y < height; ++y) {
    r.Seek(first + static_cast<uint64_t>(y) * stride);
    r.Read(row.data(), row.size());
    for (int64_t x = 0; x < h.width; ++x)
      if (PixelBits(row.data(), x, h.bitCount) & alpha.mask) return true;
  }
  return false;
}

// The common 24-bit row is stored blue, green, red: as the working bitmap holds it.
bool StoredAsWorkingRow(const DibHeader& h) {
  return h.bitCount == 24 && h.compression != kBitFields && h.compression != kAlphaBitFields;
}

// One uncompressed row of the file into out as 24-bit pixels.
void DecodeRow(const uint8_t* in, const DibHeader& h, const PixelFormat& format, const TPalette& palette,
               uint8_t* out) {
  if (StoredAsWorkingRow(h)) {
    std::memcpy(out, in, 3 * static_cast<size_t>(h.width));
    return;
  }
  for (int64_t x = 0; x < h.width; ++x, out += 3) {
    const uint32_t value = PixelBits(in, x, h.bitCount);
    if (h.bitCount <= 8) {
      PutIndex(out, palette, value);
      continue;
    }
    uint8_t blue = format.blue.Value(value), green = format.green.Value(value), red = format.red.Value(value);
    if (format.useAlpha) {
      const uint8_t alpha = format.alpha.Value(value);
      blue = OverWhite(blue, alpha), green = OverWhite(green, alpha), red = OverWhite(red, alpha);
    }
    out[0] = blue, out[1] = green, out[2] = red;
  }
}

// Where a walk through run-length records (RLE8, RLE4) stands: y counts rows in file order.
struct RleWalk {
  int64_t x = 0, y = 0;
  bool ended = false;   // by the end-of-picture record, or by the data ending inside a record
  bool endMark = false;  // the end-of-picture record was read

  // Whether the records go on in the picture of height rows.
  bool Going(const SourceReader& r, int64_t height) const { return !ended && y < height && r.Remaining() >= 2; }
  // Whether the records cover the picture: they end it (the end-of-picture record, or a move or
  // line end past its last row), or the data end only after the last row's last pixel.
  bool Covers(int64_t width, int64_t height) const {
    return endMark || y >= height || (y == height - 1 && x >= width);
  }
};

// Reads one run-length record at the reader's position, handing each pixel that lies in the picture
// to put(x, index) (only when kDecode, so that a first walk costs no more than the records), in
// row walk.y. Records beyond the picture are clipped; the pixels that moves and line ends skip are
// not handed over. A record cut by the end of the data hands over the pixels it holds and ends the
// walk.
template <bool kDecode, typename Put>
void RleRecord(SourceReader& r, bool rle4, int64_t width, RleWalk& walk, Put&& put) {
  int64_t& x = walk.x;
  auto pixels = [&](int count, auto indexOf) {
    if constexpr (kDecode)
      for (int i = 0; i < count && x + i < width; ++i) put(x + i, indexOf(i));
    x += count;
  };
  const uint8_t count = r.U8(), value = r.U8();
  if (count > 0) {
    pixels(count, [&](int i) -> uint32_t { return rle4 ? (i % 2 ? value & 0xF : value >> 4) : value; });
  } else if (value == 0) {
    x = 0, ++walk.y;
  } else if (value == 1) {
    walk.ended = walk.endMark = true;
  } else if (value == 2) {
    if (r.Remaining() < 2) {
      walk.ended = true;
      return;
    }
    x += r.U8();
    walk.y += r.U8();
  } else {
    const uint64_t bytes = rle4 ? (value + 1) / 2 : value;
    const std::span<const uint8_t> run = r.Bytes(std::min<uint64_t>(bytes, r.Remaining()));
    const int held = static_cast<int>(std::min<uint64_t>(value, rle4 ? 2 * run.size() : run.size()));
    pixels(held, [&](int i) -> uint32_t { return rle4 ? (i % 2 ? run[i / 2] & 0xF : run[i / 2] >> 4) : run[i]; });
    if (run.size() < bytes) {
      walk.ended = true;
      return;
    }
    if (bytes % 2 && !r.AtEnd()) r.Skip(1);  // runs are padded to a 16-bit boundary
  }
}

enum class DibKind { File, Icon };

// The rows of a DIB, decoded one at a time as the file is read. Uncompressed rows are handed out
// from the top whatever the file's order; run-length records only move forward, so their rows come
// in file order, bottom-up ones as orientation 4. Pixels that run-length data skips are white.
class BmpRows : public OwnRows {
 public:
  // A whole BMP file, or a packed DIB without the file header; for an icon the DIB alone.
  BmpRows(ByteSource& source, RowsFor use, DibKind kind)
      : OwnRows(use, kind == DibKind::Icon ? "ICO" : "BMP"), r_(source, kind == DibKind::Icon ? "ICO" : "BMP"), kind_(kind) {
    uint64_t pixelOffset = 0;
    if (kind == DibKind::File) {
      const uint64_t start = r_.Position();
      const std::span<const uint8_t> head = r_.Bytes(std::min<uint64_t>(4, r_.Size()));
      r_.Seek(start);
      if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') {
        r_.Skip(10);
        const uint32_t offset = r_.U32LE();
        // Some writers leave the offset 0 or point it nowhere; the pixels then follow the table.
        if (offset >= 14 + 12 && offset < r_.Size()) pixelOffset = offset;
      } else if (!(head.size() >= 4 &&
                   IsHeaderSize(head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t{head[3]} << 24)))) {
        r_.Fail("the file is not a Windows bitmap");
      }  // else a packed DIB without the file header
    }
    Open(use, pixelOffset);
  }

  void ReadRow(uint8_t* bgr) override {
    const int64_t row = next_++;
    if (rle_) {
      std::memset(bgr, 255, 3 * static_cast<size_t>(h_.width));
      while (walk_.Going(r_, height_) && walk_.y == row)
        RleRecord<true>(r_, rle4_, h_.width, walk_, [&](int64_t x, uint32_t index) { PutIndex(bgr + 3 * x, colors_, index); });
      return;
    }
    const int64_t fileRow = h_.height < 0 ? row : height_ - 1 - row;
    r_.Seek(pixelStart_ + static_cast<uint64_t>(fileRow) * stride_);
    if (StoredAsWorkingRow(h_)) {
      r_.Read(bgr, 3 * static_cast<size_t>(h_.width));
    } else {
      r_.Read(row_.data(), row_.size());
      DecodeRow(row_.data(), h_, format_, colors_, bgr);
    }
    if (masked_) {
      // The AND mask: 1-bit rows, bottom-up; a set bit leaves the screen as it was, here white.
      mask_->Seek(maskStart_ + static_cast<uint64_t>(height_ - 1 - row) * MaskStride());
      mask_->Read(maskRow_.data(), maskRow_.size());
      const uint8_t* mask = maskRow_.data();
      for (int64_t x = 0; x < h_.width; ++x)
        if ((mask[x / 8] >> (7 - x % 8)) & 1) bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = 255;
    }
  }

 private:
  // Decodes the DIB whose header starts at the reader's position. pixelOffset, when not 0, is where
  // the file header says the pixels start.
  void Open(RowsFor use, uint64_t pixelOffset) {
    h_ = ReadDibHeader(r_);
    CheckDib(r_, h_);
    height_ = h_.height < 0 ? -h_.height : h_.height;
    if (kind_ == DibKind::Icon) height_ /= 2;
    if (kind_ == DibKind::Icon && h_.compression != kRgb) r_.Fail("compressed icon images are not supported");
    CheckHeaderSize(use, h_.width, height_, r_.Format());
    Width = static_cast<int32_t>(h_.width);
    Height = static_cast<int32_t>(height_);

    const uint64_t headerEnd = r_.Position();
    ReadColorTable(r_, h_, pixelOffset, colors_);
    Palette = colors_;
    // The pixels never start inside the header, nor inside a colour table that the picture needs:
    // an offset that points there is wrong, and the pixels follow the table. An unused table may be
    // shorter than the header says, so the offset may point into it.
    if (pixelOffset >= r_.Position() || (h_.bitCount > 8 && pixelOffset >= headerEnd)) r_.Seek(pixelOffset);
    if (h_.width == 0 || height_ == 0) return;
    if (kind_ == DibKind::Icon) Palette.clear();  // icons carry no palette

    if (h_.compression == kRle8 || h_.compression == kRle4) {
      // A stream that ends before the picture does is refused before any row is made, so a small
      // damaged file never costs the memory of the huge picture it declares. The records are
      // walked through once for that, and read again as the rows are asked for.
      rle_ = true;
      rle4_ = h_.compression == kRle4;
      SourceReader probe = r_;
      RleWalk walk;
      while (walk.Going(probe, height_)) RleRecord<false>(probe, rle4_, h_.width, walk, [](int64_t, uint32_t) {});
      if (!walk.Covers(h_.width, height_)) r_.Fail("the file is truncated");
      if (h_.height > 0) Orientation = 4;
      return;
    }
    // Uncompressed rows: the data must be there before any row is made; the last row may lack its
    // padding. Every pixel is then written.
    stride_ = ((static_cast<uint64_t>(h_.width) * h_.bitCount + 31) / 32) * 4;
    const uint64_t rowBytes = (static_cast<uint64_t>(h_.width) * h_.bitCount + 7) / 8;
    r_.Require(stride_ * static_cast<uint64_t>(height_ - 1) + rowBytes);
    format_ = FormatOf(h_);
    if (kind_ == DibKind::Icon && h_.bitCount == 32) format_.alpha = Channel(0xFF000000);
    pixelStart_ = r_.Position();
    Reserve(rowBytes);
    row_.resize(static_cast<size_t>(rowBytes));
    if (h_.bitCount > 8 && format_.alpha.mask)
      format_.useAlpha = AnyAlpha(r_, h_, stride_, height_, format_.alpha, row_);
    if (kind_ == DibKind::Icon && !format_.useAlpha) {
      masked_ = true;
      mask_.emplace(r_);
      mask_->Seek(pixelStart_ + stride_ * static_cast<uint64_t>(height_));
      mask_->Require(MaskStride() * static_cast<uint64_t>(height_));
      maskStart_ = mask_->Position();
      Reserve(MaskStride());
      maskRow_.resize(static_cast<size_t>(MaskStride()));
    }
  }

  uint64_t MaskStride() const { return ((static_cast<uint64_t>(h_.width) + 31) / 32) * 4; }

  SourceReader r_;
  DibKind kind_;
  DibHeader h_;
  int64_t height_ = 0;
  TPalette colors_;  // the colour table, which an icon uses without keeping it as its palette
  PixelFormat format_;
  uint64_t stride_ = 0, pixelStart_ = 0, maskStart_ = 0;
  std::vector<uint8_t> row_;  // the bytes of an uncompressed row
  bool masked_ = false;
  std::optional<SourceReader> mask_;  // where an icon's AND mask is read
  std::vector<uint8_t> maskRow_;
  bool rle_ = false, rle4_ = false;
  RleWalk walk_;
  int64_t next_ = 0;  // the next row handed out
};

TGraphic ReadBmpFile(std::span<const uint8_t> file, const std::string&) { return ReadBmp(file); }

std::unique_ptr<PictureRows> OpenBmpRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<BmpRows>(source, DibKind::File);
}

}  // namespace

TGraphic ReadBmp(std::span<const uint8_t> file) { return ReadOwnWhole<BmpRows>(file, DibKind::File); }

TGraphic ReadIconDib(std::span<const uint8_t> dib) { return ReadOwnWhole<BmpRows>(dib, DibKind::Icon); }

const PictureFormat BmpFormat{"BMP", ReadBmpFile,
                               [](const TBitmap& bitmap, std::span<const uint8_t>) { return BitmapToBmp(bitmap); },
                               OpenBmpRows};

// The BMP copy: a plain uncompressed 24-bit Windows bitmap file.
std::vector<uint8_t> BitmapToBmp(const TBitmap& bitmap) {
  std::vector<uint8_t> out;
  // An empty bitmap writes nothing at all.
  if (bitmap.Empty()) return out;

  const uint64_t rowBytes = (static_cast<uint64_t>(bitmap.Width()) * 3 + 3) & ~uint64_t{3};
  const uint64_t pixelBytes = rowBytes * static_cast<uint64_t>(bitmap.Height());
  const size_t colors = std::min<size_t>(bitmap.Palette.size(), 256);
  const uint64_t pixelOffset = 14 + 40 + 4 * colors;
  const uint64_t fileSize = pixelOffset + pixelBytes;
  // The size fields have 32 bits; a larger picture cannot be a BMP file.
  if (fileSize > UINT32_MAX)
    throw Exception(FormatText("A BMP copy of %d x %d pixels would exceed 4 GB", bitmap.Width(),
                                 bitmap.Height()));
  out.reserve(static_cast<size_t>(fileSize));

  // File header.
  out.push_back('B');
  out.push_back('M');
  PutU32LE(out, static_cast<uint32_t>(fileSize));
  PutU32LE(out, 0);
  PutU32LE(out, static_cast<uint32_t>(pixelOffset));

  // Information header: a positive height stores the bottom row first.
  PutU32LE(out, 40);
  PutU32LE(out, static_cast<uint32_t>(bitmap.Width()));
  PutU32LE(out, static_cast<uint32_t>(bitmap.Height()));
  PutU16LE(out, 1);
  PutU16LE(out, 24);
  PutU32LE(out, 0);
  PutU32LE(out, static_cast<uint32_t>(pixelBytes));
  PutU32LE(out, 0);
  PutU32LE(out, 0);
  PutU32LE(out, static_cast<uint32_t>(colors));
  PutU32LE(out, 0);

  for (size_t i = 0; i < colors; ++i) {
    const TPaletteEntry& e = bitmap.Palette[i];
    out.insert(out.end(), {e.Blue, e.Green, e.Red, 0});
  }

  const size_t padding = static_cast<size_t>(rowBytes - bitmap.Stride());
  for (int32_t y = bitmap.Height() - 1; y >= 0; --y) {
    const uint8_t* row = bitmap.ScanLine(y);
    out.insert(out.end(), row, row + bitmap.Stride());
    out.insert(out.end(), padding, 0);
  }
  return out;
}

}  // namespace pictrim
