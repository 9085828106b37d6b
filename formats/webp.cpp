// WebP pictures, as RFC 9649 (WebP Image Format) describes them: a RIFF container holding one
// lossy (VP8) or lossless (VP8L) image, or, behind a VP8X header, an image with an alpha chunk or
// an animation. libwebp decodes; the reader checks the container and the sizes first and turns
// the result into the working bitmap's 24-bit rows.
#include "webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bytereader.h"
#include "color_profile.h"
#include "errors.h"
#include "picture_limits.h"
#include "own_rows.h"
#include "pixels.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "WebP";

[[noreturn]] void Fail(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: throw std::bad_alloc();
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED: ThrowInvalidPicture(kFormat, "the file is truncated");
    case VP8_STATUS_UNSUPPORTED_FEATURE: ThrowInvalidPicture(kFormat, "the file uses a feature that is not supported");
    case VP8_STATUS_INVALID_PARAM: ThrowInvalidPicture(kFormat, "the header is invalid");
    default: ThrowInvalidPicture(kFormat, "the image data is damaged");
  }
}

// Step 1: the RIFF header, "RIFF", a size, "WEBP". (libwebp also takes a bare VP8 or VP8L
// stream, which is no WebP file.)
void CheckContainer(std::span<const uint8_t> file) {
  ByteReader r(file, kFormat);
  if (file.size() < 12 || r.U32BE() != 0x52494646 /* RIFF */ || (r.Skip(4), r.U32BE()) != 0x57454250 /* WEBP */)
    r.Fail("the file is not a WebP file");
}

// Rows of 32-bit pixels that libwebp's lossless decoder keeps beside the picture's own: one above
// the rows it converts, and a cache of 16 converted rows.
constexpr uint64_t kLosslessCacheRows = 17;

// libwebp's working memory for an image of these features, besides the picture it makes: a lossless
// image is decoded as 32-bit pixels (and its cache rows), an alpha channel into a 32-bit buffer
// (lossy alpha through a plane of its own), an animation on two 32-bit canvases plus its frame.
uint64_t WorkingBytes(const WebPBitstreamFeatures& features) {
  const uint64_t width = static_cast<uint64_t>(features.width), height = static_cast<uint64_t>(features.height);
  if (features.has_animation) return width * height * 12;
  const bool lossy = features.format == 1;
  const uint64_t bytesPerPixel = (lossy ? 0 : 4) + (features.has_alpha ? 5 : 0);
  return width * height * bytesPerPixel + (lossy ? 0 : width * kLosslessCacheRows * 4);
}

// Step 2: the image's features, its size and libwebp's working memory checked against the limits.
WebPBitstreamFeatures CheckFeatures(std::span<const uint8_t> file) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) Fail(status);
  kPictureLimits.CheckWholePicture<EInvalidGraphic>(features.width, features.height, kFormat);
  if (features.width == 0 || features.height == 0) ThrowInvalidPicture(kFormat, "the image has no pixels");
  kPictureLimits.CheckWorkingBytes(WorkingBytes(features), kFormat);
  return features;
}

// A row of blue, green, red, alpha pixels drawn over white.
void BlendRow(const uint8_t* in, int32_t width, uint8_t* out) {
  for (int32_t x = 0; x < width; ++x, in += 4, out += 3) {
    out[0] = OverWhite(in[0], in[3]);
    out[1] = OverWhite(in[1], in[3]);
    out[2] = OverWhite(in[2], in[3]);
  }
}

// Blue, green, red, alpha rows drawn over white into the bitmap.
void BlendRows(const uint8_t* bgra, size_t stride, TBitmap& image) {
  for (int32_t y = 0; y < image.Height(); ++y)
    BlendRow(bgra + stride * static_cast<size_t>(y), image.Width(), image.ScanLine(y));
}

struct DecBufferFree {
  void operator()(WebPDecBuffer* b) const { WebPFreeDecBuffer(b); }
};

// Step 3a: a still image. Without alpha libwebp writes the bitmap's blue, green, red rows itself;
// with alpha it decodes into a buffer of its own, which is then drawn over white.
TGraphic DecodeStill(std::span<const uint8_t> file, const WebPBitstreamFeatures& features) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) ThrowInvalidPicture(kFormat, "libwebp does not match its headers");
  config.options.use_threads = 0;  // the program keeps to one thread
  TGraphic picture;
  picture.Image = NewPictureBitmap(features.width, features.height, kFormat);
  TBitmap& image = picture.Image;
  if (!features.has_alpha) {
    config.output.colorspace = MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.ScanLine(0);
    config.output.u.RGBA.stride = static_cast<int>(image.Stride());
    config.output.u.RGBA.size = image.ByteSize();
  } else {
    config.output.colorspace = MODE_BGRA;
  }
  const std::unique_ptr<WebPDecBuffer, DecBufferFree> release(&config.output);
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  if (status != VP8_STATUS_OK) Fail(status);
  if (config.output.width != image.Width() || config.output.height != image.Height())
    ThrowInvalidPicture(kFormat, "the image does not match its declared size");
  if (features.has_alpha)
    BlendRows(config.output.u.RGBA.rgba, static_cast<size_t>(config.output.u.RGBA.stride), image);
  return picture;
}

struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Step 3b: an animation's first frame, composed on the canvas (which starts transparent).
TGraphic DecodeFirstFrame(std::span<const uint8_t> file) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) ThrowInvalidPicture(kFormat, "libwebp does not match its headers");
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData data{file.data(), file.size()};
  const std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) ThrowInvalidPicture(kFormat, "the animation is damaged or truncated");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count == 0)
    ThrowInvalidPicture(kFormat, "the animation has no frames");
  TGraphic picture;
  picture.Image = NewPictureBitmap(info.canvas_width, info.canvas_height, kFormat);
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
    ThrowInvalidPicture(kFormat, "the first frame of the animation is damaged");
  BlendRows(canvas, 4 * static_cast<size_t>(info.canvas_width), picture.Image);
  return picture;
}

struct DemuxerFree {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The kept RGB profile of the file's ICCP chunk (which only a file with a VP8X header has).
std::vector<uint8_t> ColorProfileOf(std::span<const uint8_t> file) {
  const WebPData data{file.data(), file.size()};
  const std::unique_ptr<WebPDemuxer, DemuxerFree> demuxer(WebPDemux(&data));
  WebPChunkIterator chunk;
  if (!demuxer || !WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) return {};
  std::vector<uint8_t> profile = KeptColorProfile(std::span<const uint8_t>(chunk.chunk.bytes, chunk.chunk.size));
  WebPDemuxReleaseChunkIterator(&chunk);
  return profile;
}

// The bytes read from the source at a time.
constexpr size_t kReadBytes = size_t{64} << 10;

// Whether the file's VP8X chunk, when it starts with one, says that it holds an ICC profile.
bool DeclaresColorProfile(std::span<const uint8_t> head) {
  constexpr size_t kFlagsOffset = 20;
  constexpr uint8_t kIccFlag = 0x20;
  return head.size() > kFlagsOffset && std::memcmp(head.data() + 12, "VP8X", 4) == 0 &&
         (head[kFlagsOffset] & kIccFlag) != 0;
}

struct DecoderFree {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// The picture's rows as libwebp's incremental decoder makes them, the file read a piece at a time:
// each row leaves as soon as it is decoded. libwebp writes them into an output buffer of the
// picture's size, which is counted with its working memory; no other copy is made. A file whose
// profile is kept (WebPDemux looks at the whole of it) is read whole first, and so is an animation,
// whose first frame is composed on its canvas.
class WebPRows : public OwnRows {
 public:
  WebPRows(ByteSource& bytes, RowsFor use) : OwnRows(use, kFormat), bytes_(bytes) {
    // Steps 1 and 2 on the first bytes: as many as the features take.
    ReadMore(kReadBytes);
    CheckContainer(file_);
    WebPBitstreamFeatures features;
    while (WebPGetFeatures(file_.data(), file_.size(), &features) == VP8_STATUS_NOT_ENOUGH_DATA &&
           ReadMore(file_.size())) {
    }
    features_ = CheckFeatures(file_);
    Width = features_.width;
    Height = features_.height;
    const bool blended = features_.has_alpha || features_.has_animation;
    Reserve(WorkingBytes(features_) +
            static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height) * (blended ? 4 : 3));
    whole_ = features_.has_animation || DeclaresColorProfile(file_);
    if (whole_) {
      while (ReadMore(kReadBytes)) {
      }
    }
    if (features_.has_animation)
      OpenAnimation();
    else
      OpenDecoder();
    if (whole_) ColorProfile = ColorProfileOf(file_);
  }

  void ReadRow(uint8_t* bgr) override {
    if (animation_) {
      BlendRow(canvas_ + 4 * static_cast<size_t>(Width) * static_cast<size_t>(next_++), Width, bgr);
      return;
    }
    while (next_ >= decoded_) Decode();
    const uint8_t* row = rows_ + static_cast<size_t>(stride_) * static_cast<size_t>(next_++);
    if (features_.has_alpha)
      BlendRow(row, Width, bgr);
    else
      std::memcpy(bgr, row, 3 * static_cast<size_t>(Width));
  }

 private:
  // Appends up to count further bytes of the file to file_; false at its end.
  bool ReadMore(size_t count) {
    const size_t held = file_.size();
    count = static_cast<size_t>(std::min<uint64_t>(count, bytes_.Size() - std::min(bytes_.Size(), bytes_.Position())));
    if (count == 0) return false;
    Reserve(count);
    file_.resize(held + count);
    const size_t n = bytes_.Read(file_.data() + held, count);
    file_.resize(held + n);
    bytes_.ThrowIfFailed();
    return n > 0;
  }

  void OpenDecoder() {
    if (!WebPInitDecoderConfig(&config_)) ThrowInvalidPicture(kFormat, "libwebp does not match its headers");
    config_.options.use_threads = 0;  // the program keeps to one thread
    config_.output.colorspace = features_.has_alpha ? MODE_BGRA : MODE_BGR;
    output_.reset(&config_.output);
    decoder_.reset(WebPIDecode(nullptr, 0, &config_));
    if (!decoder_) throw std::bad_alloc();
  }

  // Hands the decoder the next piece of the file and takes the rows it has made of it.
  void Decode() {
    VP8StatusCode status;
    if (whole_) {
      // The file is there: the decoder reads it where it lies, a further piece each time.
      if (fed_ == file_.size()) Fail(VP8_STATUS_SUSPENDED);
      fed_ = std::min(file_.size(), fed_ + kReadBytes);
      status = WebPIUpdate(decoder_.get(), file_.data(), fed_);
    } else if (fed_ < file_.size()) {
      // The first bytes, read for the features; the decoder keeps what it needs of them.
      status = WebPIAppend(decoder_.get(), file_.data(), file_.size());
      fed_ = file_.size();
      file_ = {};
    } else {
      piece_.resize(kReadBytes);
      const size_t n = bytes_.Read(piece_.data(), piece_.size());
      bytes_.ThrowIfFailed();
      if (n == 0) Fail(VP8_STATUS_SUSPENDED);  // the file ends before the picture does
      status = WebPIAppend(decoder_.get(), piece_.data(), n);
    }
    if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) Fail(status);
    int lastRow = 0, width = 0, height = 0, stride = 0;
    uint8_t* rows = WebPIDecGetRGB(decoder_.get(), &lastRow, &width, &height, &stride);
    if (rows) {
      if (width != Width || height != Height) ThrowInvalidPicture(kFormat, "the image does not match its declared size");
      rows_ = rows;
      stride_ = stride;
      decoded_ = lastRow;
    }
    if (status == VP8_STATUS_OK && decoded_ < Height) Fail(VP8_STATUS_BITSTREAM_ERROR);
  }

  // Step 3b: the animation's first frame, composed on the canvas (which starts transparent).
  void OpenAnimation() {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) ThrowInvalidPicture(kFormat, "libwebp does not match its headers");
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const WebPData data{file_.data(), file_.size()};
    animation_.reset(WebPAnimDecoderNew(&data, &options));
    if (!animation_) ThrowInvalidPicture(kFormat, "the animation is damaged or truncated");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(animation_.get(), &info) || info.frame_count == 0)
      ThrowInvalidPicture(kFormat, "the animation has no frames");
    kPictureLimits.CheckWholePicture<EInvalidGraphic>(info.canvas_width, info.canvas_height, kFormat);
    Width = static_cast<int32_t>(info.canvas_width);
    Height = static_cast<int32_t>(info.canvas_height);
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(animation_.get(), &canvas_, &timestamp) || !canvas_)
      ThrowInvalidPicture(kFormat, "the first frame of the animation is damaged");
  }

  ByteSource& bytes_;
  std::vector<uint8_t> file_;   // the bytes read ahead: the first ones, or the whole file
  bool whole_ = false;          // whether file_ holds the whole file
  size_t fed_ = 0;              // bytes of file_ the decoder has had
  std::vector<uint8_t> piece_;  // the bytes read at a time after the first ones
  WebPBitstreamFeatures features_{};
  WebPDecoderConfig config_{};
  std::unique_ptr<WebPDecBuffer, DecBufferFree> output_;  // the rows, freed after the decoder goes
  std::unique_ptr<WebPIDecoder, DecoderFree> decoder_;
  const uint8_t* rows_ = nullptr;
  int stride_ = 0;
  int32_t decoded_ = 0, next_ = 0;  // rows decoded, and the next row handed out
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> animation_;
  uint8_t* canvas_ = nullptr;  // the first frame, when the picture is an animation
};

std::unique_ptr<PictureRows> OpenWebPRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<WebPRows>(source);
}

TGraphic ReadWebPFile(std::span<const uint8_t> file, const std::string&) { return ReadWebP(file); }

}  // namespace

TGraphic ReadWebP(std::span<const uint8_t> file) {
  CheckContainer(file);
  const WebPBitstreamFeatures features = CheckFeatures(file);
  TGraphic picture = features.has_animation ? DecodeFirstFrame(file) : DecodeStill(file, features);
  picture.ColorProfile = ColorProfileOf(file);
  return picture;
}

const PictureFormat WebPFormat{"WebP", ReadWebPFile, nullptr, OpenWebPRows};

}  // namespace pictrim
