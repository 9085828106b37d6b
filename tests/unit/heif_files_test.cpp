// The HEIF and AVIF readers on committed files, in both builds: the Windows build reads them
// through libheif.dll and libde265.dll beside the test program.
#include <gtest/gtest.h>

#include "encoder_tools.h"
#include "picture_fixtures.h"
#include "reader_test_support.h"

namespace pictrim {
namespace {

using namespace test;
using fixtures::LoadAs;
using fixtures::LoadErrorOf;

TEST(HeifFiles, HeicPhotoMatchesLibheifsOwnDecoding) {
  const TBitmap reference = PngPicture(ReadTestFile("heif/heif_photo_decoded.png"));
  ASSERT_EQ(reference.Width(), 64);
  ASSERT_EQ(reference.Height(), 43);
  for (const char* name : {"IMG_0001.HEIC", "photo.heif", "photo.hif"})
    EXPECT_LE(LargestDifference(LoadAs(ReadTestFile("heif/heif_photo.heic"), name), reference), 1) << name;
}

TEST(HeifFiles, LosslessAvifGivesTheSourcePixels) {
  EXPECT_EQ(LargestDifference(LoadAs(ReadTestFile("heif/avif_photo.avif"), "photo.avif"),
                              PngPicture(ReadTestFile("heif/heif_source.png"))),
            0);
}

TEST(HeifFiles, DamagedFilesNameTheirFormat) {
  std::vector<uint8_t> heic = ReadTestFile("heif/heif_photo.heic");
  heic.resize(heic.size() / 2);
  EXPECT_EQ(LoadErrorOf(heic, "photo.heic").rfind("EInvalidGraphic: Cannot load HEIF image: ", 0), 0u)
      << LoadErrorOf(heic, "photo.heic");
  const std::vector<uint8_t> png = ReadTestFile("heif/heif_source.png");
  EXPECT_EQ(LoadErrorOf(png, "photo.avif"),
            "EInvalidGraphic: Cannot load AVIF image: the file is not a HEIF or AVIF file");
}

}  // namespace
}  // namespace pictrim
