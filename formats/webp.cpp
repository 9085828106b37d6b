// WebP pictures, as RFC 9649 (WebP Image Format) describes them: a RIFF container holding one
// lossy (VP8) or lossless (VP8L) image, or, behind a VP8X header, an image with an alpha chunk or
// an animation. libwebp decodes; the reader checks the container and the sizes first and turns
// the result into the working bitmap's 24-bit rows.
#include "webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bytereader.h"
#include "color_profile.h"
#include "errors.h"
#include "memory_budget.h"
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

// Step 2: the image's features, its size checked against the limits. Working memory besides the
// picture: a lossless image is decoded as 32-bit pixels, an alpha channel into a 32-bit buffer
// (lossy alpha through a plane of its own), an animation on two 32-bit canvases plus its frame.
WebPBitstreamFeatures CheckFeatures(std::span<const uint8_t> file) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) Fail(status);
  CheckPictureSize<EInvalidGraphic>(features.width, features.height, kFormat);
  if (features.width == 0 || features.height == 0) ThrowInvalidPicture(kFormat, "the image has no pixels");
  uint64_t bytesPerPixel = 0;
  if (features.has_animation) bytesPerPixel = 12;
  else bytesPerPixel = (features.format == 1 ? 0 : 4) + (features.has_alpha ? 5 : 0);
  const uint64_t working = static_cast<uint64_t>(features.width) * static_cast<uint64_t>(features.height) * bytesPerPixel;
  CheckMemoryBudget(working, kFormat);
  return features;
}

// Blue, green, red, alpha rows drawn over white into the bitmap.
void BlendRows(const uint8_t* bgra, size_t stride, TBitmap& image) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* in = bgra + stride * static_cast<size_t>(y);
    uint8_t* out = image.ScanLine(y);
    for (int32_t x = 0; x < image.Width(); ++x, in += 4, out += 3) {
      out[0] = OverWhite(in[0], in[3]);
      out[1] = OverWhite(in[1], in[3]);
      out[2] = OverWhite(in[2], in[3]);
    }
  }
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

TGraphic ReadWebPFile(std::span<const uint8_t> file, const std::string&) { return ReadWebP(file); }

}  // namespace

TGraphic ReadWebP(std::span<const uint8_t> file) {
  CheckContainer(file);
  const WebPBitstreamFeatures features = CheckFeatures(file);
  TGraphic picture = features.has_animation ? DecodeFirstFrame(file) : DecodeStill(file, features);
  picture.ColorProfile = ColorProfileOf(file);
  return picture;
}

const PictureFormat WebPFormat{"WebP", ReadWebPFile, nullptr};

}  // namespace pictrim
