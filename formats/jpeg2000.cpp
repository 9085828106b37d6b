// JPEG 2000 pictures and copies through OpenJPEG: JP2 files (ISO/IEC 15444-1 Annex I) and raw
// codestreams (ISO/IEC 15444-1 Annex A). The reader checks the file's signature and whether its
// tile-parts are all there, reads and checks the header, decodes, and converts the components to
// blue, green, red one row at a time.
#include "jpeg2000.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "bytereader.h"
#include "color_profile.h"
#include "errors.h"
#include "picture_limits.h"
#include "pixels.h"
#include "reader_support.h"

namespace pictrim {

namespace {

// OpenJPEG reports failures through return values and message callbacks; nothing jumps.

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
constexpr uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, SIZ

// Codestream markers, and the fields of the two marker segments that the truncation check reads.
constexpr uint32_t kStartOfCodestream = 0xFF4F, kImageAndTileSize = 0xFF51, kStartOfTile = 0xFF90;
// SIZ, from its marker: Lsiz 2, Rsiz 4, Xsiz 6, Ysiz 10, XOsiz 14, YOsiz 18, XTsiz 22, YTsiz 26,
// XTOsiz 30, YTOsiz 34; Lsiz is at least 38.
constexpr size_t kSizWidth = 6, kSizHeight = 10, kSizTileWidth = 22, kSizTileHeight = 26,
                 kSizTileX = 30, kSizTileY = 34;
constexpr uint32_t kSizShortest = 38;
// SOT, from its marker: Lsot 2, Isot 4, Psot 6 (from the SOT to the end of the tile-part's data; 0
// for a last one that runs to the end marker), TPsot 10, TNsot 11 (0 when not given).
constexpr size_t kSotTile = 4, kSotLength = 6, kSotParts = 11, kSotSegment = 12;
constexpr uint32_t kSotShortest = 14;
constexpr uint64_t kMostTiles = 65535;

constexpr uint32_t kMostComponents = 4;

[[noreturn]] void Fail(const std::string& detail) {
  throw EJpeg2000Error("Cannot load JPEG 2000 image: " + detail);
}

[[noreturn]] void FailTruncated() { ThrowInvalidPicture("JPEG 2000", "the file is truncated"); }

constexpr uint8_t kEndOfCodestream[2] = {0xFF, 0xD9};

// The file, followed by an end-of-codestream marker when it does not end with one: a codestream
// whose tiles are all there but whose final marker is missing is still a whole picture.
struct Source {
  std::span<const uint8_t> data;
  bool addEnd = false;
  size_t endFrom = 0;  // how much of the marker the file already holds (its 0xFF)
  uint64_t position = 0;
  bool ranOut = false;  // a read or skip went past the end
  std::string error;    // OpenJPEG's first error message

  uint64_t Size() const { return data.size() + (addEnd ? sizeof kEndOfCodestream - endFrom : 0); }
  uint8_t At(uint64_t i) const { return i < data.size() ? data[i] : kEndOfCodestream[i - data.size() + endFrom]; }
};

OPJ_SIZE_T J2kRead(void* buffer, OPJ_SIZE_T count, void* user) {
  Source* s = static_cast<Source*>(user);
  if (count > s->Size() - std::min(s->position, s->Size())) s->ranOut = true;
  if (s->position >= s->Size()) return static_cast<OPJ_SIZE_T>(-1);
  const uint64_t n = std::min<uint64_t>(count, s->Size() - s->position);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint64_t fromFile = s->position < s->data.size() ? std::min<uint64_t>(n, s->data.size() - s->position) : 0;
  if (fromFile) std::memcpy(out, s->data.data() + s->position, static_cast<size_t>(fromFile));
  for (uint64_t i = fromFile; i < n; ++i) out[i] = s->At(s->position + i);
  s->position += n;
  return static_cast<OPJ_SIZE_T>(n);
}

OPJ_OFF_T J2kSkip(OPJ_OFF_T count, void* user) {
  Source* s = static_cast<Source*>(user);
  if (count < 0) return -1;
  if (static_cast<uint64_t>(count) > s->Size() - std::min(s->position, s->Size())) s->ranOut = true;
  s->position = std::min<uint64_t>(s->Size(), s->position + static_cast<uint64_t>(count));
  return count;
}

OPJ_BOOL J2kSeek(OPJ_OFF_T position, void* user) {
  Source* s = static_cast<Source*>(user);
  if (position < 0 || static_cast<uint64_t>(position) > s->Size()) {
    s->ranOut = true;
    return OPJ_FALSE;
  }
  s->position = static_cast<uint64_t>(position);
  return OPJ_TRUE;
}

void J2kError(const char* message, void* user) {
  Source* s = static_cast<Source*>(user);
  if (!s->error.empty() || !message) return;
  s->error = message;
  while (!s->error.empty() && (s->error.back() == '\n' || s->error.back() == ' ')) s->error.pop_back();
}

void J2kQuiet(const char*, void*) {}

struct Decoder {
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }
};

// One component's samples, scaled to 8 bits, at any pixel of the picture: subsampled components
// are spread over the pixels they cover.
class Plane {
 public:
  Plane(const opj_image_t& image, const opj_image_comp_t& c, uint32_t width, uint32_t height) : c_(c) {
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0) Fail("a component has no samples");
    if (c.prec < 1 || c.prec > 31) Fail(FormatText("a precision of %u bits is not supported", c.prec));
    max_ = (int64_t{1} << c.prec) - 1;
    offset_ = c.sgnd ? int64_t{1} << (c.prec - 1) : 0;
    columns_.resize(width);
    rows_.resize(height);
    for (uint32_t x = 0; x < width; ++x) columns_[x] = Index(image.x0 + uint64_t{x}, c.dx, c.x0, c.w);
    for (uint32_t y = 0; y < height; ++y) rows_[y] = Index(image.y0 + uint64_t{y}, c.dy, c.y0, c.h);
  }

  uint8_t At(uint32_t x, uint32_t y) const {
    const int64_t v = std::clamp<int64_t>(c_.data[size_t{rows_[y]} * c_.w + columns_[x]] + offset_, 0, max_);
    return static_cast<uint8_t>(c_.prec == 8 ? v : (v * 255 + max_ / 2) / max_);
  }

 private:
  static uint32_t Index(uint64_t position, uint32_t step, uint32_t origin, uint32_t count) {
    const uint64_t cell = position / step;
    return static_cast<uint32_t>(std::clamp<uint64_t>(cell < origin ? 0 : cell - origin, 0, count - 1));
  }

  const opj_image_comp_t& c_;
  int64_t max_ = 0, offset_ = 0;
  std::vector<uint32_t> columns_, rows_;
};

uint32_t BigEndian(std::span<const uint8_t> data, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | data[at + static_cast<size_t>(i)];
  return v;
}

// The codestream: the whole of a raw codestream, the contents of a JP2 file's jp2c box; empty
// when there is none.
std::span<const uint8_t> Codestream(std::span<const uint8_t> file, bool jp2) {
  if (!jp2) return file;
  for (uint64_t at = 0; at + 8 <= file.size();) {
    uint64_t length = BigEndian(file, static_cast<size_t>(at), 4), header = 8;
    if (length == 1) {
      if (at + 16 > file.size()) break;
      length = uint64_t{BigEndian(file, static_cast<size_t>(at + 8), 4)} << 32 | BigEndian(file, static_cast<size_t>(at + 12), 4);
      header = 16;
    }
    if (std::memcmp(file.data() + at + 4, "jp2c", 4) == 0)
      return file.subspan(static_cast<size_t>(std::min<uint64_t>(at + header, file.size())));
    if (length == 0 || length < header || length > file.size() - at) break;
    at += length;
  }
  return {};
}

// The number of tiles that the main header's SIZ segment gives, 0 when the header is damaged or
// cut; `at` ends at the first SOT.
uint64_t CountTiles(std::span<const uint8_t> codestream, size_t& at) {
  const size_t size = codestream.size();
  uint64_t tiles = 0;
  for (at = 2; at + 4 <= size && BigEndian(codestream, at, 2) != kStartOfTile;) {
    const uint32_t marker = BigEndian(codestream, at, 2), length = BigEndian(codestream, at + 2, 2);
    if ((marker >> 8) != 0xFF || length < 2 || at + 2 + length > size) return 0;
    if (marker == kImageAndTileSize) {
      if (length < kSizShortest) return 0;
      const uint64_t x = BigEndian(codestream, at + kSizWidth, 4), y = BigEndian(codestream, at + kSizHeight, 4);
      const uint64_t tileWidth = BigEndian(codestream, at + kSizTileWidth, 4);
      const uint64_t tileHeight = BigEndian(codestream, at + kSizTileHeight, 4);
      const uint64_t tileX = BigEndian(codestream, at + kSizTileX, 4), tileY = BigEndian(codestream, at + kSizTileY, 4);
      if (tileWidth == 0 || tileHeight == 0 || tileX > x || tileY > y) return 0;
      tiles = ((x - tileX + tileWidth - 1) / tileWidth) * ((y - tileY + tileHeight - 1) / tileHeight);
    }
    at += 2 + length;
  }
  return tiles;
}

// Whether every tile-part of every tile lies within the codestream: the tile grid from SIZ, then
// from one SOT marker to the next by the tile-parts' lengths. Used for a codestream that does not
// end with its end marker, to tell a cut one (tiles or tile data missing) from one that lacks only
// the marker.
bool AllTilePartsPresent(std::span<const uint8_t> codestream) {
  const size_t size = codestream.size();
  if (size < 4 || BigEndian(codestream, 0, 2) != kStartOfCodestream) return false;
  size_t at = 0;
  const uint64_t tiles = CountTiles(codestream, at);
  if (tiles == 0 || tiles > kMostTiles) return false;
  std::vector<uint16_t> seen(static_cast<size_t>(tiles), 0), expected(static_cast<size_t>(tiles), 0);
  while (at + kSotSegment <= size && BigEndian(codestream, at, 2) == kStartOfTile) {
    const uint32_t tile = BigEndian(codestream, at + kSotTile, 2), length = BigEndian(codestream, at + kSotLength, 4);
    const uint32_t parts = codestream[at + kSotParts];
    if (tile >= tiles) return false;
    ++seen[tile];
    if (parts) expected[tile] = static_cast<uint16_t>(parts);
    if (length == 0) break;
    if (length < kSotShortest || length > size - at) return false;
    at += length;
  }
  for (size_t t = 0; t < seen.size(); ++t)
    if (seen[t] == 0 || (expected[t] && seen[t] < expected[t])) return false;
  return true;
}

// OpenJPEG's working memory for the whole picture: every component's samples as 32-bit integers,
// and as much again for one tile's while a picture of several tiles is decoded.
uint64_t DecodeMemory(const opj_image_t& image, const opj_codestream_info_v2_t* info) {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < image.numcomps; ++i) {
    const opj_image_comp_t& c = image.comps[i];
    const uint64_t dx = std::max<uint32_t>(c.dx, 1), dy = std::max<uint32_t>(c.dy, 1);
    const uint64_t width = uint64_t{image.x1} - image.x0, height = uint64_t{image.y1} - image.y0;
    bytes += 4 * ((width + dx - 1) / dx) * ((height + dy - 1) / dy);
    if (info && uint64_t{info->tw} * info->th > 1)
      bytes += 4 * ((uint64_t{info->tdx} + dx - 1) / dx) * ((uint64_t{info->tdy} + dy - 1) / dy);
  }
  return bytes;
}

struct CodestreamInfoFree {
  void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};

uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A JP2 file or a raw codestream, by its first bytes.
OPJ_CODEC_FORMAT CodecFormatOf(std::span<const uint8_t> file) {
  if (file.size() >= sizeof kJp2Signature && std::memcmp(file.data(), kJp2Signature, sizeof kJp2Signature) == 0)
    return OPJ_CODEC_JP2;
  if (file.size() >= sizeof kCodestreamStart &&
      std::memcmp(file.data(), kCodestreamStart, sizeof kCodestreamStart) == 0)
    return OPJ_CODEC_J2K;
  Fail("the file is neither a JP2 file nor a JPEG 2000 codestream");
}

// The file as OpenJPEG's source, with the end marker added where it is missing; a file whose
// tile-parts are not all there is refused as truncated before OpenJPEG sees it.
void PrepareSource(Source& source, std::span<const uint8_t> file, OPJ_CODEC_FORMAT format) {
  source.data = file;
  source.addEnd = file.size() < 2 || file[file.size() - 2] != kEndOfCodestream[0] ||
                  file[file.size() - 1] != kEndOfCodestream[1];
  // A file that ends in the middle of its end marker gets the rest of it.
  source.endFrom = source.addEnd && !file.empty() && file.back() == kEndOfCodestream[0] ? 1 : 0;
  if (source.addEnd && !AllTilePartsPresent(Codestream(file, format == OPJ_CODEC_JP2))) FailTruncated();
}

void OpenDecoder(Decoder& d, Source& source, OPJ_CODEC_FORMAT format) {
  d.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  d.codec = opj_create_decompress(format);
  if (!d.stream || !d.codec) throw std::bad_alloc();
  opj_stream_set_user_data(d.stream, &source, nullptr);
  opj_stream_set_user_data_length(d.stream, source.Size());
  opj_stream_set_read_function(d.stream, J2kRead);
  opj_stream_set_skip_function(d.stream, J2kSkip);
  opj_stream_set_seek_function(d.stream, J2kSeek);
  opj_set_error_handler(d.codec, J2kError, &source);
  opj_set_warning_handler(d.codec, J2kQuiet, nullptr);
  opj_set_info_handler(d.codec, J2kQuiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(d.codec, &parameters)) Fail("the decoder cannot be set up");
}

// Reads the header into d.image and checks it: the picture's size, its number of components and
// the working memory that decoding it takes. Returns width and height.
void ReadJpeg2000Header(Decoder& d, const Source& source, uint32_t& width, uint32_t& height) {
  if (!opj_read_header(d.stream, d.codec, &d.image) || !d.image) {
    if (source.ranOut) FailTruncated();
    Fail(source.error.empty() ? "the header cannot be read" : source.error);
  }
  const int64_t w = int64_t{d.image->x1} - d.image->x0, h = int64_t{d.image->y1} - d.image->y0;
  kPictureLimits.CheckWholePicture<EJpeg2000Error>(w, h, "JPEG 2000");
  if (d.image->numcomps < 1 || d.image->numcomps > kMostComponents)
    Fail(FormatText("%u components are not supported (1 to 4 are)", d.image->numcomps));
  std::unique_ptr<opj_codestream_info_v2_t, CodestreamInfoFree> info(opj_get_cstr_info(d.codec));
  kPictureLimits.CheckWorkingBytes(DecodeMemory(*d.image, info.get()), "JPEG 2000");
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
}

void DecodeJpeg2000(Decoder& d, const Source& source) {
  if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream)) {
    if (source.ranOut) FailTruncated();
    Fail(source.error.empty() ? "the picture data cannot be decoded" : source.error);
  }
}

// How the decoded components make a colour.
struct ColourModel {
  bool color = false;   // three or four components, else gray (with alpha when two)
  bool cmyk = false;
  bool ycc = false;
  int alphaIndex = -1;  // the component that is alpha, -1 for none
};

ColourModel ColourModelOf(const opj_image_t& image, uint32_t count) {
  ColourModel m;
  m.color = count >= 3;
  m.cmyk = count == 4 && image.color_space == OPJ_CLRSPC_CMYK;
  // Codestreams do not name their colour space; subsampled colour components mean YCC.
  m.ycc = m.color && (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC ||
                      (image.color_space == OPJ_CLRSPC_UNSPECIFIED && image.comps[0].dx == 1 &&
                       image.comps[0].dy == 1 && (image.comps[1].dx > 1 || image.comps[1].dy > 1)));
  m.alphaIndex = m.cmyk ? -1 : (count == 2 || count == 4) ? static_cast<int>(count) - 1 : -1;
  return m;
}

// Row y of the picture as blue, green, red.
void ConvertJpeg2000Row(const std::vector<Plane>& planes, const ColourModel& m, uint32_t y,
                        uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, out += 3) {
    uint8_t r, g, b;
    if (!m.color) {
      r = g = b = planes[0].At(x, y);
    } else if (m.cmyk) {
      const unsigned k = 255u - planes[3].At(x, y);
      r = static_cast<uint8_t>(((255u - planes[0].At(x, y)) * k + 127) / 255);
      g = static_cast<uint8_t>(((255u - planes[1].At(x, y)) * k + 127) / 255);
      b = static_cast<uint8_t>(((255u - planes[2].At(x, y)) * k + 127) / 255);
    } else if (m.ycc) {
      const double luma = planes[0].At(x, y), cb = planes[1].At(x, y) - 128.0, cr = planes[2].At(x, y) - 128.0;
      r = Clamp8(luma + 1.402 * cr);
      g = Clamp8(luma - 0.344136 * cb - 0.714136 * cr);
      b = Clamp8(luma + 1.772 * cb);
    } else {
      r = planes[0].At(x, y), g = planes[1].At(x, y), b = planes[2].At(x, y);
    }
    if (m.alphaIndex >= 0) {
      const uint8_t alpha = planes[static_cast<size_t>(m.alphaIndex)].At(x, y);
      r = OverWhite(r, alpha), g = OverWhite(g, alpha), b = OverWhite(b, alpha);
    }
    out[0] = b, out[1] = g, out[2] = r;
  }
}

TGraphic ConvertJpeg2000(const opj_image_t& image, uint32_t width, uint32_t height) {
  // A palette box may have turned one component into three or four.
  const uint32_t count = std::min<uint32_t>(image.numcomps, kMostComponents);
  if (count == 0) Fail("the picture has no components");
  std::vector<Plane> planes;
  planes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) planes.emplace_back(image, image.comps[i], width, height);
  const ColourModel model = ColourModelOf(image, count);
  TGraphic picture;
  picture.Image.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height), false);
  for (uint32_t y = 0; y < height; ++y)
    ConvertJpeg2000Row(planes, model, y, width, picture.Image.ScanLine(static_cast<int32_t>(y)));
  return picture;
}

TGraphic ReadJpeg2000File(std::span<const uint8_t> file, const std::string&) { return ReadJpeg2000(file); }

}  // namespace

TGraphic ReadJpeg2000(std::span<const uint8_t> file) {
  const OPJ_CODEC_FORMAT format = CodecFormatOf(file);
  Source source;
  PrepareSource(source, file, format);
  Decoder d;
  OpenDecoder(d, source, format);
  uint32_t width = 0, height = 0;
  ReadJpeg2000Header(d, source, width, height);
  DecodeJpeg2000(d, source);
  return ConvertJpeg2000(*d.image, width, height);
}

// Copies are lossy, at quality 90.
const PictureFormat Jpeg2000Format{"JPEG 2000", ReadJpeg2000File,
                                   [](const TBitmap& bitmap, std::span<const uint8_t> colorProfile) {
                                     return BitmapToJpeg2000(bitmap, false, 90, colorProfile);
                                   }};

// The JPEG 2000 copy through OpenJPEG: a JP2 file of one tile, three 8-bit sRGB components, six
// resolution levels, 64x64 code-blocks, LRCP, no component transform, the reversible 5/3 wavelet and
// one quality layer sized by rate allocation.
namespace {

// A growing file in memory that OpenJPEG writes into; the JP2 writer seeks back to fill in box
// lengths.
struct MemoryFile {
  std::vector<uint8_t> Bytes;
  size_t Position = 0;
};

OPJ_SIZE_T WriteToMemory(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  try {
    if (file->Position + size > file->Bytes.size()) file->Bytes.resize(file->Position + size);
  } catch (const std::bad_alloc&) {
    return static_cast<OPJ_SIZE_T>(-1);
  }
  std::memcpy(file->Bytes.data() + file->Position, buffer, size);
  file->Position += size;
  return size;
}

OPJ_OFF_T SkipInMemory(OPJ_OFF_T count, void* user) {
  auto* file = static_cast<MemoryFile*>(user);
  if (count < 0 && static_cast<size_t>(-count) > file->Position) return -1;
  file->Position = static_cast<size_t>(static_cast<OPJ_OFF_T>(file->Position) + count);
  return count;
}

OPJ_BOOL SeekInMemory(OPJ_OFF_T offset, void* user) {
  if (offset < 0) return OPJ_FALSE;
  static_cast<MemoryFile*>(user)->Position = static_cast<size_t>(offset);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};

}  // namespace

int ResolutionLevels(int32_t width, int32_t height) {
  // Each level halves the picture; OpenJPEG refuses levels that would leave less than one pixel
  // (a side below 32 for six levels), so a narrower picture gets as many as it has room for.
  int levels = 6;
  while (levels > 1 && (std::min(width, height) >> (levels - 1)) == 0) --levels;
  return levels;
}

float Jpeg2000Rate(int64_t width, int64_t height, int quality) {
  // Single precision throughout, as the rate has always been computed: the quotient, then the
  // target size t rounded to single precision, then 1 / (t / n).
  const int64_t n = width * height * 3;
  const float perByte = 100.0f / static_cast<float>((115 - quality) * (115 - quality));
  const float t = static_cast<float>(static_cast<long double>(n) * perByte + 550 + 142 * (3 - 1));
  return 1.0f / (t / static_cast<float>(n));
}

namespace {

// The bitmap as three 8-bit sRGB components, red first.
std::unique_ptr<opj_image_t, ImageDeleter> NewCopyImage(const TBitmap& bitmap) {
  const auto width = static_cast<OPJ_UINT32>(bitmap.Width());
  const auto height = static_cast<OPJ_UINT32>(bitmap.Height());
  opj_image_cmptparm_t components[3];
  std::memset(components, 0, sizeof components);
  for (auto& c : components) {
    c.dx = c.dy = 1;
    c.w = width;
    c.h = height;
    c.prec = 8;
    c.sgnd = 0;
  }
  std::unique_ptr<opj_image_t, ImageDeleter> image(opj_image_create(3, components, OPJ_CLRSPC_SRGB));
  if (!image) throw EJpeg2000Error("Failed to create JPEG 2000 image struct for saving");
  image->x0 = image->y0 = 0;
  image->x1 = width;
  image->y1 = height;
  for (OPJ_UINT32 y = 0; y < height; ++y) {
    const uint8_t* bgr = bitmap.ScanLine(static_cast<int32_t>(y));
    const size_t at = static_cast<size_t>(y) * width;
    for (OPJ_UINT32 x = 0; x < width; ++x, bgr += 3) {
      image->comps[0].data[at + x] = bgr[2];
      image->comps[1].data[at + x] = bgr[1];
      image->comps[2].data[at + x] = bgr[0];
    }
  }
  return image;
}

opj_cparameters_t CopyParameters(const TBitmap& bitmap, bool lossless, int quality) {
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  parameters.cp_disto_alloc = 1;
  // Rate 0 means no truncation: the lossless case.
  parameters.tcp_rates[0] = lossless ? 0.0f : Jpeg2000Rate(bitmap.Width(), bitmap.Height(), quality);
  parameters.numresolution = ResolutionLevels(bitmap.Width(), bitmap.Height());
  parameters.cblockw_init = 64;
  parameters.cblockh_init = 64;
  parameters.prog_order = OPJ_LRCP;
  parameters.tcp_mct = 0;
  parameters.irreversible = 0;
  return parameters;
}

}  // namespace

std::vector<uint8_t> BitmapToJpeg2000(const TBitmap& bitmap, bool lossless, int quality,
                                      std::span<const uint8_t> colorProfile) {
  // OpenJPEG has no image without pixels: an empty bitmap gives an empty file, as the other writers.
  if (bitmap.Empty()) return {};
  std::unique_ptr<opj_image_t, ImageDeleter> image = NewCopyImage(bitmap);
  opj_cparameters_t parameters = CopyParameters(bitmap, lossless, quality);
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_JP2));
  if (!codec) throw EJpeg2000Error("JPEG 2000 image encoding failed");
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_info_handler(codec.get(), Quiet, nullptr);

  MemoryFile file;
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 16, OPJ_FALSE));
  if (!stream) throw EJpeg2000Error("JPEG 2000 image encoding failed");
  opj_stream_set_user_data(stream.get(), &file, nullptr);
  opj_stream_set_write_function(stream.get(), WriteToMemory);
  opj_stream_set_skip_function(stream.get(), SkipInMemory);
  opj_stream_set_seek_function(stream.get(), SeekInMemory);

  if (!opj_setup_encoder(codec.get(), &parameters, image.get()) ||
      !opj_start_compress(codec.get(), image.get(), stream.get()) ||
      !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
    throw EJpeg2000Error("JPEG 2000 image encoding failed");
  stream.reset();
  // OpenJPEG's JP2 writer cannot write a profile (given one, it stops at an assertion), so the
  // file gets its sRGB colour box, which is then replaced by one holding the profile.
  if (!colorProfile.empty()) return WithJp2ColorProfile(std::move(file.Bytes), colorProfile);
  return std::move(file.Bytes);
}

}  // namespace pictrim
