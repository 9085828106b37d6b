// Colour profiles: an RGB profile embedded in a picture goes into its copy unchanged, where the
// copy's format holds one; other profiles, damaged ones and oversized ones are dropped quietly.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "color_profile.h"
#include "fileio.h"
#include "jpeg2000.h"
#include "loader.h"
#include "picture_fixtures.h"
#include "registry.h"
#include "sizing_job.h"
#include "test_pictures.h"

#ifndef _WIN32
#include "encoder_tools.h"
#endif

#include <jpeglib.h>

namespace pictrim {
namespace {

using namespace test;
using fixtures::Bytes;
using fixtures::SavedProfile;
using fixtures::SrgbProfile;

// A matrix profile with the primaries and white point of Display P3 and the sRGB tone curve, as
// phones embed in their photos.
Bytes DisplayP3Profile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Bytes bytes = SavedProfile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return bytes;
}

Bytes GrayProfile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  Bytes bytes = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  return bytes;
}

Bytes WithDataColorSpace(Bytes profile, const char* space) {
  std::memcpy(profile.data() + 16, space, 4);
  return profile;
}

// The profile grown with zero bytes to `size`, its size field saying so.
Bytes GrownTo(Bytes profile, size_t size) {
  profile.resize(size);
  for (int i = 0; i < 4; ++i) profile[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return profile;
}

TEST(ColorProfile, OnlyWholeRgbProfilesWithinTheLimitAreKept) {
  const Bytes p3 = DisplayP3Profile();
  const Bytes shortened(p3.begin(), p3.end() - 1);
  Bytes lengthened = p3;
  lengthened.push_back(0);
  struct Case {
    const char* name;
    Bytes profile;
    bool kept;
  } cases[] = {
      {"Display P3", p3, true},
      {"sRGB", SrgbProfile(), true},
      {"grey", GrayProfile(), false},
      {"CMYK", WithDataColorSpace(p3, "CMYK"), false},
      {"Lab", SavedProfile(cmsCreateLab4Profile(nullptr)), false},
      {"shorter than its size field", shortened, false},
      {"longer than its size field", lengthened, false},
      {"no whole header", Bytes(p3.begin(), p3.begin() + 100), false},
      {"nothing", Bytes(), false},
      {"at the limit", GrownTo(p3, kMaxColorProfileBytes), true},
      {"over the limit", GrownTo(p3, kMaxColorProfileBytes + 1), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeptColorProfile(c.profile), c.kept ? c.profile : Bytes()) << c.name;
}

// ---- Sources made by the formats' own libraries and encoders ----------------------------------

constexpr uint32_t kWidth = 24, kHeight = 16;

uint8_t Sample(uint32_t x, uint32_t y, int channel) { return static_cast<uint8_t>(x * 9 + y * 13 + channel * 70); }

Bytes RgbSamples() {
  Bytes rgb;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(Sample(x, y, c));
  return rgb;
}

Bytes JpegWith(const Bytes& profile) {
  fixtures::JpegLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.inputSpace = JCS_RGB;
  layout.samples = RgbSamples();
  layout.iccProfile = profile;
  return fixtures::EncodeJpeg(layout);
}

Bytes PngWith(const Bytes& profile) {
  fixtures::PngLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.rows = RgbSamples();
  layout.iccProfile = profile;
  layout.iccName = "Display P3";
  return fixtures::EncodePng(layout);
}

Bytes TiffWith(const Bytes& profile) {
  fixtures::TiffPage page;
  page.width = kWidth;
  page.height = kHeight;
  page.rows = RgbSamples();
  return fixtures::EncodeTiff({page}, profile);
}

void PutU32LE(Bytes& out, size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// libwebp's lossless image in an extended container (VP8X) with an ICCP chunk, as RFC 9649 lays
// it out: VP8X, ICCP, then the image.
Bytes WebPWith(const Bytes& profile) {
  const Bytes rgb = RgbSamples();
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGB(rgb.data(), kWidth, kHeight, 3 * kWidth, &encoded);
  const Bytes simple(encoded, encoded + size);
  WebPFree(encoded);
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  PutU32LE(body, 10);
  body.insert(body.end(), {0x20, 0, 0, 0});  // flags: an ICC profile
  for (uint32_t side : {kWidth - 1, kHeight - 1})
    body.insert(body.end(), {static_cast<uint8_t>(side), static_cast<uint8_t>(side >> 8), static_cast<uint8_t>(side >> 16)});
  body.insert(body.end(), {'I', 'C', 'C', 'P'});
  PutU32LE(body, profile.size());
  body.insert(body.end(), profile.begin(), profile.end());
  if (profile.size() % 2) body.push_back(0);
  body.insert(body.end(), simple.begin() + 12, simple.end());  // the VP8L chunk
  Bytes file = {'R', 'I', 'F', 'F'};
  PutU32LE(file, body.size());
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

#ifndef _WIN32
// heif-enc takes the profile of the PNG it encodes into the HEIF's colour property.
Bytes HeifWith(const Bytes& profile) {
  return Convert(PngWith(profile), "in.png", "heif-enc -L -o out.heic in.png", "out.heic");
}
#endif

struct Source {
  const char* name;
  Bytes (*make)(const Bytes& profile);
};

const std::vector<Source>& Sources() {
  static const std::vector<Source> sources = {
      {"photo.jpg", JpegWith}, {"photo.png", PngWith}, {"photo.tif", TiffWith}, {"photo.webp", WebPWith},
#ifndef _WIN32
      {"photo.heic", HeifWith},
#endif
  };
  return sources;
}

// ---- The profile of a copy -------------------------------------------------------------------

// The profile in the colour box of a JP2 file's header box, read box by box.
Bytes Jp2Profile(const Bytes& file) {
  for (size_t at = 0; at + 8 <= file.size();) {
    const size_t length = U32BE(file, at);
    if (length < 8 || at + length > file.size()) break;
    if (std::memcmp(&file[at + 4], "jp2h", 4) == 0)
      for (size_t box = at + 8; box + 11 <= at + length;) {
        const size_t boxLength = U32BE(file, box);
        if (boxLength < 8 || box + boxLength > at + length) break;
        if (std::memcmp(&file[box + 4], "colr", 4) == 0 && file[box + 8] == 2)
          return Bytes(file.begin() + static_cast<ptrdiff_t>(box + 11), file.begin() + static_cast<ptrdiff_t>(box + boxLength));
        box += boxLength;
      }
    at += length;
  }
  return {};
}

// The copy's profile: libjpeg and libpng read JPEG and PNG copies (through the readers), the JP2
// boxes are read here.
Bytes ProfileOfCopy(const std::string& path) {
  const Bytes file = ReadWholeFile(path);
  if (path.ends_with(".jp2")) return Jp2Profile(file);
  Bytes profile;
  LoadWorkingBitmapFromMemory(file, path, &profile);
  return profile;
}

std::string CopyOf(const TempFolder& folder, const std::string& name, const Bytes& file, const std::string& saveAs) {
  WriteWholeFile(folder.Path(name), file);
  std::filesystem::create_directories(folder.Path("copies"));
  CopyOptions options;
  options.ImageFolder = folder.Path("copies/");
  options.PosixFileNames = true;
  options.AddFrame = false;
  options.SaveAs = saveAs;
  return MakeCopy(folder.Path(name), 20, options).FinalPath;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), a.Stride()) != 0) return false;
  return true;
}

TEST(ColorProfile, TheCopyCarriesTheSourcesProfileByteForByte) {
  RegisterPictureTypes();
  const Bytes p3 = DisplayP3Profile();
  for (const Source& source : Sources()) {
    TempFolder folder;
    const Bytes file = source.make(p3);
    ASSERT_FALSE(file.empty()) << source.name;
    Bytes loaded;
    LoadWorkingBitmapFromMemory(file, source.name, &loaded);
    EXPECT_EQ(loaded, p3) << source.name << " as read";
    for (const char* format : {".jpg", ".png", ".jp2"}) {
      const std::string copy = CopyOf(folder, source.name, file, format);
      EXPECT_EQ(ProfileOfCopy(copy), p3) << source.name << " copied as " << format;
    }
  }
}

TEST(ColorProfile, ThePixelsOfACopyDoNotDependOnTheProfile) {
  // Copies of the same pixels with and without a profile: the same pixels in every format, and
  // the same bytes in the formats that hold no profile.
  RegisterPictureTypes();
  const Bytes p3 = DisplayP3Profile();
  TempFolder with, without;
  for (const char* format : {".jpg", ".png", ".jp2", ".bmp", ".gif", ".tga"}) {
    const std::string a = CopyOf(with, "photo.png", PngWith(p3), format);
    const std::string b = CopyOf(without, "photo.png", PngWith({}), format);
    EXPECT_TRUE(ProfileOfCopy(b).empty()) << format;
    EXPECT_TRUE(SamePixels(LoadWorkingBitmap(a), LoadWorkingBitmap(b))) << format;
    if (std::string(format) == ".bmp" || std::string(format) == ".gif" || std::string(format) == ".tga") {
      EXPECT_EQ(ReadWholeFile(a), ReadWholeFile(b)) << format;
    }
  }
}

// A PNG with an iCCP chunk of the given name and zlib stream, put in after IHDR by hand (libpng
// refuses to write a damaged one).
Bytes PngWithRawProfileChunk(const Bytes& data) {
  Bytes png = PngWith({});
  Bytes chunk;
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<uint8_t>(data.size() >> (24 - 8 * i)));
  chunk.insert(chunk.end(), {'i', 'C', 'C', 'P'});
  chunk.insert(chunk.end(), data.begin(), data.end());
  uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8 + IHDR 25
  return png;
}

Bytes RawProfileChunk(const Bytes& profile) {
  Bytes data = {'x', 0, 0};
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  Bytes stream(size);
  compress2(stream.data(), &size, profile.data(), static_cast<uLong>(profile.size()), 6);
  data.insert(data.end(), stream.begin(), stream.begin() + static_cast<ptrdiff_t>(size));
  return data;
}

TEST(ColorProfile, OtherDamagedAndOversizedProfilesAreDroppedAndThePictureStillCopies) {
  RegisterPictureTypes();
  const Bytes p3 = DisplayP3Profile();
  Bytes truncated = p3;
  truncated.resize(p3.size() - 40);
  Bytes damagedStream = RawProfileChunk(p3);
  damagedStream.resize(damagedStream.size() - 20);
  struct Case {
    const char* name;
    std::string source;
    Bytes file;
  } cases[] = {
      {"grey profile in a JPEG", "photo.jpg", JpegWith(GrayProfile())},
      {"CMYK profile in a JPEG", "photo.jpg", JpegWith(WithDataColorSpace(p3, "CMYK"))},
      {"Lab profile in a TIFF", "photo.tif", TiffWith(SavedProfile(cmsCreateLab4Profile(nullptr)))},
      {"truncated profile in a JPEG", "photo.jpg", JpegWith(truncated)},
      {"truncated profile in a TIFF", "photo.tif", TiffWith(truncated)},
      {"oversized profile in a JPEG", "photo.jpg", JpegWith(GrownTo(p3, kMaxColorProfileBytes + 1))},
      {"oversized profile in a WebP", "photo.webp", WebPWith(GrownTo(p3, kMaxColorProfileBytes + 1))},
      {"truncated profile in a PNG", "photo.png", PngWithRawProfileChunk(RawProfileChunk(truncated))},
      {"damaged zlib stream in a PNG", "photo.png", PngWithRawProfileChunk(damagedStream)},
      {"PNG profile chunk that fails its CRC", "photo.png", [&] {
         Bytes png = PngWith(p3);
         const auto type = std::search(png.begin(), png.end(), std::begin("iCCP"), std::end("iCCP") - 1);
         const size_t at = static_cast<size_t>(type - png.begin());
         const size_t length = size_t{png[at - 4]} << 24 | size_t{png[at - 3]} << 16 | size_t{png[at - 2]} << 8 | png[at - 1];
         png.at(at + 4 + length + 3) ^= 1;  // the CRC's last byte
         return png;
       }()},
      {"oversized profile in a PNG", "photo.png",
       PngWithRawProfileChunk(RawProfileChunk(GrownTo(p3, kMaxColorProfileBytes + 1)))},
      {"JPEG markers that miss a segment", "photo.jpg", [&] {
         // Two segments announced, one written: the profile is incomplete.
         Bytes jpeg = JpegWith(p3);
         for (size_t at = 2; at + 18 < jpeg.size(); ++at)
           if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xE2 && std::memcmp(&jpeg[at + 4], "ICC_PROFILE", 12) == 0) {
             jpeg[at + 17] = 2;  // the count of segments
             break;
           }
         return jpeg;
       }()},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    Bytes loaded = {1};
    try {
      LoadWorkingBitmapFromMemory(c.file, c.source, &loaded);
      EXPECT_TRUE(loaded.empty()) << c.name;
      for (const char* format : {".jpg", ".png", ".jp2"})
        EXPECT_TRUE(ProfileOfCopy(CopyOf(folder, c.source, c.file, format)).empty()) << c.name << " as " << format;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.name << ": " << e.ClassName() << ": " << e.Message();
    }
  }
}

TEST(ColorProfile, Jp2ColourBoxIsReplacedAndTheHeaderBoxGrows) {
  const Bytes p3 = DisplayP3Profile();
  const Bytes plain = BitmapToJpeg2000(GradientBitmap(30, 20), false, 90);
  const Bytes withProfile = BitmapToJpeg2000(GradientBitmap(30, 20), false, 90, p3);
  EXPECT_EQ(Jp2Profile(withProfile), p3);
  // The colour box of 15 bytes (method 1, sRGB) became one of 11 bytes and the profile; nothing
  // else changed.
  ASSERT_EQ(withProfile.size(), plain.size() - 15 + 11 + p3.size());
  const size_t header = 12 + U32BE(plain, 12);  // after the signature and file type boxes
  EXPECT_EQ(U32BE(withProfile, header), U32BE(plain, header) - 15 + 11 + p3.size());
  const size_t color = header + 8 + 22;  // after the image header box
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(header), withProfile.begin()));
  EXPECT_TRUE(std::equal(plain.begin() + static_cast<ptrdiff_t>(header) + 4, plain.begin() + static_cast<ptrdiff_t>(color),
                         withProfile.begin() + static_cast<ptrdiff_t>(header) + 4));
  EXPECT_TRUE(std::equal(plain.begin() + static_cast<ptrdiff_t>(color) + 15, plain.end(),
                         withProfile.begin() + static_cast<ptrdiff_t>(color + 11 + p3.size())));
  // A file whose header box has no enumerated colour box is left alone.
  const Bytes twice = WithJp2ColorProfile(withProfile, p3);
  EXPECT_EQ(twice, withProfile);
}

}  // namespace
}  // namespace pictrim
