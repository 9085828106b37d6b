#include "psd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "bytereader.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "Photoshop";

enum Mode { kBitmap = 0, kGrayscale = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kMultichannel = 7,
            kDuotone = 8, kLab = 9 };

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

// The section of the given length at the reader, which then stands after it.
std::span<const uint8_t> Section(ByteReader& in) {
  uint32_t length = in.U32BE();
  return in.Bytes(length);
}

// The data of image resource `id`, or nothing. Resources are 8BIM blocks with a padded Pascal
// name and padded data; a damaged list ends the search.
std::optional<std::span<const uint8_t>> FindResource(std::span<const uint8_t> resources, uint16_t id) {
  ByteReader in(resources, kFormat);
  while (in.Remaining() >= 12) {
    if (std::memcmp(in.Bytes(4).data(), "8BIM", 4) != 0) break;
    uint16_t found = in.U16BE();
    uint8_t nameLength = in.U8();
    uint64_t namePadding = nameLength % 2 == 0 ? 1 : 0;  // the name, padded to an even size
    if (in.Remaining() < nameLength + namePadding + 4) break;
    in.Skip(nameLength + namePadding);
    uint32_t size = in.U32BE();
    if (in.Remaining() < size) break;
    std::span<const uint8_t> data = in.Bytes(size);
    if (found == id) return data;
    if (size % 2) in.Skip(std::min<uint64_t>(1, in.Remaining()));
  }
  return std::nullopt;
}

// The index of the transparent colour of an indexed picture (image resource 1047), or -1.
int TransparentIndex(std::span<const uint8_t> resources) {
  std::optional<std::span<const uint8_t>> data = FindResource(resources, 1047);
  return data && data->size() >= 2 ? ((*data)[0] << 8) | (*data)[1] : -1;
}

// Whether the merged image's first channel after its colour channels is its transparency.
// Photoshop marks that with a negative layer count; its own further channels (saved selections,
// spot colours) always carry names (image resources 1006, 1045). So a file with layers says so
// itself, and in a file without layers an unnamed further channel is the transparency.
bool MergedImageHasTransparency(std::span<const uint8_t> layersAndMasks,
                                std::span<const uint8_t> resources) {
  ByteReader in(layersAndMasks, kFormat);
  int layerCount = 0;
  if (in.Remaining() >= 6 && in.U32BE() >= 2) layerCount = in.I16BE();
  if (layerCount != 0) return layerCount < 0;
  return !FindResource(resources, 1006) && !FindResource(resources, 1045);
}

// Draws the merged image over white by its transparency. Photoshop itself stores the colours of a
// merged image with transparency already flattened over white, and drawing those again would
// lighten every half-transparent pixel; other programs store the colours as they are. Flattened
// colours are never darker than white shows through (255 - alpha), so only a picture with a darker
// pixel is drawn over white.
void DrawOverWhite(TBitmap& image, const std::vector<uint8_t>& alpha) {
  const size_t width = static_cast<size_t>(image.Width());
  bool flattened = true;
  for (int32_t y = 0; y < image.Height() && flattened; ++y) {
    const uint8_t* p = image.ScanLine(y);
    const uint8_t* a = alpha.data() + y * width;
    for (size_t x = 0; x < 3 * width; ++x)
      if (p[x] + 1 < 255 - a[x / 3]) {  // one level of rounding allowed for 16-bit channels
        flattened = false;
        break;
      }
  }
  if (flattened) return;
  for (int32_t y = 0; y < image.Height(); ++y) {
    uint8_t* p = image.ScanLine(y);
    const uint8_t* a = alpha.data() + y * width;
    for (size_t x = 0; x < 3 * width; ++x) p[x] = OverWhite(p[x], a[x / 3]);
  }
}

}  // namespace

TGraphic ReadPSD(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  if (std::memcmp(in.Bytes(4).data(), "8BPS", 4) != 0) in.Fail("the file is not a Photoshop picture");
  uint16_t version = in.U16BE();
  if (version == 2) in.Fail("large document (PSB) files are not supported");
  if (version != 1) in.Fail(FormatText("version %d is not supported", version));
  in.Skip(6);
  uint16_t channels = in.U16BE();
  uint32_t height = in.U32BE();
  uint32_t width = in.U32BE();
  uint16_t depth = in.U16BE();
  uint16_t mode = in.U16BE();

  if (mode != kBitmap && mode != kGrayscale && mode != kIndexed && mode != kRGB && mode != kCMYK &&
      mode != kDuotone && mode != kLab)
    in.Fail(FormatText("colour mode %d is not supported", mode));
  if (mode == kBitmap ? depth != 1 : depth != 8 && depth != 16)
    in.Fail(FormatText("%d bits per channel are not supported in colour mode %d", depth, mode));
  int colorChannels = ColorChannels(mode);
  if (channels < colorChannels)
    in.Fail(FormatText("%d channels are too few for colour mode %d", channels, mode));
  CheckPictureSize<EInvalidGraphic>(width, height, kFormat);

  std::span<const uint8_t> modeData = Section(in);
  std::span<const uint8_t> resources = Section(in);
  std::span<const uint8_t> layersAndMasks = Section(in);  // the merged image follows them
  uint16_t compression = in.U16BE();
  if (compression > 1) in.Fail(FormatText("compression %d is not supported", compression));

  // The merged image's transparency, when it has one, is the channel after the colour channels.
  bool hasAlpha = mode != kBitmap && mode != kIndexed && channels > colorChannels &&
                  MergedImageHasTransparency(layersAndMasks, resources);
  int readChannels = colorChannels + (hasAlpha ? 1 : 0);
  uint64_t rowBytes = depth == 1 ? (uint64_t{width} + 7) / 8 : uint64_t{width} * (depth / 8);
  uint64_t rows = uint64_t{height} * readChannels;
  std::vector<uint16_t> counts;
  if (compression == 1) {
    in.Require(uint64_t{height} * channels * 2);
    counts.resize(rows);
    // Two bytes of PackBits give at most 128 bytes of a row, so the file must hold at least that
    // much for every row before the picture is made.
    uint64_t shortest = (rowBytes + 127) / 128 * 2, total = 0;
    for (uint16_t& c : counts) {
      c = in.U16BE();
      if (c < shortest) in.Fail("a row of packed data is too short for the picture's width");
      total += c;
    }
    in.Skip((uint64_t{height} * channels - rows) * 2);
    in.Require(total);
  } else {
    in.Require(rows * rowBytes);
  }

  TGraphic picture;
  picture.Image = NewPictureBitmap(width, height, kFormat);
  if (picture.Image.Empty()) return picture;
  if (mode == kIndexed) {
    if (modeData.size() < 768) in.Fail("the colour table is missing");
    picture.Image.Palette.resize(256);
    for (size_t i = 0; i < 256; ++i)
      picture.Image.Palette[i] = {modeData[i], modeData[256 + i], modeData[512 + i]};
  }

  // The channels, a plane after the other, each as bytes; the first three go straight into the
  // bitmap's three bytes per pixel, CMYK's black and the transparency beside it.
  std::vector<uint8_t> black, alpha;
  if (colorChannels == 4) black.resize(uint64_t{width} * height);
  if (hasAlpha) alpha.resize(uint64_t{width} * height);
  std::vector<uint8_t> row(rowBytes);
  for (int c = 0; c < readChannels; ++c) {
    for (uint32_t y = 0; y < height; ++y) {
      if (compression == 1) {
        ByteReader packed(in.Bytes(counts[static_cast<uint64_t>(c) * height + y]), kFormat);
        UnpackBits(packed, row);
      } else {
        in.Read(row.data(), row.size());
      }
      bool inBitmap = c < 3 && c < colorChannels;
      uint8_t* target = inBitmap           ? picture.Image.ScanLine(static_cast<int32_t>(y)) + c
                        : c < colorChannels ? black.data() + uint64_t{y} * width
                                            : alpha.data() + uint64_t{y} * width;
      size_t step = inBitmap ? 3 : 1;
      for (uint32_t x = 0; x < width; ++x, target += step) {
        if (depth == 1)  // a set bit is black
          *target = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        else if (depth == 16)
          *target = Sample16To8((row[2 * x] << 8) | row[2 * x + 1]);
        else
          *target = row[x];
      }
    }
  }

  // An indexed picture's transparent colour is white and reported; a transparency channel is
  // drawn over white below.
  int transparent = mode == kIndexed ? TransparentIndex(resources) : -1;
  picture.Transparent = transparent >= 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* p = picture.Image.ScanLine(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      uint8_t rgb[3];
      switch (mode) {
        case kRGB:
          std::memcpy(rgb, p, 3);
          break;
        case kCMYK: {
          // Stored inverted: 255 is no ink.
          uint8_t k = black[uint64_t{y} * width + x];
          for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>((p[i] * k + 127) / 255);
          break;
        }
        case kLab:
          LabToRGB(p[0], p[1], p[2], rgb);
          break;
        case kIndexed:
          if (p[0] == transparent) {
            rgb[0] = rgb[1] = rgb[2] = 255;
          } else {
            const TPaletteEntry& e = picture.Image.Palette[p[0]];
            rgb[0] = e.Red, rgb[1] = e.Green, rgb[2] = e.Blue;
          }
          break;
        default:  // bitmap, grayscale, duotone (its gray data)
          rgb[0] = rgb[1] = rgb[2] = p[0];
      }
      p[0] = rgb[2];
      p[1] = rgb[1];
      p[2] = rgb[0];
    }
  }
  if (hasAlpha) DrawOverWhite(picture.Image, alpha);
  return picture;
}

const PictureFormat PsdFormat{"Photoshop", ReadPSD, nullptr};

}  // namespace pictrim
