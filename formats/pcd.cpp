#include "pcd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bytereader.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "Photo-CD";
constexpr int kWidth = 768;
constexpr int kHeight = 512;
constexpr uint64_t kSignatureOffset = 0x800;
constexpr uint64_t kRotationOffset = 0xE02;
constexpr uint64_t kBaseOffset = 0x30000;

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// PhotoYCC to RGB; values beyond reference white (the highlights) are clipped.
void PutYCC(uint8_t* row, int x, uint8_t y, uint8_t c1, uint8_t c2) {
  double luma = 1.3584 * y;
  double chroma1 = 2.2179 * (c1 - 156);
  double chroma2 = 1.8215 * (c2 - 137);
  PutRGB(row, x, Clamp(luma + chroma2), Clamp(luma - 0.194 * chroma1 - 0.509 * chroma2),
         Clamp(luma + chroma1));
}

}  // namespace

TGraphic ReadPCD(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  in.Seek(kSignatureOffset);
  if (std::memcmp(in.Bytes(7).data(), "PCD_IPI", 7) != 0)
    in.Fail("the file is not a Photo-CD image pack");
  in.Seek(kRotationOffset);
  int rotation = in.U8() & 3;  // quarter turns counter-clockwise that show the picture upright

  // The Base image: per pair of rows, two rows of luma, then one row of each chroma at half
  // width.
  in.Seek(kBaseOffset);
  in.Require(uint64_t{kWidth} * kHeight * 3 / 2);
  TBitmap base = NewPictureBitmap(kWidth, kHeight, kFormat);
  for (int y = 0; y < kHeight; y += 2) {
    std::span<const uint8_t> luma = in.Bytes(2 * kWidth);
    std::span<const uint8_t> c1 = in.Bytes(kWidth / 2);
    std::span<const uint8_t> c2 = in.Bytes(kWidth / 2);
    for (int row = 0; row < 2; ++row) {
      uint8_t* line = base.ScanLine(y + row);
      for (int x = 0; x < kWidth; ++x)
        PutYCC(line, x, luma[row * kWidth + x], c1[x / 2], c2[x / 2]);
    }
  }

  TGraphic picture;
  if (rotation == 0) {
    picture.Image = std::move(base);
    return picture;
  }
  bool quarter = rotation != 2;
  int width = quarter ? kHeight : kWidth;
  int height = quarter ? kWidth : kHeight;
  picture.Image = NewPictureBitmap(width, height, kFormat);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* source = base.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      int tx, ty;
      if (rotation == 1) {  // a quarter turn counter-clockwise
        tx = y;
        ty = kWidth - 1 - x;
      } else if (rotation == 3) {  // a quarter turn clockwise
        tx = kHeight - 1 - y;
        ty = x;
      } else {
        tx = kWidth - 1 - x;
        ty = kHeight - 1 - y;
      }
      std::memcpy(picture.Image.ScanLine(ty) + 3 * tx, source + 3 * x, 3);
    }
  }
  return picture;
}

const PictureFormat PcdFormat{"Photo-CD", ReadPCD, nullptr};

}  // namespace pictrim
