// Autodesk Animator pictures (cel, pic), as the Animator file format notes describe them: a
// 32-byte header (the magic number 0x9119, width, height, position on screen, bits per pixel,
// compression, image size, reserved), a palette of 256 6-bit VGA colours, then the rows of
// palette indices from the top. Early files are a bare 320 x 200 screen of indices without header
// or palette.
#include "autodesk.h"

#include "bytereader.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "Autodesk";
constexpr uint16_t kMagic = 0x9119;
constexpr uint16_t kBareWidth = 320, kBareHeight = 200;
constexpr size_t kBareScreenSize = size_t{kBareWidth} * kBareHeight;
constexpr uint8_t kIndexBits = 8;
constexpr uint8_t kUncompressed = 0;
constexpr int kPaletteColours = 256;
constexpr uint64_t kPaletteSize = 3 * kPaletteColours;
constexpr uint8_t kVgaLevel = 63;  // the largest of the palette's 6-bit levels

struct AutodeskHeader {
  bool bare = false;  // a bare screen: no header, no palette
  uint16_t width = kBareWidth;
  uint16_t height = kBareHeight;
  uint8_t bits = kIndexBits;
  uint8_t compression = kUncompressed;
};

bool IsBareScreen(std::span<const uint8_t> file) {
  return file.size() == kBareScreenSize && !(file[0] == (kMagic & 0xFF) && file[1] == (kMagic >> 8));
}

AutodeskHeader ReadAutodeskHeader(ByteReader& in) {
  AutodeskHeader header;
  if (IsBareScreen(in.Data())) {
    header.bare = true;
    return header;
  }
  if (in.U16LE() != kMagic) in.Fail("the file is not an Autodesk Animator picture");
  header.width = in.U16LE();
  header.height = in.U16LE();
  in.Skip(4);  // position on screen
  header.bits = in.U8();
  header.compression = in.U8();
  in.Skip(4 + 16);  // image size, reserved
  return header;
}

// Only uncompressed 8-bit pictures, whose palette and rows must all be there.
void CheckAutodeskHeader(const ByteReader& in, const AutodeskHeader& header) {
  if (header.bare) return;
  if (header.bits != kIndexBits) in.Fail(FormatText("%d bits per pixel are not supported", header.bits));
  if (header.compression != kUncompressed)
    in.Fail(FormatText("compression %d is not supported", header.compression));
  in.Require(kPaletteSize + uint64_t{header.width} * header.height);
}

TPalette ReadVgaPalette(ByteReader& in) {
  TPalette palette(kPaletteColours);
  for (TPaletteEntry& e : palette) {
    uint8_t rgb[3];
    for (uint8_t& v : rgb) v = ScaleSample(in.U8() & kVgaLevel, kVgaLevel);
    e = {rgb[0], rgb[1], rgb[2]};
  }
  return palette;
}

}  // namespace

TGraphic ReadAutodesk(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  const AutodeskHeader header = ReadAutodeskHeader(in);
  CheckAutodeskHeader(in, header);
  TGraphic picture;
  picture.Image = NewPictureBitmap(header.width, header.height, kFormat);
  picture.Image.Palette = header.bare ? GrayPalette(kPaletteColours) : ReadVgaPalette(in);
  for (int y = 0; y < picture.Image.Height(); ++y) {
    std::span<const uint8_t> indices = in.Bytes(static_cast<uint64_t>(picture.Image.Width()));
    PutIndexedRow(picture.Image.ScanLine(y), indices, picture.Image.Palette);
  }
  return picture;
}

const PictureFormat AutodeskFormat{"Autodesk", ReadAutodesk, nullptr};

}  // namespace pictrim
