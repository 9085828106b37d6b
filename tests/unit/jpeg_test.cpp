// The JPEG reader over files written by libjpeg, and the writer of JPEG copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <jpeglib.h>

#include "byte_source.h"
#include "color_profile.h"
#include "jpeg.h"
#include "orientation.h"
#include "picture_fixtures.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::JpegLayout;

// JPEG is lossy: colours come back within a few steps of what was written.
void ExpectNear(TColor actual, TColor expected, int tolerance = 6) {
  EXPECT_NEAR(RedOf(actual), RedOf(expected), tolerance) << std::hex << actual << " vs " << expected;
  EXPECT_NEAR(GreenOf(actual), GreenOf(expected), tolerance) << std::hex << actual << " vs " << expected;
  EXPECT_NEAR(BlueOf(actual), BlueOf(expected), tolerance) << std::hex << actual << " vs " << expected;
}

const TColor kRed = RGBToColor(255, 0, 0), kGreen = RGBToColor(0, 255, 0), kBlue = RGBToColor(0, 0, 255);

// 32 x 16 pixels in four blocks: red, green on top; blue, white below.
JpegLayout Quadrants() {
  JpegLayout layout;
  layout.width = 32, layout.height = 16, layout.components = 3, layout.inputSpace = JCS_RGB;
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x) {
      TColor c = y < 8 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : clWhite);
      layout.samples.insert(layout.samples.end(), {RedOf(c), GreenOf(c), BlueOf(c)});
    }
  return layout;
}

// Where the last marker FF <code> starts.
size_t LastMarker(const Bytes& file, uint8_t code) {
  size_t at = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == code) at = i;
  return at;
}

// The colours seen at the four corners: top-left, top-right, bottom-left, bottom-right.
void ExpectCorners(const TBitmap& bitmap, TColor tl, TColor tr, TColor bl, TColor br) {
  const int32_t r = bitmap.Width() - 3, b = bitmap.Height() - 3;
  ExpectNear(bitmap.Pixel(2, 2), tl);
  ExpectNear(bitmap.Pixel(r, 2), tr);
  ExpectNear(bitmap.Pixel(2, b), bl);
  ExpectNear(bitmap.Pixel(r, b), br);
}

TEST(JpegReader, ColourGrayAndProgressiveFilesAtFullScale) {
  TBitmap bitmap = fixtures::LoadAs(EncodeJpeg(Quadrants()), "photo.JPG");
  ASSERT_EQ(bitmap.Width(), 32);
  ASSERT_EQ(bitmap.Height(), 16);
  ExpectCorners(bitmap, kRed, kGreen, kBlue, clWhite);
  EXPECT_FALSE(bitmap.Transparent);
  EXPECT_TRUE(bitmap.Palette.empty());

  JpegLayout progressive = Quadrants();
  progressive.progressive = true;
  ExpectCorners(fixtures::LoadAs(EncodeJpeg(progressive), "photo.jpe"), kRed, kGreen, kBlue, clWhite);

  JpegLayout gray;
  gray.width = 16, gray.height = 8, gray.components = 1, gray.inputSpace = JCS_GRAYSCALE;
  for (int i = 0; i < 16 * 8; ++i) gray.samples.push_back(i % 16 < 8 ? 40 : 200);
  bitmap = fixtures::LoadAs(EncodeJpeg(gray), "photo.jfif");
  ExpectNear(bitmap.Pixel(1, 1), RGBToColor(40, 40, 40), 2);
  ExpectNear(bitmap.Pixel(14, 6), RGBToColor(200, 200, 200), 2);
}

TEST(JpegReader, CmykAndYcckAreConvertedInverted) {
  // Adobe writers store CMYK inverted (0 = full ink); without their marker the values are plain.
  struct Case {
    const char* name;
    int stored;
    bool adobe;
    uint8_t ink[4];  // what the file holds for red: C, M, Y, K
  } cases[] = {
      {"Adobe CMYK", JCS_CMYK, true, {255, 0, 0, 255}},
      {"Adobe YCCK", JCS_YCCK, true, {255, 0, 0, 255}},
      {"plain CMYK", JCS_CMYK, false, {0, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegLayout layout;
    layout.width = 16, layout.height = 16, layout.components = 4, layout.inputSpace = JCS_CMYK;
    layout.storedSpace = c.stored, layout.adobeMarker = c.adobe;
    for (int i = 0; i < 16 * 16; ++i)
      layout.samples.insert(layout.samples.end(), c.ink, c.ink + 4);
    ExpectNear(fixtures::LoadAs(EncodeJpeg(layout), "print.jpg").Pixel(8, 8), kRed, 8);
  }
}

TEST(JpegReader, ExifOrientationTurnsThePictureUpright) {
  const TColor W = clWhite;
  struct Case {
    int orientation;
    bool turned;  // width and height swap
    TColor tl, tr, bl, br;
  } cases[] = {
      {1, false, kRed, kGreen, kBlue, W},  {2, false, kGreen, kRed, W, kBlue},
      {3, false, W, kBlue, kGreen, kRed},  {4, false, kBlue, W, kRed, kGreen},
      {5, true, kRed, kBlue, kGreen, W},   {6, true, kBlue, kRed, W, kGreen},
      {7, true, W, kGreen, kBlue, kRed},   {8, true, kGreen, W, kRed, kBlue},
      {0, false, kRed, kGreen, kBlue, W},  {9, false, kRed, kGreen, kBlue, W},  // invalid: as stored
  };
  for (bool bigEndian : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << (bigEndian ? " MM" : " II"));
      JpegLayout layout = Quadrants();
      layout.exif = fixtures::ExifWithOrientation(c.orientation, bigEndian);
      TBitmap bitmap = fixtures::LoadAs(EncodeJpeg(layout), "photo.jpg");
      EXPECT_EQ(bitmap.Width(), c.turned ? 16 : 32);
      EXPECT_EQ(bitmap.Height(), c.turned ? 32 : 16);
      ExpectCorners(bitmap, c.tl, c.tr, c.bl, c.br);
    }
}

TEST(JpegReader, TurnedPicturesAreDecodedIntoPlaceExactly) {
  // Taller than two bands of rows, with a short last band, in colour and in CMYK: each oriented
  // decode must equal the upright decode turned afterwards, byte for byte.
  for (int components : {3, 4}) {
    JpegLayout layout;
    layout.width = 37, layout.height = 150, layout.components = components;
    layout.inputSpace = components == 3 ? JCS_RGB : JCS_CMYK;
    for (int i = 0; i < layout.width * layout.height * components; ++i)
      layout.samples.push_back(static_cast<uint8_t>((i * 7919) % 251));
    TBitmap upright = fixtures::LoadAs(EncodeJpeg(layout), "photo.jpg");
    for (int orientation = 2; orientation <= 8; ++orientation) {
      SCOPED_TRACE(testing::Message() << components << " channels, orientation " << orientation);
      layout.exif = fixtures::ExifWithOrientation(orientation);
      TBitmap turned = fixtures::LoadAs(EncodeJpeg(layout), "photo.jpg");
      TBitmap expected = upright.Clone();
      ApplyOrientation(expected, orientation);
      ASSERT_EQ(BitmapBounds(turned), BitmapBounds(expected));
      for (int32_t y = 0; y < turned.Height(); ++y)
        ASSERT_EQ(std::memcmp(turned.ScanLine(y), expected.ScanLine(y), turned.Stride()), 0)
            << "row " << y;
    }
  }
}

TEST(JpegReader, ErrorsNameLibjpegsMessage) {
  Bytes good = EncodeJpeg(Quadrants());
  // Width and height sit in the SOF0 segment: FF C0, length, precision, height, width.
  Bytes huge = good;
  for (size_t i = 2; i + 9 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0x4E, huge[i + 6] = 0x20, huge[i + 7] = 0x4E, huge[i + 8] = 0x20;  // 20000 x 20000
      break;
    }
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not a JPEG", Bytes{'n', 'o', 'p', 'e', 0, 0, 0, 0},
       "EJPEG: Cannot load JPEG image: libjpeg error 53: Not a JPEG file: starts with 0x6e 0x6f"},
      {"empty", Bytes{}, "EJPEG: Cannot load JPEG image: the file is empty"},
      {"start marker only", Bytes(good.begin(), good.begin() + 2),
       "EJPEG: Cannot load JPEG image: libjpeg error 51: JPEG datastream contains no image"},
      {"no scan", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(LastMarker(good, 0xDA))),
       "EJPEG: Cannot load JPEG image: libjpeg error 59: Invalid JPEG file structure: missing SOS marker"},
      {"too large", huge,
       "EJPEG: Cannot load JPEG image: 20000 x 20000 pixels is larger than the 268435456 pixels a "
       "picture may have"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixtures::LoadErrorOf(c.file, "photo.jpg"), c.error) << c.name;
}

// A picture with detail in every block, so every scan and restart interval carries data.
JpegLayout Gradient(bool progressive, int restartRows, bool scanPerComponent = false) {
  JpegLayout layout;
  layout.scanPerComponent = scanPerComponent;
  layout.width = 48, layout.height = 32, layout.components = 3, layout.inputSpace = JCS_RGB;
  layout.progressive = progressive, layout.restartRows = restartRows;
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x)
      layout.samples.insert(layout.samples.end(), {uint8_t(x * 5), uint8_t(y * 7), uint8_t(x * y)});
  return layout;
}

// Where the entropy-coded data of the first scan starts: after its SOS segment.
size_t FirstScanData(const Bytes& file) {
  for (size_t i = 2; i + 3 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) return i + 2 + (size_t{file[i + 2]} << 8 | file[i + 3]);
  return file.size();
}

void ExpectSamePixels(const TBitmap& a, const TBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int32_t y = 0; y < a.Height(); ++y)
    ASSERT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * static_cast<size_t>(a.Width())), 0) << "row " << y;
}

// Whether offset at falls inside a marker segment (its marker, length and payload) rather than in
// the entropy-coded data of a scan.
bool InMarkerSegment(const Bytes& file, size_t at) {
  for (size_t i = 2; i + 4 <= file.size();) {
    const size_t end = i + 2 + (size_t{file[i + 2]} << 8 | file[i + 3]);
    if (at >= i && at < end) return true;
    const bool scan = file[i + 1] == 0xDA;
    i = end;
    if (!scan) continue;
    // The scan's data runs to the next marker that is not a restart marker.
    while (i + 1 < file.size() && !(file[i] == 0xFF && file[i + 1] != 0 && (file[i + 1] < 0xD0 || file[i + 1] > 0xD7))) ++i;
    if (at < i) return false;
  }
  return false;
}

// A file cut anywhere in its picture data (inside a scan, between the scans of a progressive file
// or of one that gives each component its own, at a restart marker) is refused, read whole or
// streamed, and so is one that was then closed with an end-of-image marker; one that only lacks its
// end-of-image marker loads whole.
TEST(JpegReader, ATruncatedPictureIsRefusedUnlessOnlyItsEndMarkerIsMissing) {
  struct Case {
    const char* name;
    JpegLayout layout;
  } cases[] = {
      {"baseline", Gradient(false, 0)},
      {"progressive", Gradient(true, 0)},
      {"restart markers", Gradient(false, 1)},
      {"a scan per component", Gradient(false, 0, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = EncodeJpeg(c.layout);
    const TBitmap whole = fixtures::LoadAs(file, "photo.jpg");
    ASSERT_EQ(file[file.size() - 2], 0xFF);
    ASSERT_EQ(file[file.size() - 1], JPEG_EOI);
    ASSERT_EQ(LastMarker(file, 0xDA) > FirstScanData(file), c.layout.progressive || c.layout.scanPerComponent)
        << "several scans";
    for (size_t size = FirstScanData(file); size < file.size(); ++size) {
      SCOPED_TRACE(testing::Message() << "cut to " << size << " of " << file.size() << " bytes");
      const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
      if (size >= file.size() - 2) {
        ExpectSamePixels(fixtures::LoadAs(cut, "photo.jpg"), whole);
        continue;
      }
      const std::string truncated = "EInvalidGraphic: Cannot load JPEG image: the file is truncated";
      ASSERT_EQ(fixtures::LoadErrorOf(cut, "photo.jpg"), truncated);
      Bytes closed = cut;
      closed.insert(closed.end(), {0xFF, JPEG_EOI});
      // Closed where a later scan of a progressive file would start (at or inside its first
      // marker), it is a whole file of coarser detail (every component has had its first scan).
      const bool atMarker = (file[size] == 0xFF && file[size + 1] != 0) || (file[size - 1] == 0xFF && file[size] != 0);
      if (c.layout.progressive && atMarker) {
        ASSERT_EQ(fixtures::LoadErrorOf(closed, "photo.jpg"), "no error");
        continue;
      }
      // Cut inside a later scan's header or tables, it is refused for what libjpeg then reads.
      const std::string error = fixtures::LoadErrorOf(closed, "photo.jpg");
      if (InMarkerSegment(file, size)) {
        ASSERT_NE(error, "no error") << "closed with an end marker";
      } else {
        ASSERT_EQ(error, truncated) << "closed with an end marker";
      }
      // Streamed through the sizing job, the same (every 16th cut, as a job is slow beside a load).
      if (size % 16 == 0) {
        ASSERT_EQ(fixtures::CopyOf(closed, "photo.jpg", 20, true), error) << "closed, streamed";
      }
    }
  }
}

TEST(JpegReader, MetadataCutAfterThePixelsStillLoads) {
  // An APP segment after the last scan that claims more bytes than the file has left.
  const Bytes file = EncodeJpeg(Gradient(false, 0));
  Bytes cut(file.begin(), file.end() - 2);
  cut.insert(cut.end(), {0xFF, JPEG_APP0 + 2, 0x10, 0x00, 'I', 'C', 'C'});
  ExpectSamePixels(fixtures::LoadAs(cut, "photo.jpg"), fixtures::LoadAs(file, "photo.jpg"));
}

// A file made of pieces, each repeated some number of times, made up as it is read: a gigabyte of
// segments costs the test nothing.
class RepeatingSource : public ByteSource {
 public:
  struct Piece {
    Bytes bytes;
    uint64_t times = 1;
  };
  explicit RepeatingSource(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
    for (const Piece& p : pieces_) size_ += p.bytes.size() * p.times;
  }
  size_t Read(void* buffer, size_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count && position_ < size_) {
      uint64_t at = position_;
      for (const Piece& p : pieces_) {
        const uint64_t length = p.bytes.size() * p.times;
        if (at >= length) {
          at -= length;
          continue;
        }
        const size_t offset = static_cast<size_t>(at % p.bytes.size());
        const size_t n = std::min(count - done, p.bytes.size() - offset);
        std::memcpy(out + done, p.bytes.data() + offset, n);
        done += n;
        position_ += n;
        break;
      }
    }
    return done;
  }
  bool Seek(uint64_t offset) override {
    if (offset > size_) return false;
    position_ = offset;
    return true;
  }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }

 private:
  std::vector<Piece> pieces_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

// An APPn segment of the largest size, its payload starting with signature.
Bytes LargestSegment(int marker, const Bytes& signature) {
  Bytes segment(2 + 0xFFFF, 0x55);
  segment[0] = 0xFF, segment[1] = static_cast<uint8_t>(marker), segment[2] = 0xFF, segment[3] = 0xFF;
  std::copy(signature.begin(), signature.end(), segment.begin() + 4);
  return segment;
}

// The heap in use, where the C library says; none elsewhere, and none under AddressSanitizer,
// whose allocator the C library does not see.
std::optional<size_t> HeapInUse() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

// Of thousands of APP1 and APP2 segments (the file is 130 MB), only what is used is held while
// the picture is read: the first EXIF block and a profile's chunks, never more than the profile's
// limit. A profile among segments of other kinds still comes through; one of more chunks than a
// profile may have is dropped.
TEST(JpegReader, HoldsOnlyTheSegmentsItUses) {
  JpegLayout layout = Quadrants();
  layout.exif = fixtures::ExifWithOrientation(6);
  layout.iccProfile = fixtures::SrgbProfile();
  const Bytes file = EncodeJpeg(layout);
  const Bytes soi(file.begin(), file.begin() + 2), rest(file.begin() + 2, file.end());
  const size_t icc = LastMarker(file, JPEG_APP0 + 2);
  const ptrdiff_t afterIcc = static_cast<ptrdiff_t>(icc + 2 + (size_t{file[icc + 2]} << 8 | file[icc + 3]));
  const Bytes iccChunk = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', 0};
  constexpr uint64_t kSegments = 2000;
  struct Case {
    const char* name;
    std::vector<RepeatingSource::Piece> pieces;
    bool profileKept;
  } cases[] = {
      {"XMP and FlashPix segments before the file's own",
       {{soi},
        {LargestSegment(JPEG_APP0 + 1, xmp), kSegments},
        {LargestSegment(JPEG_APP0 + 2, {'F', 'P', 'X', 'R', 0}), kSegments},
        {rest}},
       true},
      {"more ICC chunks after the file's own",
       {{Bytes(file.begin(), file.begin() + afterIcc)},
        {LargestSegment(JPEG_APP0 + 2, iccChunk), kSegments},
        {Bytes(file.begin() + afterIcc, file.end())}},
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ByteSource> source = std::make_unique<RepeatingSource>(std::move(c.pieces));
    ASSERT_GT(source->Size(), kSegments * 0xFFFF);
    const std::optional<size_t> before = HeapInUse();
    std::unique_ptr<PictureRows> rows = JpegFormat.OpenRows(source, "photo.jpg");
    const std::optional<size_t> after = HeapInUse();
    if (before && after) {
      EXPECT_LT(*after - std::min(*before, *after), size_t{8} << 20) << "bytes held after the header";
    }
    EXPECT_EQ(rows->Orientation, 6);
    EXPECT_EQ(rows->ColorProfile, c.profileKept ? fixtures::SrgbProfile() : Bytes());
    std::vector<uint8_t> row(3 * static_cast<size_t>(rows->Width));
    for (int32_t y = 0; y < rows->Height; ++y) rows->ReadRow(row.data());
    rows->Finish();
  }
  if (!HeapInUse()) GTEST_SKIP() << "the heap in use is not known here: what is held was not checked";
}

// Sets the frame's size and the first component's sampling factors in the SOF0 or SOF2 segment.
Bytes WithFrame(Bytes file, uint16_t width, uint16_t height, uint8_t firstSampling) {
  for (size_t i = 2; i + 11 < file.size(); ++i)
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
      file[i + 5] = uint8_t(height >> 8), file[i + 6] = uint8_t(height);
      file[i + 7] = uint8_t(width >> 8), file[i + 8] = uint8_t(width);
      file[i + 11] = firstSampling;
      break;
    }
  return file;
}

// A progressive file whose last scan is repeated: each copy makes libjpeg pass over every block.
Bytes WithRepeatedLastScan(const Bytes& file, int copies) {
  Bytes scan(file.begin() + static_cast<ptrdiff_t>(LastMarker(file, 0xDA)), file.end() - 2);
  Bytes many(file.begin(), file.end() - 2);
  for (int i = 0; i < copies; ++i) many.insert(many.end(), scan.begin(), scan.end());
  many.insert(many.end(), {0xFF, 0xD9});
  return many;
}

// Scans times pixels bound the work: a small picture may have many scans, a large one few.
TEST(JpegReader, ProgressiveWorkIsCappedByScansTimesPixels) {
  JpegLayout small = Quadrants();
  small.progressive = true;
  const TBitmap many = fixtures::LoadAs(WithRepeatedLastScan(EncodeJpeg(small), 1000), "photo.jpg");
  ExpectCorners(many, kRed, kGreen, kBlue, clWhite);

  // 4096 x 4096 pixels may take 2^32 / 2^24 = 256 scans. The picture is whole (a frame made
  // larger than its data would be refused as truncated in its first scan), and plain gray, so that
  // its last scan, which is repeated, is short.
  JpegLayout gray;
  gray.width = 4096, gray.height = 4096, gray.components = 1, gray.inputSpace = JCS_GRAYSCALE;
  gray.progressive = true;
  gray.samples.assign(size_t{4096} * 4096, 128);
  const Bytes large = EncodeJpeg(gray);
  EXPECT_EQ(fixtures::LoadErrorOf(WithRepeatedLastScan(large, 300), "photo.jpg"),
            "EJPEG: Cannot load JPEG image: a picture of 4096 x 4096 pixels may have at most 256 scans");
}

// A progressive picture keeps all its coefficients while its scans come in: 16384 x 16384 pixels
// in three full-resolution components would need 1.5 GiB for them.
TEST(JpegReader, RefusesAPictureOverTheWorkingMemoryBudget) {
  JpegLayout layout = Quadrants();
  layout.progressive = true;
  const Bytes file = EncodeJpeg(layout);
  EXPECT_EQ(fixtures::LoadErrorOf(WithFrame(file, 16384, 16384, 0x11), "photo.jpg"),
            "EOutOfMemory: Cannot load JPEG image: decoding it needs more than the 1024 MiB of "
            "working memory a picture may use");
}

// The writer of JPEG copies: markers, quality-90 tables, the floating-point DCT, libjpeg reading it back.

using namespace test;

// The segments up to the start of scan: marker code and payload.
std::vector<std::pair<int, std::vector<uint8_t>>> Segments(const std::vector<uint8_t>& file) {
  EXPECT_EQ(U16BE(file, 0), 0xFFD8u);
  std::vector<std::pair<int, std::vector<uint8_t>>> segments;
  for (size_t at = 2; at + 4 <= file.size();) {
    EXPECT_EQ(file[at], 0xFF);
    const int marker = file[at + 1];
    const uint32_t length = U16BE(file, at + 2);
    segments.emplace_back(marker, std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(at + 4),
                                                       file.begin() + static_cast<ptrdiff_t>(at + 2 + length)));
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return segments;
}

// The standard tables of the JPEG standard (Annex K), in natural order, and the zigzag order in
// which DQT stores them.
const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality 90 scales the tables to 20 %, rounded, limited to 1..255.
std::vector<uint8_t> ExpectedDqt(int id, const int* table) {
  std::vector<uint8_t> dqt{static_cast<uint8_t>(id)};
  for (int k = 0; k < 64; ++k)
    dqt.push_back(static_cast<uint8_t>(std::clamp((table[kZigzag[k]] * 20 + 50) / 100, 1, 255)));
  return dqt;
}

TEST(JpegWriter, MarkersOfABaselineQuality90Jfif) {
  std::vector<uint8_t> file = BitmapToJpeg(GradientBitmap(33, 17), 90);
  auto segments = Segments(file);
  std::vector<int> markers;
  std::map<int, std::vector<std::vector<uint8_t>>> byMarker;
  for (auto& [marker, data] : segments) {
    markers.push_back(marker);
    byMarker[marker].push_back(data);
  }
  // APP0, two DQT, SOF0, four DHT, SOS: no restart interval, no other application segment.
  EXPECT_EQ(markers, (std::vector<int>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  EXPECT_EQ(U16BE(file, file.size() - 2), 0xFFD9u);

  EXPECT_EQ(byMarker[0xE0][0], (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(byMarker[0xDB][0], ExpectedDqt(0, kLuminance));
  EXPECT_EQ(byMarker[0xDB][1], ExpectedDqt(1, kChrominance));
  // 8 bits, 17 high, 33 wide, three components: Y 2x2 with table 0, Cb and Cr 1x1 with table 1.
  EXPECT_EQ(byMarker[0xC0][0], (std::vector<uint8_t>{8, 0, 17, 0, 33, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  // The standard luminance DC table: class 0, id 0, its code counts and values.
  EXPECT_EQ(byMarker[0xC4][0], (std::vector<uint8_t>{0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// The same pixels through libjpeg directly, with only the DCT method chosen.
std::vector<uint8_t> Reference(const TBitmap& bitmap, J_DCT_METHOD method) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.dct_method = method;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(bitmap.ScanLine(static_cast<int32_t>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> file(buffer, buffer + size);
  free(buffer);
  return file;
}

TEST(JpegWriter, EncodedWithTheFloatingPointDct) {
  TBitmap bitmap = NoiseBitmap(40, 24);
  std::vector<uint8_t> file = BitmapToJpeg(bitmap, 90);
  EXPECT_EQ(file, Reference(bitmap, JDCT_FLOAT));
  EXPECT_NE(file, Reference(bitmap, JDCT_ISLOW));  // the comparison can tell them apart
}

TEST(JpegWriter, LibjpegReadsBackCloseToThePixels) {
  for (auto [width, height] : {std::pair{64, 48}, {7, 1}, {1, 9}}) {
    TBitmap bitmap = GradientBitmap(width, height);
    std::vector<uint8_t> file = BitmapToJpeg(bitmap, 90);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    ASSERT_EQ(cinfo.output_width, static_cast<JDIMENSION>(width));
    ASSERT_EQ(cinfo.output_height, static_cast<JDIMENSION>(height));
    std::vector<uint8_t> row(bitmap.Stride());
    long error = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
      const int32_t y = static_cast<int32_t>(cinfo.output_scanline);
      JSAMPROW out = row.data();
      jpeg_read_scanlines(&cinfo, &out, 1);
      for (size_t i = 0; i < row.size(); ++i) error += std::abs(row[i] - bitmap.ScanLine(y)[i]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    EXPECT_LT(static_cast<double>(error) / static_cast<double>(bitmap.ByteSize()), 3.0) << width << "x" << height;
  }
}

TEST(JpegWriter, TooLongASideIsJpegError41AndEmptyGivesNoBytes) {
  TBitmap wide;
  wide.SetSize(65501, 1);
  try {
    BitmapToJpeg(wide, 90);
    FAIL() << "encoded a side of 65501";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EJPEG");
    EXPECT_EQ(e.Message(), "JPEG error #41");
  }
  EXPECT_TRUE(BitmapToJpeg(TBitmap(), 90).empty());
}

}  // namespace
}  // namespace pictrim
