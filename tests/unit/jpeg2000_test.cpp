// The JPEG 2000 reader over files written by OpenJPEG (losslessly, so samples come back exact), and
// the writer of JPEG 2000 copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <openjpeg.h>

#include "jpeg2000.h"
#include "picture_fixtures.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::J2kComponent;
using fixtures::J2kLayout;

// Moves each plane into a component of its own, with every other component field left at its
// default, so all components share the one precision and are unsampled until a case sets dx
// itself.
J2kLayout Layout(uint32_t width, uint32_t height, int precision, std::vector<std::vector<int32_t>> planes) {
  J2kLayout layout;
  layout.width = width, layout.height = height, layout.precision = precision;
  for (auto& samples : planes) {
    J2kComponent c;
    c.samples = std::move(samples);
    layout.components.push_back(c);
  }
  return layout;
}

// The file names are paired with the other container on purpose: a codestream named .jp2 and a JP2
// file named .jpc must still load. The container is therefore judged by the bytes, not the
// extension.
TEST(Jpeg2000Reader, ComponentsPrecisionsAndContainers) {
  J2kLayout rgb = Layout(2, 1, 8, {{255, 1}, {0, 2}, {0, 3}});
  J2kLayout jp2 = rgb;
  jp2.jp2 = true, jp2.colorSpace = OPJ_CLRSPC_SRGB;
  // A 12-bit sample of 2048 is expected as 128 in 8 bits, since 2048 x 255 / 4095 is about 127.5.
  // The test thus pins rounding up at the midpoint.
  J2kLayout gray12 = Layout(3, 1, 12, {{0, 4095, 2048}});
  J2kLayout gray1 = Layout(2, 1, 1, {{0, 1}});
  // Signed samples -128 and 127 come back as black and white, so the reader shifts them by 128
  // before scaling.
  J2kLayout signedGray = Layout(2, 1, 8, {{-128, 127}});
  signedGray.components[0].isSigned = true;
  // The second pixel is gray 0 with alpha 0, yet it is expected white: transparency is flattened
  // onto white rather than kept.
  J2kLayout grayAlpha = Layout(2, 1, 8, {{0, 0}, {255, 0}});
  grayAlpha.jp2 = true, grayAlpha.colorSpace = OPJ_CLRSPC_GRAY, grayAlpha.alphaLast = true;
  // Half alpha (32768 of 65535) over white gives about 127.5 for red and green, expected as 127,
  // while blue stays 255.
  J2kLayout rgba16 = Layout(1, 1, 16, {{0}, {0}, {65535}, {32768}});
  rgba16.jp2 = true, rgba16.colorSpace = OPJ_CLRSPC_SRGB, rgba16.alphaLast = true;
  // sYCC with chroma at half width: Y 76, Cb 85, Cr 255 is red.
  J2kLayout ycc = Layout(2, 1, 8, {{76, 76}, {85}, {255}});
  // With dx 2, the single Cb and Cr sample covers both pixels of the row, so both come out the
  // same red.
  ycc.components[1].dx = ycc.components[2].dx = 2;
  ycc.jp2 = true, ycc.colorSpace = OPJ_CLRSPC_SYCC;
  J2kLayout cmyk = Layout(1, 1, 8, {{0}, {255}, {255}, {0}});
  cmyk.jp2 = true;
  struct Case {
    const char* name;
    J2kLayout layout;
    const char* fileName;
    std::vector<TColor> expected;
    // Only the CMYK case sets this. Every other layout is read as OpenJPEG wrote it.
    bool cmykColourBox = false;
  } cases[] = {
      {"RGB codestream", rgb, "photo.j2k", {RGBToColor(255, 0, 0), RGBToColor(1, 2, 3)}},
      {"RGB codestream named .jp2", rgb, "photo.jp2", {RGBToColor(255, 0, 0), RGBToColor(1, 2, 3)}},
      {"JP2 named .jpc", jp2, "photo.jpc", {RGBToColor(255, 0, 0), RGBToColor(1, 2, 3)}},
      {"gray 12 bits", gray12, "scan.jp2", {clBlack, clWhite, RGBToColor(128, 128, 128)}},
      {"gray 1 bit", gray1, "scan.jp2", {clBlack, clWhite}},
      {"signed gray", signedGray, "scan.jp2", {clBlack, clWhite}},
      {"gray and alpha", grayAlpha, "scan.jp2", {clBlack, clWhite}},
      {"RGBA 16 bits", rgba16, "scan.jp2", {RGBToColor(127, 127, 255)}},
      {"sYCC, subsampled chroma", ycc, "scan.jp2", {RGBToColor(254, 0, 0), RGBToColor(254, 0, 0)}},
      {"CMYK", cmyk, "scan.jp2", {RGBToColor(255, 0, 0)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = EncodeJ2k(c.layout);
    // OpenJPEG does not write CMYK's colour space (enumerated 12): put it into the colr box.
    if (c.cmykColourBox) {
      // The pattern is the box type followed by method 1 (enumerated), precision 0 and
      // approximation 0. After it, bytes 7 to 10 hold the 32-bit big-endian colour space.
      const Bytes colr = {'c', 'o', 'l', 'r', 1, 0, 0};
      auto at = std::search(file.begin(), file.end(), colr.begin(), colr.end());
      // If OpenJPEG wrote no enumerated colr box, the case stops here instead of patching bytes
      // past the end.
      ASSERT_NE(at, file.end());
      at[7] = 0, at[8] = 0, at[9] = 0, at[10] = 12;
    }
    TBitmap bitmap = fixtures::LoadAs(file, c.fileName);
    ASSERT_EQ(bitmap.Width(), static_cast<int32_t>(c.layout.width));
    ASSERT_EQ(bitmap.Height(), static_cast<int32_t>(c.layout.height));
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(bitmap.Pixel(static_cast<int32_t>(i), 0), c.expected[i]) << "pixel " << i;
    // Every case, including those with an alpha component, must load as an opaque bitmap without a
    // palette.
    EXPECT_FALSE(bitmap.Transparent);
    EXPECT_TRUE(bitmap.Palette.empty());
  }
}

TEST(Jpeg2000Reader, DamagedFilesRaiseJpeg2000Error) {
  // The 64 x 64 single-component picture is only a donor: its header is patched below, and its
  // start is cut for the truncation check.
  Bytes good = EncodeJ2k(Layout(64, 64, 8, {std::vector<int32_t>(64 * 64, 9)}));
  Bytes huge = good;
  // The SIZ segment follows SOC: FF 51, length, capabilities, then the picture's width and height,
  // its offsets and the tile size (32-bit each). One tile of 20000 x 20000.
  for (size_t at : {8u, 12u, 24u, 28u}) huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x4E, huge[at + 3] = 0x20;
  // One pixel with five components, to reach the refusal of any count outside 1 to 4.
  Bytes five = EncodeJ2k(Layout(1, 1, 8, {{1}, {2}, {3}, {4}, {5}}));
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not JPEG 2000", Bytes{'n', 'o', 'p', 'e'}, "the file is neither a JP2 file nor a JPEG 2000 codestream"},
      {"empty", Bytes{}, "the file is neither a JP2 file nor a JPEG 2000 codestream"},
      {"too large", huge, "20000 x 20000 pixels is larger than the 268435456 pixels a picture may have"},
      {"five components", five, "5 components are not supported (1 to 4 are)"},
  };
  for (const Case& c : cases) {
    // Every case is loaded under the same .jp2 name, so the refusal comes from the content alone,
    // even for an empty file.
    const std::string error = fixtures::LoadErrorOf(c.file, "photo.jp2");
    if (c.error)
      EXPECT_EQ(error, std::string("EJpeg2000Error: Cannot load JPEG 2000 image: ") + c.error) << c.name;
    else
      EXPECT_TRUE(error.starts_with("EJpeg2000Error: Cannot load JPEG 2000 image: ")) << c.name << ": " << error;
  }
  // The start of a codestream is a truncated file.
  EXPECT_EQ(fixtures::LoadErrorOf(Bytes(good.begin(), good.begin() + 10), "photo.j2k"),
            "EInvalidGraphic: Cannot load JPEG 2000 image: the file is truncated");
}

// A linear congruential sequence seeded with 5 that keeps bits 16 to 23 of each state. Each call
// restarts from the same seed, so equal counts give equal planes. It gives detail that compresses
// poorly, so every tile carries data.
std::vector<int32_t> Noise(size_t count) {
  std::vector<int32_t> samples(count);
  uint32_t state = 5;
  for (int32_t& v : samples) v = int32_t((state = state * 1103515245 + 12345) >> 16 & 0xFF);
  return samples;
}

// A file cut anywhere before the end of its last tile-part is refused (whole tiles missing, or
// the data of one); one that lacks only its end-of-codestream marker loads whole.
TEST(Jpeg2000Reader, ATruncatedPictureIsRefusedUnlessOnlyItsEndMarkerIsMissing) {
  // A 40-pixel side in tiles of 16 needs 3 tiles (16, 16, 8), so 3 x 3 = 9 tiles. The three planes
  // are identical, as each Noise call starts over.
  J2kLayout tiled = Layout(40, 40, 8, {Noise(40 * 40), Noise(40 * 40), Noise(40 * 40)});
  tiled.tileSize = 16;
  J2kLayout jp2 = Layout(24, 24, 8, {Noise(24 * 24)});
  jp2.jp2 = true;
  struct Case {
    const char* name;
    Bytes file;
    // Cuts start at this length: 4 bytes cover the SOC and SIZ markers of a codestream, and 12
    // bytes cover the JP2 signature box.
    size_t signature;  // cuts inside it are not JPEG 2000 at all
  } cases[] = {
      {"codestream of 9 tiles", EncodeJ2k(tiled), 4},
      {"JP2 file", EncodeJ2k(jp2), 12},
      {"copy written by the JPEG 2000 writer", BitmapToJpeg2000(fixtures::LoadAs(EncodeJ2k(tiled), "tiles.j2k"), true, 90), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBitmap whole = fixtures::LoadAs(c.file, "photo.jp2");
    // Each file must end with the FF D9 end-of-codestream marker. Only then do the last two cut
    // sizes drop nothing but that marker.
    ASSERT_EQ(c.file[c.file.size() - 2], 0xFF);
    ASSERT_EQ(c.file[c.file.size() - 1], 0xD9);
    for (size_t size = c.signature; size < c.file.size(); ++size) {
      SCOPED_TRACE(testing::Message() << "cut to " << size << " of " << c.file.size() << " bytes");
      const Bytes cut(c.file.begin(), c.file.begin() + static_cast<ptrdiff_t>(size));
      // Exactly two cut sizes (size - 2 and size - 1) lose only the marker, and those must decode
      // byte for byte like the whole file. Every shorter cut must report truncation.
      if (size >= c.file.size() - 2) {
        const TBitmap bitmap = fixtures::LoadAs(cut, "photo.jp2");
        ASSERT_EQ(bitmap.Height(), whole.Height());
        for (int32_t y = 0; y < whole.Height(); ++y)
          ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), whole.ScanLine(y), whole.Stride()), 0) << "row " << y;
      } else {
        ASSERT_EQ(fixtures::LoadErrorOf(cut, "photo.jp2"), "EInvalidGraphic: Cannot load JPEG 2000 image: the file is truncated");
      }
    }
  }
}

// OpenJPEG holds every sample as a 32-bit integer: 16384 x 16384 pixels of three components take
// 3 GiB before the picture is made.
TEST(Jpeg2000Reader, RefusesAPictureOverTheWorkingMemoryBudget) {
  // The width, height and tile are patched to 16384 (0x4000). 16384 x 16384 is exactly 268435456
  // pixels, not larger than the pixel limit, so the refusal must come from the memory budget
  // instead.
  Bytes file = EncodeJ2k(Layout(1, 1, 8, {{1}, {2}, {3}}));
  // Width, height and the tile's width and height in the SIZ segment that follows SOC.
  for (size_t at : {8u, 12u, 24u, 28u}) file[at] = 0, file[at + 1] = 0, file[at + 2] = 0x40, file[at + 3] = 0;
  EXPECT_EQ(fixtures::LoadErrorOf(file, "photo.j2k"),
            "EOutOfMemory: Cannot load JPEG 2000 image: decoding it needs more than the 1024 MiB of "
            "working memory a picture may use");
}

// The writer of JPEG 2000 copies: JP2 boxes, coding parameters, the layer's rate, decoded pixels.

using namespace test;

// Top-level boxes: type and content.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Boxes(const std::vector<uint8_t>& bytes, size_t from,
                                                                size_t to) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> boxes;
  for (size_t at = from; at < to;) {
    const uint32_t length = U32BE(bytes, at);
    EXPECT_GE(length, 8u);
    EXPECT_LE(at + length, to);
    boxes.emplace_back(std::string(bytes.begin() + static_cast<ptrdiff_t>(at + 4), bytes.begin() + static_cast<ptrdiff_t>(at + 8)),
                       std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at + 8),
                                            bytes.begin() + static_cast<ptrdiff_t>(at + length)));
    at += length;
  }
  return boxes;
}

// An OpenJPEG decoder reading the file from memory.
class Decoder {
 public:
  // Reads only the header: Codec() and Image() describe the file once constructed, but sample data
  // exists only after Decode(). The stream's callbacks reach the cursor through `this` as user
  // data, which is why no free function is given.
  explicit Decoder(const std::vector<uint8_t>& file) : file_(file) {
    codec_ = opj_create_decompress(OPJ_CODEC_JP2);
    // A 64 KiB chunk size, and OPJ_TRUE marks the stream as an input stream.
    stream_ = opj_stream_create(1 << 16, OPJ_TRUE);
    opj_stream_set_user_data(stream_, this, nullptr);
    opj_stream_set_user_data_length(stream_, file.size());
    opj_stream_set_read_function(stream_, [](void* out, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
      auto* self = static_cast<Decoder*>(user);
      // Each read is clamped to the bytes left. When none are left, the -1 return is OpenJPEG's
      // sign that the data has ended.
      n = std::min<OPJ_SIZE_T>(n, self->file_.size() - self->at_);
      if (n == 0) return static_cast<OPJ_SIZE_T>(-1);
      std::memcpy(out, self->file_.data() + self->at_, n);
      self->at_ += n;
      return n;
    });
    // Skip and seek only move the cursor. Reads then start from the new position.
    opj_stream_set_skip_function(stream_, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
      static_cast<Decoder*>(user)->at_ += static_cast<size_t>(n);
      return n;
    });
    opj_stream_set_seek_function(stream_, [](OPJ_OFF_T n, void* user) -> OPJ_BOOL {
      static_cast<Decoder*>(user)->at_ = static_cast<size_t>(n);
      return OPJ_TRUE;
    });
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    EXPECT_TRUE(opj_setup_decoder(codec_, &parameters));
    EXPECT_TRUE(opj_read_header(stream_, codec_, &image_));
  }
  // Releases the image, stream and codec that the constructor created and read_header filled.
  ~Decoder() {
    opj_image_destroy(image_);
    opj_stream_destroy(stream_);
    opj_destroy_codec(codec_);
  }
  opj_codec_t* Codec() { return codec_; }
  opj_image_t* Image() { return image_; }
  // Meant to be called once, after construction. It decodes the whole picture into the header's
  // image and ends decompression.
  opj_image_t* Decode() {
    EXPECT_TRUE(opj_decode(codec_, stream_, image_));
    EXPECT_TRUE(opj_end_decompress(codec_, stream_));
    return image_;
  }

 private:
  // Held by reference, so the vector passed in must outlive the Decoder; each test declares its
  // file before the Decoder.
  const std::vector<uint8_t>& file_;
  size_t at_ = 0;
  opj_codec_t* codec_;
  opj_stream_t* stream_;
  opj_image_t* image_ = nullptr;
};

TEST(Jpeg2000Writer, Jp2BoxesAroundTheCodestream) {
  // Written lossy (lossless false) at quality 90. The box layout is expected to be the same either
  // way.
  std::vector<uint8_t> file = BitmapToJpeg2000(GradientBitmap(30, 20), false, 90);
  auto boxes = Boxes(file, 0, file.size());
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].first, "jP  ");
  EXPECT_EQ(boxes[0].second, (std::vector<uint8_t>{0x0D, 0x0A, 0x87, 0x0A}));
  EXPECT_EQ(boxes[1].first, "ftyp");
  EXPECT_EQ(std::string(boxes[1].second.begin(), boxes[1].second.begin() + 4), "jp2 ");
  EXPECT_EQ(boxes[2].first, "jp2h");
  EXPECT_EQ(boxes[3].first, "jp2c");

  auto header = Boxes(boxes[2].second, 0, boxes[2].second.size());
  ASSERT_EQ(header.size(), 2u);
  EXPECT_EQ(header[0].first, "ihdr");
  // Height 20, width 30, 3 components of 8 unsigned bits, wavelet compression.
  EXPECT_EQ(header[0].second, (std::vector<uint8_t>{0, 0, 0, 20, 0, 0, 0, 30, 0, 3, 7, 7, 0, 0}));
  EXPECT_EQ(header[1].first, "colr");
  EXPECT_EQ(header[1].second, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 16}));  // enumerated sRGB
}

TEST(Jpeg2000Writer, CodingParametersAsOpenJpegReadsThem) {
  std::vector<uint8_t> file = BitmapToJpeg2000(GradientBitmap(300, 200), false, 90);
  Decoder decoder(file);
  // The codestream info is available after the header alone, so the coding parameters are checked
  // without decoding.
  opj_codestream_info_v2_t* info = opj_get_cstr_info(decoder.Codec());
  EXPECT_EQ(info->tw * info->th, 1u);  // one tile
  EXPECT_EQ(info->nbcomps, 3u);
  const opj_tile_info_v2_t& tile = info->m_default_tile_info;
  EXPECT_EQ(tile.prg, OPJ_LRCP);
  EXPECT_EQ(tile.numlayers, 1u);
  EXPECT_EQ(tile.mct, 0u);
  for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c) {
    const opj_tccp_info_t& component = tile.tccp_info[c];
    EXPECT_EQ(component.numresolutions, 6u);
    EXPECT_EQ(component.cblkw, 6u);   // 2^6 = 64
    EXPECT_EQ(component.cblkh, 6u);
    // Even with lossless false, the transform is the reversible 5/3 one and nothing is quantised.
    EXPECT_EQ(component.qmfbid, 1u);  // reversible 5/3
    EXPECT_EQ(component.qntsty, 0u);  // no quantisation
  }
  opj_destroy_cstr_info(&info);
}

TEST(Jpeg2000Writer, PicturesTooSmallForSixLevelsGetFewer) {
  struct Case {
    int32_t width, height;
    OPJ_UINT32 levels;
  } cases[] = {{32, 32, 6}, {1000, 31, 5}, {30, 20, 5}, {5, 300, 3}, {1, 1, 1}, {2, 9, 2}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file = BitmapToJpeg2000(GradientBitmap(c.width, c.height), false, 90);
    Decoder decoder(file);
    opj_codestream_info_v2_t* info = opj_get_cstr_info(decoder.Codec());
    EXPECT_EQ(info->m_default_tile_info.tccp_info[0].numresolutions, c.levels) << c.width << "x" << c.height;
    opj_destroy_cstr_info(&info);
  }
}

TEST(Jpeg2000Writer, RateInSinglePrecisionSizesTheLayer) {
  // t = 0.16 x 30000 + 834 = 5634: r = 30000 / 5634.
  EXPECT_EQ(Jpeg2000Rate(100, 100, 90), 1.0f / (5634.0f / 30000.0f));
  EXPECT_NEAR(Jpeg2000Rate(100, 100, 90), 5.3248f, 0.0001f);
  // At quality 100, k is 100/225: 640 x 480 x 3 = 921600 bytes against 409600 + 834.
  EXPECT_EQ(Jpeg2000Rate(640, 480, 100), 1.0f / ((921600.0f * (100.0f / 225.0f) + 834.0f) / 921600.0f));

  // Noise does not compress: the codestream ends near its budget of n / r bytes.
  std::vector<uint8_t> file = BitmapToJpeg2000(NoiseBitmap(100, 100), false, 90);
  auto boxes = Boxes(file, 0, file.size());
  const size_t codestream = boxes.back().second.size();
  // The jp2c box holds the codestream, which for incompressible noise must land between 80 % of
  // the 5634-byte budget and 100 bytes over it.
  EXPECT_LE(codestream, 5634u + 100);
  EXPECT_GE(codestream, 5634u * 8 / 10);
}

TEST(Jpeg2000Writer, DecodesToThePixels) {
  struct Case {
    bool lossless;
    double maxMeanError;
  } cases[] = {{true, 0.0}, {false, 4.0}};
  for (const Case& c : cases) {
    TBitmap bitmap = GradientBitmap(45, 31);
    std::vector<uint8_t> file = BitmapToJpeg2000(bitmap, c.lossless, 90);
    Decoder decoder(file);
    opj_image_t* image = decoder.Decode();
    EXPECT_EQ(image->color_space, OPJ_CLRSPC_SRGB);
    ASSERT_EQ(image->numcomps, 3u);
    for (OPJ_UINT32 component = 0; component < 3; ++component) {
      EXPECT_EQ(image->comps[component].prec, 8u);
      EXPECT_EQ(image->comps[component].sgnd, 0u);
    }
    ASSERT_EQ(image->comps[0].w, 45u);
    ASSERT_EQ(image->comps[0].h, 31u);
    double error = 0;
    for (int32_t y = 0; y < 31; ++y)
      for (int32_t x = 0; x < 45; ++x)
        for (int channel = 0; channel < 3; ++channel) {  // red, green, blue
          // The bitmap stores blue, green, red, so component 0 (red) is compared with byte 3x + 2
          // and component 2 (blue) with byte 3x.
          const int decoded = image->comps[channel].data[y * 45 + x];
          error += std::abs(decoded - bitmap.ScanLine(y)[3 * x + 2 - channel]);
        }
    // Mean absolute error per sample: exactly 0 when lossless, at most 4 steps when lossy.
    EXPECT_LE(error / (45 * 31 * 3), c.maxMeanError) << (c.lossless ? "lossless" : "lossy");
  }
}

TEST(Jpeg2000Writer, OpenJpegReadsTheColourProfileBackWithTheSamePixels) {
  std::vector<uint8_t> profile(300);
  // Arbitrary bytes: the profile is only carried, never parsed, so it just has to come back
  // unchanged.
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7);
  const TBitmap bitmap = GradientBitmap(45, 31);
  const std::vector<uint8_t> plain = BitmapToJpeg2000(bitmap, false, 90);
  const std::vector<uint8_t> file = BitmapToJpeg2000(bitmap, false, 90, profile);
  Decoder withProfile(file), without(plain);
  opj_image_t* image = withProfile.Decode();
  opj_image_t* reference = without.Decode();
  ASSERT_EQ(image->icc_profile_len, profile.size());
  EXPECT_TRUE(std::equal(profile.begin(), profile.end(), image->icc_profile_buf));
  EXPECT_EQ(reference->icc_profile_len, 0u);
  ASSERT_EQ(image->numcomps, 3u);
  // Embedding a profile must not alter any decoded sample compared with the same copy written
  // without one.
  for (OPJ_UINT32 c = 0; c < 3; ++c)
    EXPECT_TRUE(std::equal(image->comps[c].data, image->comps[c].data + 45 * 31, reference->comps[c].data)) << c;
}

// An empty bitmap yields an empty vector rather than an exception or a header-only file.
TEST(Jpeg2000Writer, EmptyGivesNoBytes) { EXPECT_TRUE(BitmapToJpeg2000(TBitmap(), false, 90).empty()); }

}  // namespace
}  // namespace pictrim
