// The Autodesk Animator (CEL, PIC) reader.
#include "autodesk.h"

#include "reader_test_support.h"

namespace pictrim {
namespace {

// Writes the 16-bit value 0x9119, then width, height, two zero words, and the bits and compression
// bytes. After that come width × height as a 32-bit length, 16 zero bytes, and a 768-byte palette,
// which is 256 entries of three bytes each.
Bytes Cel(int width, int height, int bits = 8, int compression = 0) {
  Bytes b;
  b.U16LE(0x9119).U16LE(width).U16LE(height).U16LE(0).U16LE(0).U8(bits).U8(compression);
  b.U32LE(static_cast<uint32_t>(width * height)).Fill(16);
  // 6-bit palette: 0 black, 1 red, 2 green, 3 blue, 4 a middle gray; the rest black.
  b.U8s({0, 0, 0, 63, 0, 0, 0, 63, 0, 0, 0, 63, 32, 32, 32}).Fill(768 - 15);
  return b;
}

TEST(AutodeskReader, HeaderPaletteAndPixels) {
  Bytes b = Cel(3, 2);
  b.U8s({1, 2, 3, 4, 0, 1});
  TGraphic picture = AutodeskFormat.Read(b.data, "x.cel");
  // 32 × 255 / 63 is 129.5, and the expected 130 is that value rounded up; 63 likewise gives
  // kRed's full channel.
  TColor gray = RGBToColor(130, 130, 130);  // 32 of 63
  ExpectPixels(picture.Image, 3, 2, {kRed, kGreen, kBlue, gray, kBlack, kRed});
  ASSERT_EQ(picture.Image.Palette.size(), 256u);
  EXPECT_EQ(picture.Image.Palette[4], (TPaletteEntry{130, 130, 130}));
  EXPECT_FALSE(picture.Transparent);
}

// 64000 bytes with no header is read as a 320 × 200 gray screen, one byte per pixel. The mod-251
// pattern gives each checked point a known value; for example x 250, y 1 gives 570 % 251 = 68.
TEST(AutodeskReader, BareScreenOf64000BytesIsGray320By200) {
  Bytes b;
  for (int i = 0; i < 64000; ++i) b.U8(i % 251);
  TGraphic picture = AutodeskFormat.Read(b.data, "x.pic");
  ASSERT_EQ(picture.Image.Width(), 320);
  ASSERT_EQ(picture.Image.Height(), 200);
  for (int y : {0, 1, 199})
    for (int x : {0, 1, 250, 319}) {
      uint8_t v = static_cast<uint8_t>((y * 320 + x) % 251);
      EXPECT_EQ(picture.Image.Pixel(x, y), RGBToColor(v, v, v)) << x << ", " << y;
    }
}

TEST(AutodeskReader, DamagedFilesFailWithClearErrors) {
  // Every shortened form of a valid 2 by 1 picture must be refused.
  ExpectEveryTruncationInvalid(AutodeskFormat, Cel(2, 1).U8s({1, 2}).data);
  ExpectInvalid(AutodeskFormat, Bytes().U16LE(0x9500).Fill(900).data,
                "Cannot load Autodesk image: the file is not an Autodesk Animator picture");
  ExpectInvalid(AutodeskFormat, Cel(1, 1, 16).U8s({0, 0}).data, "16 bits per pixel");
  ExpectInvalid(AutodeskFormat, Cel(1, 1, 8, 1).U8(0).data, "compression 1");
}

}  // namespace
}  // namespace pictrim
