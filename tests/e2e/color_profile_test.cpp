// A photo's embedded RGB colour profile goes into the copy that pictrim.exe writes.
#include <algorithm>

#include "driver.h"

using namespace e2e;

namespace {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// An ICC profile of RGB data: a header (size, 'acsp', display class, RGB data, XYZ connection
// space) with no tags, and filler bytes that make it recognisable.
Bytes RgbProfile() {
  Bytes profile(400, 0);
  auto put = [&](size_t at, const char* text) { std::copy(text, text + 4, profile.begin() + static_cast<ptrdiff_t>(at)); };
  profile[3] = static_cast<uint8_t>(profile.size() & 0xFF);
  profile[2] = static_cast<uint8_t>(profile.size() >> 8);
  profile[8] = 4;  // version 4
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  for (size_t i = 132; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 31);
  return profile;
}

// An uncompressed little-endian RGB TIFF of one colour whose directory carries the profile
// (tag 34675, type UNDEFINED).
Bytes TiffWithProfile(int32_t width, int32_t height, const Bytes& profile) {
  const uint32_t pixels = static_cast<uint32_t>(width * height * 3);
  const uint16_t entries = 11;
  const uint32_t directory = 8, bitsAt = directory + 2 + entries * 12 + 4;
  const uint32_t pixelsAt = bitsAt + 6, profileAt = pixelsAt + pixels;
  Bytes tiff = {'I', 'I', 42, 0};
  PutU32(tiff, directory);
  PutU16(tiff, entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    PutU16(tiff, tag);
    PutU16(tiff, type);
    PutU32(tiff, count);
    PutU32(tiff, value);
  };
  entry(256, 4, 1, static_cast<uint32_t>(width));   // ImageWidth
  entry(257, 4, 1, static_cast<uint32_t>(height));  // ImageLength
  entry(258, 3, 3, bitsAt);                          // BitsPerSample 8, 8, 8
  entry(259, 3, 1, 1);                               // no compression
  entry(262, 3, 1, 2);                               // RGB
  entry(273, 4, 1, pixelsAt);                        // StripOffsets
  entry(277, 3, 1, 3);                               // SamplesPerPixel
  entry(278, 4, 1, static_cast<uint32_t>(height));  // RowsPerStrip
  entry(279, 4, 1, pixels);                          // StripByteCounts
  entry(284, 3, 1, 1);                               // chunky
  entry(34675, 7, static_cast<uint32_t>(profile.size()), profileAt);  // ICC profile
  PutU32(tiff, 0);
  for (int i = 0; i < 3; ++i) PutU16(tiff, 8);
  for (uint32_t i = 0; i < pixels; i += 3) tiff.insert(tiff.end(), {0x33, 0x66, 0xCC});
  tiff.insert(tiff.end(), profile.begin(), profile.end());
  return tiff;
}

// The profile that the JPEG's APP2 "ICC_PROFILE" segments hold, joined in their order.
Bytes JpegProfile(const Bytes& jpeg) {
  static const char kTag[] = "ICC_PROFILE";
  Bytes profile;
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
    const size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xE2 && length >= 16 && std::equal(kTag, kTag + sizeof kTag, jpeg.begin() + static_cast<ptrdiff_t>(at + 4)))
      profile.insert(profile.end(), jpeg.begin() + static_cast<ptrdiff_t>(at + 18),
                     jpeg.begin() + static_cast<ptrdiff_t>(std::min(at + 2 + length, jpeg.size())));
    at += 2 + length;
  }
  return profile;
}

}  // namespace

E2E_TEST(color_profile, the_jpeg_copy_of_a_tiff_carries_its_rgb_profile_unchanged) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Add frame=0", "Image size=250", "Default folder=" + sandbox.Path("out\\")});
  const Bytes profile = RgbProfile();
  WriteFileBytes(sandbox.Path("photo.tif"), TiffWithProfile(40, 30, profile));
  Process program(sandbox.Program(), "\"" + sandbox.Path("photo.tif") + "\"");
  AnswerPrompt(WaitForPrompt(program), "20");
  CHECK_EQ(program.WaitForExit(), 0u);
  const Bytes copy = ReadFileBytes(sandbox.Path("out\\photo.jpg"));
  CHECK(!copy.empty());
  CHECK(JpegProfile(copy) == profile);
}
