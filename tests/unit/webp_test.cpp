// The WebP reader (libwebp), against files that Debian's cwebp and img2webp make at test time and
// dwebp's decodings of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder_tools.h"
#include "picture_fixtures.h"
#include "pixels.h"
#include "reader_test_support.h"
#include "test_pictures.h"
#include "webp.h"

namespace pictrim {
namespace {

using namespace test;
using fixtures::LoadAs;
using fixtures::LoadErrorOf;

uint32_t Opaque(int32_t x, int32_t y) { return static_cast<uint32_t>(GradientBitmap(37, 21).Pixel(x, y)); }

// Transparent, half and opaque pixels of several colours (alpha in the top byte).
uint32_t WithAlpha(int32_t x, int32_t y) {
  const uint32_t alpha[] = {0, 1, 64, 128, 200, 254, 255};
  return (alpha[(x + y) % 7] << 24) | Opaque(x, y);
}

TBitmap OverWhitePicture(int32_t width, int32_t height, uint32_t (*color)(int32_t, int32_t)) {
  return BitmapOf(width, height, [color](int32_t x, int32_t y) {
    const uint32_t c = color(x, y), a = c >> 24;
    return RGBToColor(OverWhite(c & 0xFF, a), OverWhite((c >> 8) & 0xFF, a), OverWhite((c >> 16) & 0xFF, a));
  });
}

std::vector<uint8_t> Cwebp(const std::vector<uint8_t>& png, const std::string& options) {
  return Convert(png, "in.png", "cwebp -quiet " + options + " in.png -o out.webp", "out.webp");
}

// libwebp's own command-line decoding, as the PNG it writes (alpha put over white by our PNG reader).
TBitmap Dwebp(const std::vector<uint8_t>& webp) {
  return PngPicture(Convert(webp, "in.webp", "dwebp -quiet in.webp -o out.png", "out.png"));
}

TEST(WebPReader, LosslessGivesThePixelsExactly) {
  const std::vector<uint8_t> webp = Cwebp(Png8(37, 21, false, Opaque), "-lossless");
  ASSERT_FALSE(webp.empty());
  EXPECT_EQ(LargestDifference(LoadAs(webp, "picture.webp"), GradientBitmap(37, 21)), 0);
  // With alpha (-exact keeps the colours under transparent pixels as they are).
  const std::vector<uint8_t> alpha = Cwebp(Png8(37, 21, true, WithAlpha), "-lossless -exact");
  ASSERT_FALSE(alpha.empty());
  EXPECT_EQ(LargestDifference(LoadAs(alpha, "alpha.WEBP"), OverWhitePicture(37, 21, WithAlpha)), 0);
}

TEST(WebPReader, LossyMatchesTheEncodersOwnDecoding) {
  for (bool alpha : {false, true}) {
    const std::vector<uint8_t> webp = alpha ? Cwebp(Png8(37, 21, true, WithAlpha), "-q 80")
                                            : Cwebp(Png8(37, 21, false, Opaque), "-q 80");
    ASSERT_FALSE(webp.empty());
    const TBitmap picture = LoadAs(webp, "photo.webp");
    EXPECT_LE(LargestDifference(picture, Dwebp(webp)), 1) << "alpha " << alpha;
    if (!alpha) {
      EXPECT_LE(LargestDifference(picture, GradientBitmap(37, 21)), 24);
    }
  }
}

// Two frames: the first with alpha, the second opaque red.
std::vector<uint8_t> Animation() {
  TempFolder folder;
  WriteBytes(folder.Path("1.png"), Png8(37, 21, true, WithAlpha));
  WriteBytes(folder.Path("2.png"), Png8(37, 21, false, [](int32_t, int32_t) { return 0xFF0000u; }));
  if (!RunTool(folder, "img2webp -lossless 1.png 2.png -o anim.webp")) return {};
  return ReadBytes(folder.Path("anim.webp"));
}

TEST(WebPReader, AnAnimationGivesItsFirstFrame) {
  const std::vector<uint8_t> webp = Animation();
  ASSERT_FALSE(webp.empty());
  EXPECT_EQ(LargestDifference(LoadAs(webp, "anim.webp"), OverWhitePicture(37, 21, WithAlpha)), 0);
  ExpectEveryTruncationInvalid(WebPFormat, webp);
}

// Rows stream from libwebp's incremental decoder as the file is read: the picture, its profile and
// every error are those of the whole reader, for lossy and lossless pictures with and without
// alpha, one of many pieces of the file, an animation and one with a colour profile.
TEST(WebPReader, StreamedRowsAreTheWholePicture) {
  fixtures::PngLayout profiled;
  profiled.width = 37, profiled.height = 21, profiled.colorType = 2;
  for (int32_t y = 0; y < 21; ++y)
    for (int32_t x = 0; x < 37; ++x)
      for (int shift : {0, 8, 16}) profiled.rows.push_back(uint8_t(Opaque(x, y) >> shift));
  profiled.iccProfile = fixtures::SrgbProfile();
  const TBitmap noise = NoiseBitmap(300, 250);
  const std::vector<uint8_t> files[] = {
      Cwebp(Png8(37, 21, false, Opaque), "-q 80"),
      Cwebp(Png8(37, 21, true, WithAlpha), "-q 80"),
      Cwebp(Png8(37, 21, true, WithAlpha), "-lossless -exact"),
      Cwebp(Png8(300, 250, false, [&noise](int32_t x, int32_t y) { return uint32_t(noise.Pixel(x, y)); }), "-lossless"),
      Cwebp(fixtures::EncodePng(profiled), "-q 80 -metadata icc"),
      Animation(),
  };
  for (const std::vector<uint8_t>& file : files) {
    ASSERT_FALSE(file.empty());
    SCOPED_TRACE(testing::Message() << file.size() << " bytes");
    const fixtures::Outcome whole = fixtures::WholeOutcome(file, "photo.webp");
    ASSERT_EQ(whole.error, "");
    EXPECT_TRUE(fixtures::StreamedOutcome(file, "photo.webp") == whole);
    std::unique_ptr<ByteSource> source = std::make_unique<MemorySource>(file);
    EXPECT_EQ(WebPFormat.OpenRows(source, "photo.webp")->ColorProfile, ReadWebP(file).ColorProfile);
    for (size_t size = 0; size < file.size(); size += file.size() / 29 + 1) {
      const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
      const fixtures::Outcome streamed = fixtures::StreamedOutcome(cut, "photo.webp");
      EXPECT_TRUE(streamed == fixtures::WholeOutcome(cut, "photo.webp")) << "cut to " << size << ": " << streamed.error;
    }
  }
  EXPECT_FALSE(ReadWebP(files[4]).ColorProfile.empty());
  EXPECT_GT(files[3].size(), size_t{3} << 16);  // read in several pieces
}

// libwebp's lossless decoder keeps the picture's 32-bit pixels and 17 rows of them besides: for
// 16383 x 16383 pixels more working memory than a decoder may use. Such a header is refused before
// anything is decoded, streamed or whole.
TEST(WebPReader, LibwebpsOwnPixelsCountInTheBudget) {
  const uint32_t side = 16383 - 1, bits = side | side << 14;  // no alpha, version 0
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 18, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 6, 0, 0, 0,
                               0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24), 0};
  const std::string refused =
      "EOutOfMemory: Cannot load WebP image: decoding it needs more than the 1024 MiB of working memory a "
      "picture may use";
  EXPECT_EQ(fixtures::WholeOutcome(file, "big.webp").error, refused);
  EXPECT_EQ(fixtures::StreamedOutcome(file, "big.webp").error, refused);
}

TEST(WebPReader, DamagedAndOversizedFilesAreRefusedCleanly) {
  const std::vector<uint8_t> lossy = Cwebp(Png8(37, 21, false, Opaque), "-q 80");
  const std::vector<uint8_t> lossless = Cwebp(Png8(37, 21, true, WithAlpha), "-lossless");
  const std::vector<uint8_t> animation = Animation();
  ASSERT_FALSE(lossy.empty());
  ASSERT_FALSE(lossless.empty());
  ASSERT_FALSE(animation.empty());
  ExpectEveryTruncationInvalid(WebPFormat, lossy);
  ExpectEveryTruncationInvalid(WebPFormat, lossless);

  // A still image behind a VP8X header whose canvas (24-bit sizes minus one) is width x height.
  auto extended = [&](uint32_t width, uint32_t height) {
    std::vector<uint8_t> file(lossless.begin(), lossless.begin() + 12);
    const uint32_t w = width - 1, h = height - 1;
    file.insert(file.end(), {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x10, 0, 0, 0, static_cast<uint8_t>(w),
                             static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(h),
                             static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h >> 16)});
    file.insert(file.end(), lossless.begin() + 12, lossless.end());
    const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return file;
  };
  // The animation with its canvas made width x height.
  auto canvas = [&](uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = animation;
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8X");
    for (int i = 0; i < 3; ++i) {
      file.at(24 + i) = static_cast<uint8_t>((width - 1) >> (8 * i));
      file.at(27 + i) = static_cast<uint8_t>((height - 1) >> (8 * i));
    }
    return file;
  };
  std::vector<uint8_t> garbled = lossy;
  for (size_t i = 30; i < garbled.size(); ++i) garbled[i] ^= 0x5A;
  std::vector<uint8_t> bare(lossless.begin() + 20, lossless.end());  // the VP8L stream without RIFF
  const std::string text = "RIFF0000WEBPVP8 and nothing useful after it";
  struct Case {
    std::vector<uint8_t> file;
    const char* error;
  } cases[] = {
      {{}, "EInvalidGraphic: Cannot load WebP image: the file is not a WebP file"},
      {bare, "EInvalidGraphic: Cannot load WebP image: the file is not a WebP file"},
      {{text.begin(), text.end()}, "EInvalidGraphic: Cannot load WebP image: "},
      {garbled, "EInvalidGraphic: Cannot load WebP image: "},
      {extended(37, 21), "no error"},                                        // the image's own size
      {extended(38, 21), "EInvalidGraphic: Cannot load WebP image: the image data is damaged"},
      {canvas(36, 21), "EInvalidGraphic: Cannot load WebP image: the animation is damaged or truncated"},
      {canvas(16384, 16384),
       "EOutOfMemory: Cannot load WebP image: decoding it needs more than the 1024 MiB of working memory a "
       "picture may use"},
      {canvas(20000, 20000),
       "EInvalidGraphic: Cannot load WebP image: 20000 x 20000 pixels is larger than the 268435456 pixels"},
      {canvas(1 << 24, 1 << 24), "EInvalidGraphic: Cannot load WebP image: the image data is damaged"},
  };
  for (const Case& c : cases) {
    const std::string error = LoadErrorOf(c.file, "damaged.webp");
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.error << "\n" << error;
    EXPECT_TRUE(fixtures::StreamedOutcome(c.file, "damaged.webp") == fixtures::WholeOutcome(c.file, "damaged.webp"))
        << c.error << "\n" << fixtures::StreamedOutcome(c.file, "damaged.webp").error;  // rows streamed alike
  }
}

}  // namespace
}  // namespace pictrim
