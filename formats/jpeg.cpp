#include "jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "bytereader.h"
#include "color_profile.h"
#include "errors.h"
#include "memory_budget.h"
#include "readers.h"
#include "reader_support.h"

namespace pictrim {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return. Throwing a C++
// exception from it would unwind through libjpeg's C frames, which are not built to be unwound
// (no unwind tables are promised), so it longjmps instead. The jump target is set in the small
// stage functions below: plain C-style frames that hold no C++ object, so the jump skips no
// destructor; the C++ caller then turns the recorded failure into an exception. Allocations that
// can throw happen only outside those frames.

// Progressive files decode one scan after another, and each scan makes libjpeg pass over every
// block of the picture, however little data it holds: a small hostile file of hundreds of empty
// scans over a large picture costs minutes. The work is capped by scans times pixels: 16 passes
// over the largest picture, hundreds over a photo (real encoders write a dozen or so).
constexpr uint64_t kMaxScanPixels = kMaxPicturePixels * 16;

struct JpegError {
  jpeg_error_mgr manager;  // first, so the libjpeg pointer can be cast back
  jmp_buf jump;
  int code;
  bool tooMuchWork;
  bool ranOut;      // the data ended before libjpeg was done (it then reads an end-of-image marker)
  bool truncated;   // ... and rows of pixels are missing
  unsigned scannedComponents;  // a bit for each component that some scan has held
  char text[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  error->code = error->manager.msg_code;
  error->manager.format_message(cinfo, error->text);
  std::longjmp(error->jump, 1);
}

// Most warnings (corrupt entropy data, stray bytes) are not fatal: libjpeg fills in what is
// missing and the rest of the picture still loads. But once the data has run out, an entropy
// decoder that still wants bits, or a restart marker that never comes, means the rows from there
// on are not in the file: the picture is refused rather than finished in gray. A file that only
// lacks its end-of-image marker or trailing metadata runs out after its last pixel and loads.
void JpegMessage(j_common_ptr cinfo, int level) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  const int code = error->manager.msg_code;
  if (level < 0 && error->ranOut && (code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)) {
    error->truncated = true;
    std::longjmp(error->jump, 1);
  }
}

void NoteScanComponents(j_decompress_ptr cinfo) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    if (cinfo->cur_comp_info[i] && cinfo->cur_comp_info[i]->component_index < 32)
      error->scannedComponents |= 1u << cinfo->cur_comp_info[i]->component_index;
}

void JpegProgress(j_common_ptr cinfo) {
  j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  const uint64_t pixels = uint64_t{decompress->image_width} * decompress->image_height;
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  if (decompress->input_scan_number > 1 &&
      static_cast<uint64_t>(decompress->input_scan_number) * pixels > kMaxScanPixels) {
    error->tooMuchWork = true;
    std::longjmp(error->jump, 1);
  }
  NoteScanComponents(decompress);
}

// A picture of several scans is decoded whole before its first row comes out. When its data ran
// out, it is complete only if every component had a scan and, for a progressive picture, every
// coefficient of every component was refined to its last bit; a file cut between two scans is not.
bool ScansComplete(j_decompress_ptr cinfo, unsigned scannedComponents) {
  for (int c = 0; c < cinfo->num_components; ++c) {
    if (c < 32 && !(scannedComponents & (1u << c))) return false;
    if (cinfo->progressive_mode && cinfo->coef_bits)
      for (int k = 0; k < DCTSIZE2; ++k)
        if (cinfo->coef_bits[c][k] != 0) return false;
  }
  return true;
}

// The file in memory as libjpeg's data source. At the end of the data it supplies an end-of-image
// marker, as libjpeg's own sources do, so a truncated file ends with a warning, not a hang.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void JpegInitSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr cinfo) {
  reinterpret_cast<JpegError*>(cinfo->err)->ranOut = true;
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = kEndOfImage;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

void JpegSkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (static_cast<size_t>(count) > src->bytes_in_buffer) {
    count -= static_cast<long>(src->bytes_in_buffer);
    JpegFillInput(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegTermSource(j_decompress_ptr) {}

struct JpegDecoder {
  jpeg_decompress_struct info;
  JpegError error;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  bool created = false;

  JpegDecoder() = default;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// Stage 1: create the decompressor over the data and read the header. False on failure.
bool ReadJpegHeader(JpegDecoder* d, const uint8_t* data, size_t size) {
  d->info.err = jpeg_std_error(&d->error.manager);
  d->error.manager.error_exit = JpegErrorExit;
  d->error.manager.emit_message = JpegMessage;
  d->error.code = 0;
  d->error.tooMuchWork = false;
  d->error.ranOut = false;
  d->error.truncated = false;
  d->error.scannedComponents = 0;
  d->error.text[0] = '\0';
  if (setjmp(d->error.jump)) return false;
  jpeg_create_decompress(&d->info);
  d->created = true;
  // Coefficient buffers of multi-scan pictures are libjpeg's big allocations; with no backing
  // store, one over the budget stops decoding with JERR_NO_BACKING_STORE before it is made.
  d->info.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryBudget);
  d->source.init_source = JpegInitSource;
  d->source.fill_input_buffer = JpegFillInput;
  d->source.skip_input_data = JpegSkipInput;
  d->source.resync_to_restart = jpeg_resync_to_restart;
  d->source.term_source = JpegTermSource;
  d->source.next_input_byte = data;
  d->source.bytes_in_buffer = size;
  d->info.src = &d->source;
  d->progress.progress_monitor = JpegProgress;
  d->info.progress = &d->progress;
  jpeg_save_markers(&d->info, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  jpeg_save_markers(&d->info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile
  jpeg_read_header(&d->info, TRUE);
  NoteScanComponents(&d->info);  // the first scan, whose header was just read
  return true;
}

// Stage 1b: the ICC profile that the saved APP2 markers carry, joined by libjpeg into a buffer the
// caller frees (none when the markers are missing or do not make a whole profile). False when
// libjpeg failed (it ran out of memory).
bool ReadJpegIccProfile(JpegDecoder* d, JOCTET** data, unsigned* length) {
  *data = nullptr;
  *length = 0;
  if (setjmp(d->error.jump)) return false;
  if (!jpeg_read_icc_profile(&d->info, data, length)) *data = nullptr;
  return true;
}

// Where the decoded rows go: straight into the picture's rows when it is stored upright, else
// band by band through a buffer of bandRows stored rows into their oriented places.
struct RowTarget {
  TBitmap* picture;
  int orientation;
  uint8_t* band;  // null when stored upright
  int32_t bandRows;
};

// Stage 2: decode every row. Three-channel pictures come out as blue, green, red straight into
// their rows; four-channel ones (CMYK, YCCK) through cmykRow and are converted here.
bool DecodeJpegRows(JpegDecoder* d, const RowTarget* target, uint8_t* cmykRow, bool invertedCmyk) {
  if (setjmp(d->error.jump)) return false;
  jpeg_start_decompress(&d->info);
  if (d->error.ranOut && jpeg_has_multiple_scans(&d->info) &&
      !ScansComplete(&d->info, d->error.scannedComponents)) {
    d->error.truncated = true;
    return false;
  }
  const auto width = static_cast<int32_t>(d->info.output_width);
  const auto height = static_cast<int32_t>(d->info.output_height);
  const size_t stride = 3 * static_cast<size_t>(width);
  while (d->info.output_scanline < d->info.output_height) {
    const auto row = static_cast<int32_t>(d->info.output_scanline);
    uint8_t* pixels = target->band
                          ? target->band + static_cast<size_t>(row % target->bandRows) * stride
                          : target->picture->ScanLine(row);
    JSAMPROW samples = cmykRow ? cmykRow : pixels;
    // The source never suspends, so libjpeg always delivers the row (filling what is missing).
    if (jpeg_read_scanlines(&d->info, &samples, 1) != 1) ERREXIT(&d->info, JERR_CANT_SUSPEND);
    for (JDIMENSION x = 0; cmykRow && x < d->info.output_width; ++x) {
      unsigned c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2],
               k = cmykRow[4 * x + 3];
      if (!invertedCmyk) {
        c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      }
      // Inverted values are the amounts of white: R = (1 - C) * (1 - K).
      pixels[3 * x] = static_cast<uint8_t>((y * k + 127) / 255);
      pixels[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
      pixels[3 * x + 2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
    if (target->band && ((row + 1) % target->bandRows == 0 || row + 1 == height)) {
      int32_t first = row - row % target->bandRows;
      PlaceOrientedRows(*target->picture, target->orientation, width, height, first,
                        row + 1 - first, target->band, stride);
    }
  }
  jpeg_finish_decompress(&d->info);
  return true;
}

// decoding: the failure came while the scans were being decoded, not while the header was read.
[[noreturn]] void ThrowJpegError(const JpegDecoder& d, bool decoding) {
  if (d.error.tooMuchWork) {
    const uint64_t pixels = uint64_t{d.info.image_width} * d.info.image_height;
    throw EJPEG(FormatText("Cannot load JPEG image: a picture of %u x %u pixels may have at most "
                           "%llu scans",
                           d.info.image_width, d.info.image_height,
                           static_cast<unsigned long long>(kMaxScanPixels / pixels)));
  }
  if (d.error.code == JERR_NO_BACKING_STORE) ThrowOverMemoryBudget("JPEG");
  if (d.error.code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
  // Past the header, whatever libjpeg trips over after the data ran out (a later scan's header
  // made of the end-of-image marker it was given) is the truncation, not what it names.
  if (d.error.truncated || (decoding && d.error.ranOut))
    ThrowInvalidPicture("JPEG", "the file is truncated");
  throw EJPEG(FormatText("Cannot load JPEG image: libjpeg error %d: %s", d.error.code, d.error.text));
}

// The kept RGB profile of the file (the saved markers live until decoding finishes).
std::vector<uint8_t> ColorProfileOf(JpegDecoder& d) {
  JOCTET* data = nullptr;
  unsigned length = 0;
  if (!ReadJpegIccProfile(&d, &data, &length)) ThrowJpegError(d, false);
  const std::unique_ptr<JOCTET, decltype(&std::free)> release(data, &std::free);
  return data ? KeptColorProfile(std::span<const uint8_t>(data, length)) : std::vector<uint8_t>();
}

// The saved markers live until decoding finishes; read them before.
int OrientationOf(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      return ExifOrientation(std::span<const uint8_t>(m->data + 6, m->data_length - 6));
  return 1;
}

TGraphic ReadJpegFile(std::span<const uint8_t> file, const std::string&) { return ReadJpeg(file); }

}  // namespace

int ExifOrientation(std::span<const uint8_t> exif) {
  // A TIFF header ("II" or "MM", 42, offset of IFD0), then IFD0's entries of 12 bytes each.
  try {
    ByteReader r(exif, "EXIF");
    uint16_t order = r.U16LE();
    if (order != 0x4949 && order != 0x4D4D) return 1;
    bool big = order == 0x4D4D;
    auto u16 = [&] { return big ? r.U16BE() : r.U16LE(); };
    auto u32 = [&] { return big ? r.U32BE() : r.U32LE(); };
    if (u16() != 42) return 1;
    r.Seek(u32());
    uint16_t count = u16();
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t tag = u16(), type = u16();
      u32();  // value count
      if (tag == 0x0112 && type == 3) {
        uint16_t value = u16();
        return value >= 1 && value <= 8 ? value : 1;
      }
      r.Skip(4);
    }
  } catch (const EInvalidGraphic&) {
    // A damaged EXIF block never keeps a photo from loading; it just says nothing.
  }
  return 1;
}

TGraphic ReadJpeg(std::span<const uint8_t> file) {
  if (file.empty()) throw EJPEG("Cannot load JPEG image: the file is empty");
  JpegDecoder d;
  if (!ReadJpegHeader(&d, file.data(), file.size())) ThrowJpegError(d, false);

  jpeg_decompress_struct& info = d.info;
  const int orientation = OrientationOf(info);
  std::vector<uint8_t> colorProfile = ColorProfileOf(d);
  // Adobe's writers store CMYK inverted, and say so with their marker.
  const bool invertedCmyk = info.saw_Adobe_marker;
  bool fourChannels = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = fourChannels ? JCS_CMYK : JCS_EXT_BGR;
  info.scale_num = info.scale_denom = 1;
  CheckPictureSize<EJPEG>(info.image_width, info.image_height, "JPEG");

  // The picture has its upright size from the start and each row is decoded into its place, so a
  // turned photo never exists twice. Bands of 64 rows give each seen row of a turned picture 64
  // neighbouring pixels at a time while the band stays in the processor's cache.
  const auto width = static_cast<int32_t>(info.image_width);
  const auto height = static_cast<int32_t>(info.image_height);
  const bool upright = orientation < 2 || orientation > 8;
  constexpr int32_t kBandRows = 64;
  TGraphic picture;
  picture.Image.SetSize(upright ? width : OrientedWidth(orientation, width, height),
                        upright ? height : OrientedHeight(orientation, width, height), false);
  std::vector<uint8_t> band(upright ? 0 : kBandRows * 3 * static_cast<size_t>(width) + 1);
  std::vector<uint8_t> cmykRow(fourChannels ? 4 * static_cast<size_t>(width) : 0);
  const RowTarget target{&picture.Image, orientation, upright ? nullptr : band.data(), kBandRows};

  if (!DecodeJpegRows(&d, &target, fourChannels ? cmykRow.data() : nullptr, invertedCmyk))
    ThrowJpegError(d, true);
  picture.ColorProfile = std::move(colorProfile);
  return picture;
}

const PictureReader JPEGImageReader{"TJPEGImage", ReadJpegFile};

// The JPEG copy through libjpeg's 6b API: baseline JFIF, YCbCr 4:2:0, standard tables scaled for
// the quality, standard Huffman tables, floating-point DCT.
namespace {

// libjpeg reports errors through error_exit, which must not return: we jump back to the encoder
// with the message number, since an exception must not unwind through the C library.
struct ErrorManager {
  jpeg_error_mgr Public;
  std::jmp_buf Jump;
  bool OutOfMemory;
};

void ExitOnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->Jump, 1); }
void IgnoreMessage(j_common_ptr, int) {}

// A destination that collects the file in a vector, one buffer's worth at a time.
struct Destination {
  jpeg_destination_mgr Public;
  std::vector<uint8_t>* Out;
  uint8_t Buffer[1 << 15];
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->Public.next_output_byte = dest->Buffer;
  dest->Public.free_in_buffer = sizeof dest->Buffer;
}

void Flush(j_compress_ptr cinfo, size_t count) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  try {
    dest->Out->insert(dest->Out->end(), dest->Buffer, dest->Buffer + count);
  } catch (const std::bad_alloc&) {
    reinterpret_cast<ErrorManager*>(cinfo->err)->OutOfMemory = true;
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->Jump, 1);
  }
  dest->Public.next_output_byte = dest->Buffer;
  dest->Public.free_in_buffer = sizeof dest->Buffer;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  Flush(cinfo, sizeof reinterpret_cast<Destination*>(cinfo->dest)->Buffer);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  Flush(cinfo, sizeof dest->Buffer - dest->Public.free_in_buffer);
}

// Encodes the bitmap, with the ICC profile in APP2 markers when iccLength is not 0; on failure
// returns the library's message number (or -1 when memory ran out), with nothing left allocated.
// Only plain C objects live in this frame, so that the long jump back from the library skips no
// destructor.
int Encode(const TBitmap& bitmap, int quality, const uint8_t* icc, unsigned iccLength,
           std::vector<uint8_t>& out, uint8_t* rgbRow) {
  jpeg_compress_struct cinfo;
  ErrorManager errors;
  Destination dest;
  cinfo.err = jpeg_std_error(&errors.Public);
  errors.Public.error_exit = ExitOnError;
  errors.Public.emit_message = IgnoreMessage;
  errors.OutOfMemory = false;
  if (setjmp(errors.Jump)) {
    int code = errors.OutOfMemory ? -1 : errors.Public.msg_code;
    jpeg_destroy_compress(&cinfo);
    return code;
  }
  jpeg_create_compress(&cinfo);

  dest.Public.init_destination = InitDestination;
  dest.Public.empty_output_buffer = EmptyOutputBuffer;
  dest.Public.term_destination = TermDestination;
  dest.Out = &out;
  cinfo.dest = &dest.Public;

  cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The library's defaults: YCbCr 2x2/1x1/1x1, standard Huffman tables without optimisation, no
  // restart markers, no smoothing, JFIF 1.01 with density unit 0 and density 1x1.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_FLOAT;

  jpeg_start_compress(&cinfo, TRUE);
  if (iccLength) jpeg_write_icc_profile(&cinfo, icc, iccLength);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* bgr = bitmap.ScanLine(static_cast<int32_t>(cinfo.next_scanline));
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      rgbRow[3 * x] = bgr[3 * x + 2];
      rgbRow[3 * x + 1] = bgr[3 * x + 1];
      rgbRow[3 * x + 2] = bgr[3 * x];
    }
    JSAMPROW row = rgbRow;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

std::vector<uint8_t> BitmapToJpeg(const TBitmap& bitmap, int quality, std::span<const uint8_t> colorProfile) {
  std::vector<uint8_t> out;
  // The JPEG writer writes nothing for an empty picture.
  if (bitmap.Empty()) return out;
  std::vector<uint8_t> rgbRow(bitmap.Stride());
  int code = Encode(bitmap, quality, colorProfile.data(), static_cast<unsigned>(colorProfile.size()), out,
                    rgbRow.data());
  if (code == -1) throw EOutOfMemory("Out of memory");
  if (code != 0) throw EJPEG(FormatText("JPEG error #%d", code));
  return out;
}

}  // namespace pictrim
