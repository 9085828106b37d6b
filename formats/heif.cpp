// HEIF and AVIF pictures, as ISO/IEC 23008-12 (High Efficiency Image File Format) and the AV1
// Image File Format (AVIF) 1.1 describe them, through libheif. libheif parses the boxes, hands the
// coded image to libde265 or dav1d, applies the image's transformative properties (clap, irot,
// imir) and converts to RGB; the reader checks sizes before anything is decoded and turns the
// result into the working bitmap's 24-bit rows.
#include "heif.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bytereader.h"
#include "color_profile.h"
#include "errors.h"
#include "heif_boxes.h"
#include "heif_library.h"
#include "own_rows.h"
#include "picture_limits.h"
#include "pixels.h"
#include "reader_support.h"

namespace pictrim {

const HeifFunctions& Libheif(const char* format) {
  static const LoadedLibheif loaded = LoadLibheif();
  if (!loaded.missing.empty()) ThrowInvalidPicture(format, loaded.missing);
  return loaded.functions;
}

namespace {

// libheif refuses an image whose declared width or height exceeds this before it reserves
// anything for it; counts of items, tiles and transformations are bounded by our own walk over
// the boxes (heif_boxes.h). A picture within kPictureLimits.wholePixels may still be longer than
// 16384 pixels on one side.
constexpr int kMaxHeifSide = 32768;

// The library's functions, once ReadHeif has loaded them (Libheif raises the error of a missing
// library with the picture's format; afterwards the table is there for good).
const HeifFunctions& Lib() { return Libheif("HEIF"); }

struct ContextDeleter {
  void operator()(heif_context* c) const { Lib().heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { Lib().heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { Lib().heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { Lib().heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;
using Options = std::unique_ptr<heif_decoding_options, OptionsDeleter>;

// libheif's decoders register themselves once per process; the registration stays for the run.
void InitLibheif() {
  static const bool initialised = [] {
    Lib().heif_init(nullptr);
    return true;
  }();
  (void)initialised;
}

void Check(const heif_error& error, const char* format) {
  if (error.code == heif_error_Ok) return;
  // A size beyond the limits set on the context comes back as an allocation failure too.
  if (error.code == heif_error_Memory_allocation_error && error.subcode != heif_suberror_Security_limit_exceeded)
    throw std::bad_alloc();
  ThrowInvalidPicture(format, error.message && *error.message ? error.message : "libheif failed");
}

// Step 1: the file type box must name a brand libheif reads.
void CheckFileType(std::span<const uint8_t> file, const char* format) {
  const int length = static_cast<int>(std::min<size_t>(file.size(), INT_MAX));
  if (Lib().heif_check_filetype(file.data(), length) == heif_filetype_no)
    ThrowInvalidPicture(format, "the file is not a HEIF or AVIF file");
}

// libheif says "No 'meta' box" also when it could not read the one there is (a limit of its own, a
// damaged box inside): what the walk saw says which it is.
std::string MetaBoxProblem(HeifMeta meta) {
  switch (meta) {
    case HeifMeta::Missing:
      return "the file has no 'meta' box, which lists its images";
    case HeifMeta::CutShort:
      return "the file is truncated: its 'meta' box, which lists the images, ends beyond the end of the file";
    case HeifMeta::Present:
      break;
  }
  return "its 'meta' box, which lists the images, could not be read: it is damaged or goes beyond a limit "
         "of the HEIF library";
}

// Step 2: the boxes, read from the file in memory, with the primary image's handle. Our own walk
// over them comes first, so that libheif never works through a file beyond the limits.
Handle OpenPrimaryImage(std::span<const uint8_t> file, const char* format, Context& context) {
  const HeifMeta meta = CheckHeifBoxes(file, format);
  context.reset(Lib().heif_context_alloc());
  if (!context) throw std::bad_alloc();
  Lib().heif_context_set_maximum_image_size_limit(context.get(), kMaxHeifSide);
  // Tiles of a grid image are decoded on this thread: the program keeps to one.
  Lib().heif_context_set_max_decoding_threads(context.get(), 0);
  const heif_error read =
      Lib().heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
  if (read.code != heif_error_Ok && read.subcode == heif_suberror_No_meta_box)
    ThrowInvalidPicture(format, MetaBoxProblem(meta));
  Check(read, format);
  heif_image_handle* handle = nullptr;
  Check(Lib().heif_context_get_primary_image_handle(context.get(), &handle), format);
  return Handle(handle);
}

struct HeifLayout {
  int64_t storedWidth, storedHeight;  // the coded image (ispe), before any transformation
  int64_t width, height;              // as it is seen
  bool alpha, premultiplied;
  int bits;                           // bits per colour sample: 8, 10 or 12
};

// Step 3: the sizes and sample layout, checked against the limits before decoding.
HeifLayout CheckLayout(const heif_image_handle* handle, const char* format) {
  HeifLayout l;
  l.storedWidth = Lib().heif_image_handle_get_ispe_width(handle);
  l.storedHeight = Lib().heif_image_handle_get_ispe_height(handle);
  l.width = Lib().heif_image_handle_get_width(handle);
  l.height = Lib().heif_image_handle_get_height(handle);
  l.alpha = Lib().heif_image_handle_has_alpha_channel(handle) != 0;
  l.premultiplied = l.alpha && Lib().heif_image_handle_is_premultiplied_alpha(handle) != 0;
  l.bits = Lib().heif_image_handle_get_luma_bits_per_pixel(handle);
  if (l.bits < 0) l.bits = 8;  // not declared: the decoder delivers 8 bits
  if (l.bits > 16) ThrowInvalidPicture(format, FormatText("%d bits per sample are not supported", l.bits));
  kPictureLimits.CheckWholePicture<EInvalidGraphic>(l.storedWidth, l.storedHeight, format);
  kPictureLimits.CheckWholePicture<EInvalidGraphic>(l.width, l.height, format);
  if (l.width == 0 || l.height == 0 || l.storedWidth == 0 || l.storedHeight == 0)
    ThrowInvalidPicture(format, "the image has no pixels");

  // While decoding, the full-size colour planes and the interleaved RGB(A) image that libheif
  // makes from them exist at once: twice the samples of the stored image.
  const uint64_t sampleBytes = l.bits > 8 ? 2 : 1, channels = l.alpha ? 4 : 3;
  const uint64_t working = static_cast<uint64_t>(l.storedWidth) * static_cast<uint64_t>(l.storedHeight) *
                           channels * sampleBytes * 2;
  kPictureLimits.CheckWorkingBytes(working, format);
  return l;
}

// Step 4: decode into interleaved RGB or RGBA, 8 bits, or 16-bit little-endian words holding
// the image's own bit depth. libheif applies clap, irot and imir here; it has no notion of an
// EXIF orientation.
Image DecodeImage(const heif_image_handle* handle, const HeifLayout& l, const char* format) {
  Options options(Lib().heif_decoding_options_alloc());
  if (!options) throw std::bad_alloc();
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 0;  // the rounding to 8 bits is ours (step 5)
  const heif_chroma chroma = l.bits > 8 ? (l.alpha ? heif_chroma_interleaved_RRGGBBAA_LE
                                                   : heif_chroma_interleaved_RRGGBB_LE)
                                        : (l.alpha ? heif_chroma_interleaved_RGBA
                                                   : heif_chroma_interleaved_RGB);
  heif_image* image = nullptr;
  Check(Lib().heif_decode_image(handle, &image, heif_colorspace_RGB, chroma, options.get()), format);
  return Image(image);
}

// Step 5: the decoded image's rows, each rounded to 8 bits and drawn over white as it is asked for,
// so that the picture is never held a second time.
class DecodedRows {
 public:
  DecodedRows(const heif_image* image, const HeifLayout& l, const char* format) : l_(l) {
    width_ = Lib().heif_image_get_width(image, heif_channel_interleaved);
    height_ = Lib().heif_image_get_height(image, heif_channel_interleaved);
    // The decoded image is the stored one transformed: it can be smaller (clap), never larger.
    if (width_ <= 0 || height_ <= 0 ||
        static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) >
            static_cast<uint64_t>(l.storedWidth) * static_cast<uint64_t>(l.storedHeight))
      ThrowInvalidPicture(format, "the decoded image does not match its declared size");
    pixels_ = Lib().heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride_);
    if (!pixels_ || stride_ <= 0) ThrowInvalidPicture(format, "the decoder returned no pixels");

    wide_ = l.bits > 8;
    const int bits = wide_ ? Lib().heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) : 8;
    if (bits < 8 || bits > 16) ThrowInvalidPicture(format, FormatText("%d-bit samples are not supported", bits));
    maxValue_ = (uint32_t{1} << bits) - 1;
    channels_ = l.alpha ? 4 : 3;
    if (static_cast<uint64_t>(stride_) < static_cast<uint64_t>(width_) * channels_ * (wide_ ? 2 : 1))
      ThrowInvalidPicture(format, "the decoder returned rows shorter than the image");
  }

  int64_t Width() const { return width_; }
  int64_t Height() const { return height_; }

  void Row(int64_t y, uint8_t* out) const {
    const uint8_t* in = pixels_ + y * static_cast<int64_t>(stride_);
    for (int64_t x = 0; x < width_; ++x, in += channels_ * (wide_ ? 2 : 1)) {
      uint8_t rgba[4] = {0, 0, 0, 255};
      for (int c = 0; c < channels_; ++c)
        rgba[c] = wide_ ? ScaleSample(in[2 * c] | (uint32_t{in[2 * c + 1]} << 8), maxValue_) : in[c];
      if (l_.alpha)
        for (int c = 0; c < 3; ++c)
          rgba[c] = l_.premultiplied ? PremultipliedOverWhite(rgba[c], rgba[3]) : OverWhite(rgba[c], rgba[3]);
      PutRGB(out, x, rgba[0], rgba[1], rgba[2]);
    }
  }

 private:
  HeifLayout l_;
  int64_t width_ = 0, height_ = 0;
  const uint8_t* pixels_ = nullptr;
  int stride_ = 0;
  bool wide_ = false;
  uint32_t maxValue_ = 255;
  int channels_ = 3;
};

// The kept RGB profile of the primary image's colour property, when it is an ICC profile ("prof"
// or "rICC") and not a set of code points.
std::vector<uint8_t> ColorProfileOf(const heif_image_handle* handle) {
  const heif_color_profile_type type = Lib().heif_image_handle_get_color_profile_type(handle);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
  const size_t size = Lib().heif_image_handle_get_raw_color_profile_size(handle);
  // The property is in memory already; one too large to keep is not copied.
  if (size == 0 || size > kMaxColorProfileBytes) return {};
  std::vector<uint8_t> profile(size);
  if (Lib().heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) return {};
  return KeptColorProfile(profile);
}

// The picture of a file read whole from its source (libheif reads from memory) and decoded by
// libheif, handed out row by row from the decoded image.
class HeifRows : public OwnRows {
 public:
  HeifRows(ByteSource& source, RowsFor use, const char* format) : OwnRows(use, format) {
    Reserve(source.Size());
    file_ = ReadSourceWhole(source);
    Libheif(format);
    InitLibheif();
    CheckFileType(file_, format);
    handle_ = OpenPrimaryImage(file_, format, context_);
    const HeifLayout layout = CheckLayout(handle_.get(), format);
    image_ = DecodeImage(handle_.get(), layout, format);
    rows_.emplace(image_.get(), layout, format);
    Width = static_cast<int32_t>(rows_->Width());
    Height = static_cast<int32_t>(rows_->Height());
    ColorProfile = ColorProfileOf(handle_.get());
  }

  void ReadRow(uint8_t* bgr) override { rows_->Row(next_++, bgr); }

 private:
  std::vector<uint8_t> file_;  // libheif reads the boxes where they lie
  Context context_;
  Handle handle_;
  Image image_;
  std::optional<DecodedRows> rows_;
  int64_t next_ = 0;
};

std::unique_ptr<PictureRows> OpenHeifRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<HeifRows>(source, "HEIF");
}
std::unique_ptr<PictureRows> OpenAvifRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<HeifRows>(source, "AVIF");
}

TGraphic ReadHeifFile(std::span<const uint8_t> file, const std::string&) { return ReadHeif(file, "HEIF"); }
TGraphic ReadAvifFile(std::span<const uint8_t> file, const std::string&) { return ReadHeif(file, "AVIF"); }

}  // namespace

TGraphic ReadHeif(std::span<const uint8_t> file, const char* format) {
  return ReadOwnWhole<HeifRows>(file, format);
}

const PictureFormat HeifFormat{"HEIF", ReadHeifFile, nullptr, OpenHeifRows};
const PictureFormat AvifFormat{"AVIF", ReadAvifFile, nullptr, OpenAvifRows};

}  // namespace pictrim
