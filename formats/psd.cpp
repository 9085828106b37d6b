// Photoshop pictures, read as Adobe's Photoshop file formats reference lays out a PSD
// file: the header, the colour mode data, the image resources, the layer and mask information and
// the image data, which holds the merged image that is read here.
#include "psd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytereader.h"
#include "own_rows.h"
#include "pixels.h"
#include "source_reader.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "Photoshop";

constexpr char kSignature[4] = {'8', 'B', 'P', 'S'};
constexpr uint16_t kVersionPSD = 1, kVersionPSB = 2;
constexpr uint64_t kReservedBytes = 6;

enum Mode { kBitmap = 0, kGrayscale = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kMultichannel = 7,
            kDuotone = 8, kLab = 9 };

enum Compression : uint16_t { kRaw = 0, kPackBits = 1 };

// Image resources: blocks behind this signature, and the ids read here.
constexpr char kResourceSignature[4] = {'8', 'B', 'I', 'M'};
constexpr uint16_t kAlphaChannelNames = 1006, kUnicodeAlphaNames = 1045, kTransparencyIndex = 1047;

// An indexed picture's colour mode data: 256 reds, then 256 greens, then 256 blues.
constexpr size_t kColorTableEntries = 256;

struct PSDHeader {
  uint16_t channels = 0;
  uint32_t height = 0, width = 0;
  uint16_t depth = 0;
  uint16_t mode = 0;

  // The bytes of one row of one channel.
  uint64_t RowBytes() const {
    return depth == 1 ? (uint64_t{width} + 7) / 8 : uint64_t{width} * (depth / 8);
  }
};

// The colour channels of a mode; further channels are alpha channels and spot colours.
int ColorChannels(int mode) {
  switch (mode) {
    case kRGB:
    case kLab:
      return 3;
    case kCMYK:
      return 4;
    default:
      return 1;
  }
}

// Reads the header. The signature and the version come first: they decide whether the rest is the
// header of a picture that can be read at all.
PSDHeader ReadPSDHeader(SourceReader& in) {
  if (std::memcmp(in.Bytes(4).data(), kSignature, 4) != 0)
    in.Fail("the file is not a Photoshop picture");
  const uint16_t version = in.U16BE();
  if (version == kVersionPSB) in.Fail("large document (PSB) files are not supported");
  if (version != kVersionPSD) in.Fail(FormatText("version %d is not supported", version));
  in.Skip(kReservedBytes);
  PSDHeader h;
  h.channels = in.U16BE();
  h.height = in.U32BE();
  h.width = in.U32BE();
  h.depth = in.U16BE();
  h.mode = in.U16BE();
  return h;
}

void CheckPSDHeader(const SourceReader& in, const PSDHeader& h, RowsFor use) {
  const int mode = h.mode, depth = h.depth;
  if (mode != kBitmap && mode != kGrayscale && mode != kIndexed && mode != kRGB && mode != kCMYK &&
      mode != kDuotone && mode != kLab)
    in.Fail(FormatText("colour mode %d is not supported", mode));
  if (mode == kBitmap ? depth != 1 : depth != 8 && depth != 16)
    in.Fail(FormatText("%d bits per channel are not supported in colour mode %d", depth, mode));
  if (h.channels < ColorChannels(mode))
    in.Fail(FormatText("%d channels are too few for colour mode %d", h.channels, mode));
  CheckHeaderSize(use, h.width, h.height, kFormat);
}

// Where a section lies in the file: its bytes after its length.
struct Section {
  uint64_t offset = 0, length = 0;
  uint64_t End() const { return offset + length; }
};

// The three sections between the header and the image data, each behind its length. Only their
// places are kept: what is read of them is read where they lie.
struct PSDSections {
  Section modeData, resources, layersAndMasks;
};

Section ReadSection(SourceReader& in) {
  const uint32_t length = in.U32BE();
  const Section section{in.Position(), length};
  in.Skip(length);
  return section;
}

PSDSections ReadSections(SourceReader& in) {
  PSDSections s;
  s.modeData = ReadSection(in);
  s.resources = ReadSection(in);
  s.layersAndMasks = ReadSection(in);
  return s;
}

// Where the data of image resource `id` lies, or nothing. Resources are 8BIM blocks with a padded
// Pascal name and padded data; a damaged list ends the search. in is a reader of the file.
std::optional<Section> FindResource(SourceReader in, const Section& resources, uint16_t id) {
  in.Seek(resources.offset);
  auto remaining = [&] { return resources.End() - in.Position(); };
  while (remaining() >= 12) {
    if (std::memcmp(in.Bytes(4).data(), kResourceSignature, 4) != 0) break;
    uint16_t found = in.U16BE();
    uint8_t nameLength = in.U8();
    uint64_t namePadding = nameLength % 2 == 0 ? 1 : 0;  // the name, padded to an even size
    if (remaining() < nameLength + namePadding + 4) break;
    in.Skip(nameLength + namePadding);
    uint32_t size = in.U32BE();
    if (remaining() < size) break;
    const Section data{in.Position(), size};
    in.Skip(size);
    if (found == id) return data;
    if (size % 2) in.Skip(std::min<uint64_t>(1, remaining()));
  }
  return std::nullopt;
}

// The index of the transparent colour of an indexed picture, or -1.
int TransparentIndex(const SourceReader& in, const Section& resources) {
  std::optional<Section> data = FindResource(in, resources, kTransparencyIndex);
  if (!data || data->length < 2) return -1;
  SourceReader index = in;
  index.Seek(data->offset);
  return index.U16BE();
}

// Whether the merged image's first channel after its colour channels is its transparency.
// Photoshop marks that with a negative layer count; its own further channels (saved selections,
// spot colours) always carry names. So a file with layers says so itself, and in a file without
// layers an unnamed further channel is the transparency.
bool MergedImageHasTransparency(SourceReader in, const PSDSections& sections) {
  int layerCount = 0;
  in.Seek(sections.layersAndMasks.offset);
  if (sections.layersAndMasks.length >= 6 && in.U32BE() >= 2) layerCount = in.I16BE();
  if (layerCount != 0) return layerCount < 0;
  return !FindResource(in, sections.resources, kAlphaChannelNames) &&
         !FindResource(in, sections.resources, kUnicodeAlphaNames);
}

// The colour table of an indexed picture.
TPalette ReadColorTable(SourceReader in, const Section& modeData) {
  if (modeData.length < 3 * kColorTableEntries) in.Fail("the colour table is missing");
  in.Seek(modeData.offset);
  const std::span<const uint8_t> table = in.Bytes(3 * kColorTableEntries);
  TPalette palette(kColorTableEntries);
  const uint8_t* red = table.data();
  const uint8_t* green = red + kColorTableEntries;
  const uint8_t* blue = green + kColorTableEntries;
  for (size_t i = 0; i < kColorTableEntries; ++i) palette[i] = {red[i], green[i], blue[i]};
  return palette;
}

// PackBits: n in 0..127 copies n + 1 bytes, n in -127..-1 repeats the next byte 1 - n times, -128
// does nothing. A row that runs long is cut; one that ends early is damaged.
void UnpackBits(ByteReader& in, std::vector<uint8_t>& row) {
  size_t i = 0;
  while (i < row.size() && !in.AtEnd()) {
    int n = static_cast<int8_t>(in.U8());
    if (n >= 0) {
      std::span<const uint8_t> run = in.Bytes(static_cast<uint64_t>(n) + 1);
      for (size_t k = 0; k < run.size() && i < row.size(); ++k) row[i++] = run[k];
    } else if (n != -128) {
      uint8_t v = in.U8();
      for (int k = 0; k < 1 - n && i < row.size(); ++k) row[i++] = v;
    }
  }
  if (i < row.size()) in.Fail("a row of packed data ends early");
}

// The image data: the channels one after the other, each row by row, raw or packed with PackBits
// behind a table of every row's byte count (of all channels). Only the first `channels` channels
// are read; a row of all of them is decoded at a time, each channel's rows in order, through a
// reader of its own, so that the channels, which lie apart in the file, are each read a buffer at a
// time.
class MergedImage {
 public:
  // Reads the row table and checks, before any picture is made, that the file holds every row
  // that will be read. The reader stands after the compression field.
  MergedImage(SourceReader& in, const PSDHeader& h, uint16_t compression, int channels)
      : h_(h), channels_(channels), packed_(compression == kPackBits),
        next_(static_cast<size_t>(channels)) {
    const uint64_t rows = uint64_t{h.height} * channels;
    if (packed_)
      ReadRowLengths(in, rows);
    else
      in.Require(rows * h.RowBytes());
    uint64_t start = in.Position();
    for (int c = 0; c < channels; ++c) {
      next_[static_cast<size_t>(c)] = start;
      start += ChannelLength(c);
    }
    first_ = next_;
    readers_.assign(static_cast<size_t>(channels), in);
  }

  // Bytes of the buffer that Allocate makes: one row of one channel.
  uint64_t BufferBytes() const { return h_.RowBytes(); }
  void Allocate() { row_.resize(h_.RowBytes()); }

  // Goes back to the first row.
  void Rewind() { next_ = first_; }

  // Decodes row y of every channel read, one byte a pixel, into planes: channel c at c * width.
  void ReadRow(uint32_t y, uint8_t* planes) {
    for (int c = 0; c < channels_; ++c) {
      uint64_t& next = next_[static_cast<size_t>(c)];
      SourceReader& in = readers_[static_cast<size_t>(c)];
      in.Seek(next);
      const uint64_t length = RowLength(c, y);
      next += length;
      if (packed_) {
        ByteReader packed(in.Bytes(length), kFormat);
        UnpackBits(packed, row_);
      } else {
        in.Read(row_.data(), row_.size());
      }
      PutSamples(planes + static_cast<size_t>(c) * h_.width);
    }
  }

 private:
  // Two bytes of PackBits give at most 128 bytes of a row, so the file must hold at least that much
  // for every row before the picture is made.
  void ReadRowLengths(SourceReader& in, uint64_t rows) {
    in.Require(uint64_t{h_.height} * h_.channels * 2);
    lengths_.resize(rows);
    const uint64_t shortest = (h_.RowBytes() + 127) / 128 * 2;
    uint64_t total = 0;
    for (uint16_t& length : lengths_) {
      length = in.U16BE();
      if (length < shortest) in.Fail("a row of packed data is too short for the picture's width");
      total += length;
    }
    in.Skip((uint64_t{h_.height} * h_.channels - rows) * 2);
    in.Require(total);
  }

  uint64_t RowLength(int c, uint32_t y) const {
    return packed_ ? lengths_[static_cast<uint64_t>(c) * h_.height + y] : h_.RowBytes();
  }

  // The bytes of every row of channel c.
  uint64_t ChannelLength(int c) const {
    if (!packed_) return uint64_t{h_.height} * h_.RowBytes();
    uint64_t length = 0;
    for (uint32_t y = 0; y < h_.height; ++y) length += RowLength(c, y);
    return length;
  }

  // The row just read as bytes: a set bit is black, 16-bit samples are rounded to 8 bits.
  void PutSamples(uint8_t* target) const {
    for (uint32_t x = 0; x < h_.width; ++x) {
      if (h_.depth == 1)
        target[x] = (row_[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
      else if (h_.depth == 16)
        target[x] = Sample16To8((row_[2 * x] << 8) | row_[2 * x + 1]);
      else
        target[x] = row_[x];
    }
  }

  const PSDHeader& h_;
  int channels_;
  bool packed_;
  std::vector<uint16_t> lengths_;
  std::vector<uint8_t> row_;
  std::vector<uint64_t> next_;  // where each channel's next row starts
  std::vector<uint64_t> first_;  // where each channel's first row starts
  std::vector<SourceReader> readers_;  // one for each channel
};

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// CIE L*a*b* (D50, as Photoshop keeps it) to sRGB.
void LabToRGB(uint8_t l, uint8_t a, uint8_t b, uint8_t rgb[3]) {
  double fy = (l * 100.0 / 255.0 + 16.0) / 116.0;
  double fx = fy + (a - 128.0) / 500.0;
  double fz = fy - (b - 128.0) / 200.0;
  auto inverse = [](double f) { return f > 6.0 / 29.0 ? f * f * f : 3 * (6.0 / 29.0) * (6.0 / 29.0) * (f - 4.0 / 29.0); };
  double x = 0.9642 * inverse(fx), y = inverse(fy), z = 0.8249 * inverse(fz);
  // XYZ (D50) to linear sRGB, with the white point adapted.
  double linear[3] = {3.1338561 * x - 1.6168667 * y - 0.4906146 * z,
                      -0.9787684 * x + 1.9161415 * y + 0.0334540 * z,
                      0.0719453 * x - 0.2289914 * y + 1.4052427 * z};
  for (int i = 0; i < 3; ++i) {
    double c = std::clamp(linear[i], 0.0, 1.0);
    c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    rgb[i] = ToByte(c * 255);
  }
}

// One row of the colour channels (planes, as MergedImage::ReadRow leaves them) as 24-bit pixels.
// An indexed picture's transparent colour is white.
void ColorRow(const PSDHeader& h, const uint8_t* planes, const TPalette& palette, int transparent,
              uint8_t* out) {
  const size_t width = h.width;
  for (size_t x = 0; x < width; ++x) {
    auto sample = [&](int c) { return planes[static_cast<size_t>(c) * width + x]; };
    uint8_t rgb[3];
    switch (h.mode) {
      case kRGB:
        for (int i = 0; i < 3; ++i) rgb[i] = sample(i);
        break;
      case kCMYK:  // stored inverted: 255 is no ink
        for (int i = 0; i < 3; ++i)
          rgb[i] = static_cast<uint8_t>((sample(i) * sample(3) + 127) / 255);
        break;
      case kLab:
        LabToRGB(sample(0), sample(1), sample(2), rgb);
        break;
      case kIndexed:
        if (sample(0) == transparent) {
          rgb[0] = rgb[1] = rgb[2] = 255;
        } else {
          const TPaletteEntry& e = palette[sample(0)];
          rgb[0] = e.Red, rgb[1] = e.Green, rgb[2] = e.Blue;
        }
        break;
      default:  // bitmap, grayscale, duotone (its gray data)
        rgb[0] = rgb[1] = rgb[2] = sample(0);
    }
    PutRGB(out, static_cast<int64_t>(x), rgb[0], rgb[1], rgb[2]);
  }
}

// Whether a row of the merged image may hold colours already flattened over white by its
// transparency. Photoshop itself stores the colours of a merged image with transparency flattened
// over white, and drawing those again would lighten every half-transparent pixel; other programs
// store the colours as they are. Flattened colours are never darker than white shows through
// (255 - alpha), so only a picture with a darker pixel is drawn over white.
bool RowMayBeFlattened(const uint8_t* row, const uint8_t* alpha, size_t width) {
  for (size_t x = 0; x < 3 * width; ++x)
    if (row[x] + 1 < 255 - alpha[x / 3]) return false;  // one level of rounding allowed for 16-bit channels
  return true;
}

// The merged image's rows from the top, each decoded from the channels as it is asked for while the
// file is read.
class PsdRows : public OwnRows {
 public:
  PsdRows(ByteSource& source, RowsFor use) : OwnRows(use, kFormat), in_(source, kFormat) {
    h_ = ReadPSDHeader(in_);
    CheckPSDHeader(in_, h_, use);
    const PSDSections sections = ReadSections(in_);
    const uint16_t compression = in_.U16BE();
    if (compression > kPackBits) in_.Fail(FormatText("compression %d is not supported", compression));

    // The merged image's transparency, when it has one, is the channel after the colour channels.
    colorChannels_ = ColorChannels(h_.mode);
    hasAlpha_ = h_.mode != kBitmap && h_.mode != kIndexed && h_.channels > colorChannels_ &&
                MergedImageHasTransparency(in_, sections);
    const int readChannels = colorChannels_ + (hasAlpha_ ? 1 : 0);
    if (compression == kPackBits) Reserve(uint64_t{h_.height} * static_cast<uint64_t>(readChannels) * sizeof(uint16_t));
    image_.emplace(in_, h_, compression, readChannels);
    Width = static_cast<int32_t>(h_.width);
    Height = static_cast<int32_t>(h_.height);
    if (h_.width == 0 || h_.height == 0) return;
    if (h_.mode == kIndexed) Palette = ReadColorTable(in_, sections.modeData);
    transparent_ = h_.mode == kIndexed ? TransparentIndex(in_, sections.resources) : -1;
    Transparent = transparent_ >= 0;

    const size_t width = h_.width;
    Reserve(image_->BufferBytes() + static_cast<uint64_t>(readChannels) * width);
    image_->Allocate();
    planes_.resize(static_cast<size_t>(readChannels) * width);
    if (!hasAlpha_) return;
    // Whether the colours are drawn over white: the rows are looked through up to the first that
    // cannot be flattened.
    Reserve(3 * uint64_t{width});
    std::vector<uint8_t> row(3 * width);
    bool flattened = true;
    for (uint32_t y = 0; y < h_.height && flattened; ++y) {
      DecodeRow(row.data());
      flattened = RowMayBeFlattened(row.data(), Alpha(), width);
    }
    drawOverWhite_ = !flattened;
    image_->Rewind();
    next_ = 0;
  }

  void ReadRow(uint8_t* bgr) override {
    DecodeRow(bgr);
    if (drawOverWhite_) {
      const uint8_t* a = Alpha();
      for (size_t x = 0; x < 3 * size_t{h_.width}; ++x) bgr[x] = OverWhite(bgr[x], a[x / 3]);
    }
  }

 private:
  void DecodeRow(uint8_t* bgr) {
    image_->ReadRow(next_++, planes_.data());
    ColorRow(h_, planes_.data(), Palette, transparent_, bgr);
  }
  const uint8_t* Alpha() const { return planes_.data() + static_cast<size_t>(colorChannels_) * h_.width; }

  SourceReader in_;
  PSDHeader h_;
  int colorChannels_ = 0;
  bool hasAlpha_ = false, drawOverWhite_ = false;
  int transparent_ = -1;
  std::optional<MergedImage> image_;
  std::vector<uint8_t> planes_;
  uint32_t next_ = 0;
};

std::unique_ptr<PictureRows> OpenPSDRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<PsdRows>(source);
}

}  // namespace

TGraphic ReadPSD(std::span<const uint8_t> file, const std::string&) { return ReadOwnWhole<PsdRows>(file); }

const PictureFormat PsdFormat{"Photoshop", ReadPSD, nullptr, OpenPSDRows};

}  // namespace pictrim
