// The HEIF and AVIF readers on committed files, in both builds: the Windows build reads them
// through libheif.dll and libde265.dll beside the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// libheif decodes a picture whole; its rows are then handed out from the decoded image, which is
// never copied into a second picture: the same pixels and errors as the whole reader's, for the
// files and for each of them cut short.
TEST(HeifFiles, StreamedRowsAreTheWholePicture) {
  for (const char* name : {"heif/heif_photo.heic", "heif/avif_photo.avif"}) {
    const std::vector<uint8_t> file = ReadTestFile(name);
    const std::string as = std::string("photo.") + (std::string(name).ends_with("avif") ? "avif" : "heic");
    for (size_t size = file.size(); size > 0; size -= std::min(size, file.size() / 9 + 1)) {
      const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
      const fixtures::Outcome streamed = fixtures::StreamedOutcome(cut, as);
      EXPECT_TRUE(streamed == fixtures::WholeOutcome(cut, as)) << name << " cut to " << size << ": " << streamed.error;
      if (size == file.size()) {
        EXPECT_EQ(streamed.error, "") << name;
      }
    }
  }
}

}  // namespace
}  // namespace pictrim
