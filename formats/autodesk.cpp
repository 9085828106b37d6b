#include "autodesk.h"

#include "bytereader.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "Autodesk";
constexpr uint16_t kMagic = 0x9119;
// A bare 320 x 200 screen of palette indices, as early files hold without header or palette.
constexpr size_t kBareScreenSize = 320 * 200;

}  // namespace

TGraphic ReadAutodesk(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  TGraphic picture;
  if (file.size() == kBareScreenSize && !(file[0] == 0x19 && file[1] == 0x91)) {
    picture.Image = NewPictureBitmap(320, 200, kFormat);
    picture.Image.Palette = GrayPalette(256);
  } else {
    if (in.U16LE() != kMagic) in.Fail("the file is not an Autodesk Animator picture");
    uint16_t width = in.U16LE();
    uint16_t height = in.U16LE();
    in.Skip(4);  // position on screen
    uint8_t bits = in.U8();
    uint8_t compression = in.U8();
    in.Skip(4 + 16);  // image size, reserved
    if (bits != 8) in.Fail(FormatText("%d bits per pixel are not supported", bits));
    if (compression != 0) in.Fail(FormatText("compression %d is not supported", compression));
    in.Require(768 + uint64_t{width} * height);
    picture.Image = NewPictureBitmap(width, height, kFormat);
    // 6-bit VGA levels.
    picture.Image.Palette.resize(256);
    for (TPaletteEntry& e : picture.Image.Palette) {
      uint8_t rgb[3];
      for (uint8_t& v : rgb) v = ScaleSample(in.U8() & 63, 63);
      e = {rgb[0], rgb[1], rgb[2]};
    }
  }
  for (int y = 0; y < picture.Image.Height(); ++y) {
    std::span<const uint8_t> indices = in.Bytes(static_cast<uint64_t>(picture.Image.Width()));
    PutIndexedRow(picture.Image.ScanLine(y), indices, picture.Image.Palette);
  }
  return picture;
}

const PictureFormat AutodeskFormat{"Autodesk", ReadAutodesk, nullptr};

}  // namespace pictrim
