// Photo-CD image packs (pcd), after the Image Pac layout of the Photo CD system description: the
// "PCD_IPI" signature at 0x800, the picture's rotation at 0xE02, and the Base image of 768 x 512
// pixels at 0x30000, stored as PhotoYCC with chroma at half width and half height. Only the Base
// image is read.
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
constexpr char kSignature[] = "PCD_IPI";
constexpr uint64_t kRotationOffset = 0xE02;
constexpr uint8_t kRotationMask = 3;
constexpr uint64_t kBaseOffset = 0x30000;
// Per pair of rows: two rows of luma, then one row of each chroma at half width.
constexpr uint64_t kBaseSize = uint64_t{kWidth} * kHeight * 3 / 2;

// Quarter turns counter-clockwise that show the picture upright.
enum Rotation { kUpright = 0, kQuarterLeft = 1, kHalfTurn = 2, kQuarterRight = 3 };

struct PcdHeader {
  int rotation = kUpright;
};

PcdHeader ReadPcdHeader(ByteReader& in) {
  in.Seek(kSignatureOffset);
  if (std::memcmp(in.Bytes(sizeof kSignature - 1).data(), kSignature, sizeof kSignature - 1) != 0)
    in.Fail("the file is not a Photo-CD image pack");
  in.Seek(kRotationOffset);
  PcdHeader header;
  header.rotation = in.U8() & kRotationMask;
  return header;
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// PhotoYCC to RGB; values beyond reference white (the highlights) are clipped.
void PutYCC(uint8_t* row, int x, uint8_t y, uint8_t c1, uint8_t c2) {
  double luma = 1.3584 * y;
  double chroma1 = 2.2179 * (c1 - 156);
  double chroma2 = 1.8215 * (c2 - 137);
  PutRGB(row, x, Clamp(luma + chroma2), Clamp(luma - 0.194 * chroma1 - 0.509 * chroma2),
         Clamp(luma + chroma1));
}

// Rows y and y + 1 of the Base image, which share their chroma.
void ReadBaseRowPair(ByteReader& in, TBitmap& base, int y) {
  std::span<const uint8_t> luma = in.Bytes(2 * kWidth);
  std::span<const uint8_t> c1 = in.Bytes(kWidth / 2);
  std::span<const uint8_t> c2 = in.Bytes(kWidth / 2);
  for (int row = 0; row < 2; ++row) {
    uint8_t* line = base.ScanLine(y + row);
    for (int x = 0; x < kWidth; ++x)
      PutYCC(line, x, luma[row * kWidth + x], c1[x / 2], c2[x / 2]);
  }
}

// The Base image turned upright.
TBitmap TurnBase(const TBitmap& base, int rotation) {
  bool quarter = rotation != kHalfTurn;
  TBitmap turned = NewPictureBitmap(quarter ? kHeight : kWidth, quarter ? kWidth : kHeight, kFormat);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* source = base.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      int tx, ty;
      if (rotation == kQuarterLeft) {
        tx = y;
        ty = kWidth - 1 - x;
      } else if (rotation == kQuarterRight) {
        tx = kHeight - 1 - y;
        ty = x;
      } else {
        tx = kWidth - 1 - x;
        ty = kHeight - 1 - y;
      }
      std::memcpy(turned.ScanLine(ty) + 3 * tx, source + 3 * x, 3);
    }
  }
  return turned;
}

}  // namespace

TGraphic ReadPCD(std::span<const uint8_t> file, const std::string&) {
  ByteReader in(file, kFormat);
  const PcdHeader header = ReadPcdHeader(in);
  in.Seek(kBaseOffset);
  in.Require(kBaseSize);
  TBitmap base = NewPictureBitmap(kWidth, kHeight, kFormat);
  for (int y = 0; y < kHeight; y += 2) ReadBaseRowPair(in, base, y);

  TGraphic picture;
  picture.Image = header.rotation == kUpright ? std::move(base) : TurnBase(base, header.rotation);
  return picture;
}

const PictureFormat PcdFormat{"Photo-CD", ReadPCD, nullptr};

}  // namespace pictrim
