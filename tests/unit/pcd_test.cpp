// The Kodak Photo-CD (PCD) reader: the Base image, its colours and its rotation.
#include "pcd.h"

#include "reader_test_support.h"

namespace pictrim {
namespace {

constexpr size_t kBase = 0x30000;
constexpr size_t kPairBytes = 768 * 2 + 384 * 2;  // two luma rows and their two chroma rows

// A pack whose Base image is black, with a white pixel at (0, 0) and a reddish 2 x 2 block at
// (2, 0)..(3, 1).
Bytes Pack(int rotation) {
  Bytes b;
  b.PadTo(0x800).Text("PCD_IPI").PadTo(0xE02).U8(0x08 | rotation).PadTo(kBase);
  b.Fill(768 * 512 * 3 / 2);
  for (size_t pair = 0; pair < 256; ++pair) {  // neutral chroma everywhere
    size_t chroma = kBase + pair * kPairBytes + 768 * 2;
    std::fill(b.data.begin() + chroma, b.data.begin() + chroma + 384, uint8_t{156});
    std::fill(b.data.begin() + chroma + 384, b.data.begin() + chroma + 768, uint8_t{137});
  }
  b.data[kBase] = 188;                                          // Y of (0, 0): white
  for (size_t at : {2, 3, 768 + 2, 768 + 3}) b.data[kBase + at] = 100;
  b.data[kBase + 768 * 2 + 384 + 1] = 200;                      // C2 of pixels 2 and 3
  return b;
}

TEST(PCDReader, BaseImageColoursFromPhotoYCC) {
  TGraphic picture = PcdFormat.Read(Pack(0).data, "x.pcd");
  ASSERT_EQ(picture.Image.Width(), 768);
  ASSERT_EQ(picture.Image.Height(), 512);
  TColor reddish = RGBToColor(251, 77, 136);
  EXPECT_EQ(picture.Image.Pixel(0, 0), kWhite);
  EXPECT_EQ(picture.Image.Pixel(1, 0), kBlack);
  for (int y : {0, 1})
    for (int x : {2, 3}) EXPECT_EQ(picture.Image.Pixel(x, y), reddish) << x << ", " << y;
  EXPECT_EQ(picture.Image.Pixel(4, 0), kBlack);
  EXPECT_EQ(picture.Image.Pixel(767, 511), kBlack);
  EXPECT_TRUE(picture.Image.Palette.empty());
  EXPECT_FALSE(picture.Transparent);
}

TEST(PCDReader, TurnsThePictureAsThePackSays) {
  struct Case {
    int rotation, width, height, whiteX, whiteY;
  } cases[] = {
      {1, 512, 768, 0, 767},    // a quarter turn counter-clockwise
      {2, 768, 512, 767, 511},  // half a turn
      {3, 512, 768, 511, 0},    // a quarter turn clockwise
  };
  for (const Case& c : cases) {
    TGraphic picture = PcdFormat.Read(Pack(c.rotation).data, "x.pcd");
    ASSERT_EQ(picture.Image.Width(), c.width) << c.rotation;
    ASSERT_EQ(picture.Image.Height(), c.height) << c.rotation;
    EXPECT_EQ(picture.Image.Pixel(c.whiteX, c.whiteY), kWhite) << c.rotation;
    EXPECT_EQ(picture.Image.Pixel(c.width - 1 - c.whiteX, c.whiteY), kBlack) << c.rotation;
  }
}

TEST(PCDReader, DamagedFilesFailWithClearErrors) {
  Bytes cut = Pack(0);
  cut.PadTo(cut.Size() - 1);
  ExpectInvalid(PcdFormat, cut.data, "Cannot load Photo-CD image: the file is truncated");
  ExpectInvalid(PcdFormat, Bytes().Fill(0x800).data, "the file is truncated");
  Bytes unsigned_ = Pack(0);
  unsigned_.Put(0x800, {'X'});
  ExpectInvalid(PcdFormat, unsigned_.data, "the file is not a Photo-CD image pack");
}

}  // namespace
}  // namespace pictrim
