// The JPEG 2000 copy through OpenJPEG: a JP2 file of one tile, three 8-bit sRGB components, six
// resolution levels, 64x64 code-blocks, LRCP, no component transform, the reversible 5/3 wavelet and
// one quality layer sized by rate allocation.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "savecopy.h"

namespace pictrim {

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

std::vector<uint8_t> BitmapToJpeg2000(const TBitmap& bitmap, bool lossless, int quality) {
  // OpenJPEG has no image without pixels: an empty bitmap gives an empty file, as the other writers.
  if (bitmap.Empty()) return {};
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
  return std::move(file.Bytes);
}

}  // namespace pictrim
