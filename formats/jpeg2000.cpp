#include "jpeg2000.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "errors.h"
#include "readers.h"
#include "reader_support.h"

namespace pictrim {

namespace {

// OpenJPEG reports failures through return values and message callbacks; nothing jumps.

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
constexpr uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, SIZ

[[noreturn]] void Fail(const std::string& detail) {
  throw EJpeg2000Error("Cannot load JPEG 2000 image: " + detail);
}

struct Source {
  std::span<const uint8_t> data;
  uint64_t position = 0;
  std::string error;  // OpenJPEG's first error message
};

OPJ_SIZE_T J2kRead(void* buffer, OPJ_SIZE_T count, void* user) {
  Source* s = static_cast<Source*>(user);
  if (s->position >= s->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  const uint64_t n = std::min<uint64_t>(count, s->data.size() - s->position);
  std::memcpy(buffer, s->data.data() + s->position, static_cast<size_t>(n));
  s->position += n;
  return static_cast<OPJ_SIZE_T>(n);
}

OPJ_OFF_T J2kSkip(OPJ_OFF_T count, void* user) {
  Source* s = static_cast<Source*>(user);
  if (count < 0) return -1;
  s->position = std::min<uint64_t>(s->data.size(), s->position + static_cast<uint64_t>(count));
  return count;
}

OPJ_BOOL J2kSeek(OPJ_OFF_T position, void* user) {
  Source* s = static_cast<Source*>(user);
  if (position < 0 || static_cast<uint64_t>(position) > s->data.size()) return OPJ_FALSE;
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

uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

TGraphic ReadJpeg2000File(std::span<const uint8_t> file, const std::string&) { return ReadJpeg2000(file); }

}  // namespace

TGraphic ReadJpeg2000(std::span<const uint8_t> file) {
  OPJ_CODEC_FORMAT format;
  if (file.size() >= sizeof kJp2Signature && std::memcmp(file.data(), kJp2Signature, sizeof kJp2Signature) == 0)
    format = OPJ_CODEC_JP2;
  else if (file.size() >= sizeof kCodestreamStart &&
           std::memcmp(file.data(), kCodestreamStart, sizeof kCodestreamStart) == 0)
    format = OPJ_CODEC_J2K;
  else
    Fail("the file is neither a JP2 file nor a JPEG 2000 codestream");

  Source source;
  source.data = file;
  Decoder d;
  d.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  d.codec = opj_create_decompress(format);
  if (!d.stream || !d.codec) throw std::bad_alloc();
  opj_stream_set_user_data(d.stream, &source, nullptr);
  opj_stream_set_user_data_length(d.stream, file.size());
  opj_stream_set_read_function(d.stream, J2kRead);
  opj_stream_set_skip_function(d.stream, J2kSkip);
  opj_stream_set_seek_function(d.stream, J2kSeek);
  opj_set_error_handler(d.codec, J2kError, &source);
  opj_set_warning_handler(d.codec, J2kQuiet, nullptr);
  opj_set_info_handler(d.codec, J2kQuiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(d.codec, &parameters)) Fail("the decoder cannot be set up");

  if (!opj_read_header(d.stream, d.codec, &d.image) || !d.image)
    Fail(source.error.empty() ? "the header cannot be read" : source.error);
  const int64_t width = int64_t{d.image->x1} - d.image->x0, height = int64_t{d.image->y1} - d.image->y0;
  CheckPictureSize<EJpeg2000Error>(width, height, "JPEG 2000");
  if (d.image->numcomps < 1 || d.image->numcomps > 4)
    Fail(FormatText("%u components are not supported (1 to 4 are)", d.image->numcomps));
  if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream))
    Fail(source.error.empty() ? "the picture data cannot be decoded" : source.error);

  const opj_image_t& image = *d.image;
  // A palette box may have turned one component into three or four.
  const uint32_t count = std::min<uint32_t>(image.numcomps, 4);
  if (count == 0) Fail("the picture has no components");
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  std::vector<Plane> planes;
  planes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) planes.emplace_back(image, image.comps[i], w, h);

  const bool color = count >= 3;
  const bool cmyk = count == 4 && image.color_space == OPJ_CLRSPC_CMYK;
  // Codestreams do not name their colour space; subsampled colour components mean YCC.
  const bool ycc = color && (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC ||
                             (image.color_space == OPJ_CLRSPC_UNSPECIFIED && image.comps[0].dx == 1 &&
                              image.comps[0].dy == 1 && (image.comps[1].dx > 1 || image.comps[1].dy > 1)));
  const int alphaIndex = cmyk ? -1 : (count == 2 || count == 4) ? static_cast<int>(count) - 1 : -1;

  TGraphic picture;
  TBitmap& bitmap = picture.Image;
  bitmap.SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h), false);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* out = bitmap.ScanLine(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < w; ++x, out += 3) {
      uint8_t r, g, b;
      if (!color) {
        r = g = b = planes[0].At(x, y);
      } else if (cmyk) {
        const unsigned k = 255u - planes[3].At(x, y);
        r = static_cast<uint8_t>(((255u - planes[0].At(x, y)) * k + 127) / 255);
        g = static_cast<uint8_t>(((255u - planes[1].At(x, y)) * k + 127) / 255);
        b = static_cast<uint8_t>(((255u - planes[2].At(x, y)) * k + 127) / 255);
      } else if (ycc) {
        const double luma = planes[0].At(x, y), cb = planes[1].At(x, y) - 128.0, cr = planes[2].At(x, y) - 128.0;
        r = Clamp8(luma + 1.402 * cr);
        g = Clamp8(luma - 0.344136 * cb - 0.714136 * cr);
        b = Clamp8(luma + 1.772 * cb);
      } else {
        r = planes[0].At(x, y), g = planes[1].At(x, y), b = planes[2].At(x, y);
      }
      if (alphaIndex >= 0) {
        const uint8_t alpha = planes[static_cast<size_t>(alphaIndex)].At(x, y);
        r = BlendOverWhite(r, alpha), g = BlendOverWhite(g, alpha), b = BlendOverWhite(b, alpha);
      }
      out[0] = b, out[1] = g, out[2] = r;
    }
  }
  return picture;
}

const PictureReader Jpeg2000Reader{"TJpeg2000Bitmap", ReadJpeg2000File};

}  // namespace pictrim
