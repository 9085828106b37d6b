// JPEG pictures and copies through libjpeg: files of ITU-T T.81 (ISO/IEC 10918-1) in the JFIF 1.02
// container, with the orientation from EXIF's APP1 block (EXIF 2.3) and Adobe's APP14 marker for
// CMYK stored inverted. The decoder runs in stages: header, checks, start, one row at a time,
// finish.
#include "jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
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
#include "loader.h"
#include "picture_limits.h"
#include "orientation.h"
#include "reader_support.h"

namespace pictrim {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return. Throwing a C++
// exception from it would unwind through libjpeg's C frames, which are not built to be unwound
// (no unwind tables are promised), so it longjmps instead. The jump target is set in the small
// stage functions below: plain C-style frames that hold no C++ object, so the jump skips no
// destructor; the C++ caller then turns the recorded failure into an exception. Allocations that
// can throw happen only outside those frames. The decoder and the encoder share this manager.
struct JpegErrors {
  jpeg_error_mgr manager;  // first, so the libjpeg pointer can be cast back
  jmp_buf jump;
  int code;          // libjpeg's message number of the failure
  bool outOfMemory;  // one of our own callbacks could not allocate
  char text[JMSG_LENGTH_MAX];
};

// What the decoder watches beside the errors, reached through the decompressor's client_data.
struct DecodeWatch {
  bool tooMuchWork;
  bool ranOut;      // the data ended before libjpeg was done (it then reads an end-of-image marker)
  bool truncated;   // rows of pixels are missing
  unsigned scannedComponents;  // a bit for each component that some scan has held
  // The APP1 and APP2 segments kept (see KeepUsedSegment): the first EXIF block, and the ICC
  // profile's chunks while they stay within the profile's limits.
  bool exifKept;
  bool iccDropped;  // a chunk was skipped: the profile is not whole
  unsigned iccChunks;
  size_t iccBytes;
};

JpegErrors* ErrorsOf(j_common_ptr cinfo) { return reinterpret_cast<JpegErrors*>(cinfo->err); }
DecodeWatch* WatchOf(j_common_ptr cinfo) { return static_cast<DecodeWatch*>(cinfo->client_data); }
DecodeWatch* WatchOf(j_decompress_ptr cinfo) { return WatchOf(reinterpret_cast<j_common_ptr>(cinfo)); }

[[noreturn]] void JumpBack(j_common_ptr cinfo) { std::longjmp(ErrorsOf(cinfo)->jump, 1); }

void JpegErrorExit(j_common_ptr cinfo) {
  JpegErrors* errors = ErrorsOf(cinfo);
  errors->code = errors->manager.msg_code;
  errors->manager.format_message(cinfo, errors->text);
  JumpBack(cinfo);
}

// Warnings are quiet. The encoder's are of no consequence, and most of the decoder's (corrupt
// entropy data, stray bytes) are not fatal either: libjpeg makes something of the damaged blocks
// and the rest of the picture still loads. But an entropy decoder that still wants bits when a
// marker comes (the data ran out, or a file cut short was closed with an end-of-image marker), or
// a restart marker that is not the next one, means rows that are not in the file: libjpeg would
// fill them in gray, and the picture is refused instead. A file that only lacks its end-of-image
// marker or trailing metadata runs out after its last pixel and loads.
void JpegMessage(j_common_ptr cinfo, int level) {
  DecodeWatch* watch = WatchOf(cinfo);
  const int code = ErrorsOf(cinfo)->manager.msg_code;
  if (watch && level < 0 && (code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)) {
    watch->truncated = true;
    JumpBack(cinfo);
  }
}

// Puts the manager in charge of a compressor or decompressor that is not created yet; watch is
// the decoder's, null for the encoder.
void UseJpegErrors(j_common_ptr cinfo, JpegErrors* errors, DecodeWatch* watch) {
  cinfo->err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = JpegErrorExit;
  errors->manager.emit_message = JpegMessage;
  errors->code = 0;
  errors->outOfMemory = false;
  errors->text[0] = '\0';
  cinfo->client_data = watch;  // jpeg_create_* keeps it
}

// Progressive files decode one scan after another, and each scan makes libjpeg pass over every
// block of the picture, however little data it holds: a small hostile file of hundreds of empty
// scans over a large picture costs minutes. The work is capped by scans times pixels: 16 passes
// over the largest picture, hundreds over a photo (real encoders write a dozen or so).
constexpr uint64_t kMaxScanPixels = kPictureLimits.wholePixels * 16;

// Coefficient buffers of multi-scan pictures are libjpeg's big allocations; with no backing
// store, one over the budget stops decoding with JERR_NO_BACKING_STORE before it is made.
constexpr long kLibjpegMemory = static_cast<long>(kPictureLimits.workingBytes);

constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;  // ICC_PROFILE segments
constexpr uint8_t kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};

void NoteScanComponents(j_decompress_ptr cinfo) {
  DecodeWatch* watch = WatchOf(cinfo);
  for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    if (cinfo->cur_comp_info[i] && cinfo->cur_comp_info[i]->component_index < 32)
      watch->scannedComponents |= 1u << cinfo->cur_comp_info[i]->component_index;
}

void JpegProgress(j_common_ptr cinfo) {
  j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  const uint64_t pixels = uint64_t{decompress->image_width} * decompress->image_height;
  if (decompress->input_scan_number > 1 &&
      static_cast<uint64_t>(decompress->input_scan_number) * pixels > kMaxScanPixels) {
    WatchOf(cinfo)->tooMuchWork = true;
    JumpBack(cinfo);
  }
  NoteScanComponents(decompress);
}

// A picture of several scans is decoded whole before its first row comes out. A component that no
// scan held is not in the file, whether the data ran out or an end-of-image marker came early.
bool EveryComponentScanned(j_decompress_ptr cinfo, unsigned scannedComponents) {
  for (int c = 0; c < cinfo->num_components && c < 32; ++c)
    if (!(scannedComponents & (1u << c))) return false;
  return true;
}

// When the data ran out, a progressive picture is complete only if every coefficient of every
// component was refined to its last bit; a file cut between two scans is not. (One that ends with
// its end-of-image marker after fewer refinements is a whole file of coarser detail.)
bool EveryCoefficientRefined(j_decompress_ptr cinfo) {
  if (!cinfo->progressive_mode || !cinfo->coef_bits) return true;
  for (int c = 0; c < cinfo->num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo->coef_bits[c][k] != 0) return false;
  return true;
}

// The file as libjpeg's data source, read a buffer at a time. At the end of the data it supplies an
// end-of-image marker, as libjpeg's own sources do, so a truncated file ends with a warning, not a
// hang. A read that fails stops decoding; the caller then raises the read's error.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
constexpr size_t kSourceBuffer = size_t{1} << 16;
// After a skip, the next read is this small, and each one after it twice as large again: a file
// of many skipped segments is not read whole a buffer at a time.
constexpr size_t kReadAfterSkip = size_t{1} << 10;

struct JpegSource {
  jpeg_source_mgr manager;  // first, so the libjpeg pointer can be cast back
  ByteSource* bytes;
  bool readFailed;
  size_t nextRead;  // bytes to read at the next fill
  JOCTET buffer[kSourceBuffer];
};

JpegSource* SourceOf(j_decompress_ptr cinfo) { return reinterpret_cast<JpegSource*>(cinfo->src); }

void JpegInitSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr cinfo) {
  JpegSource* source = SourceOf(cinfo);
  size_t n = source->bytes->Read(source->buffer, source->nextRead);
  source->nextRead = std::min(2 * source->nextRead, sizeof source->buffer);
  if (n > 0) {
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = n;
    return TRUE;
  }
  if (source->bytes->Failed()) {
    source->readFailed = true;
    JumpBack(reinterpret_cast<j_common_ptr>(cinfo));
  }
  WatchOf(cinfo)->ranOut = true;
  WARNMS(cinfo, JWRN_JPEG_EOF);
  source->manager.next_input_byte = kEndOfImage;
  source->manager.bytes_in_buffer = 2;
  return TRUE;
}

// Skipped data beyond the buffer is not read: a file may hold a gigabyte of segments of no use.
void JpegSkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  ByteSource& bytes = *SourceOf(cinfo)->bytes;
  if (static_cast<size_t>(count) > src->bytes_in_buffer) {
    // Past the end it stops there, and the next fill finds the end of the data.
    const uint64_t ahead = static_cast<uint64_t>(count) - src->bytes_in_buffer;
    if (bytes.Seek(std::min(bytes.Size(), bytes.Position() + ahead))) {
      src->bytes_in_buffer = 0;
      SourceOf(cinfo)->nextRead = kReadAfterSkip;
      return;
    }
  }
  while (static_cast<size_t>(count) > src->bytes_in_buffer) {
    count -= static_cast<long>(src->bytes_in_buffer);
    JpegFillInput(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegTermSource(j_decompress_ptr) {}

// Of the APP1 and APP2 segments, only what is used is kept: the first EXIF block, and the ICC
// profile's chunks, at most 255 of them within the profile's size limit. The rest is skipped as it
// is read; libjpeg's own saving would keep them all, and a hostile file may hold thousands. A
// profile of which a chunk was skipped is not whole, and is dropped.
constexpr uint8_t kIccSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr size_t kIccChunkHeader = sizeof kIccSignature + 2;  // then the chunk's number and count
constexpr unsigned kMaxIccChunks = 255;

// count bytes of the data into out; the source never suspends.
void ReadSegmentBytes(j_decompress_ptr cinfo, JOCTET* out, size_t count) {
  jpeg_source_mgr* src = cinfo->src;
  while (count > 0) {
    if (src->bytes_in_buffer == 0) src->fill_input_buffer(cinfo);
    const size_t n = std::min(count, src->bytes_in_buffer);
    std::memcpy(out, src->next_input_byte, n);
    out += n, count -= n;
    src->next_input_byte += n, src->bytes_in_buffer -= n;
  }
}

// Whether the segment of the given length that starts with head is kept; counts it if so.
bool KeepsSegment(DecodeWatch* watch, int marker, const JOCTET* head, size_t headLength, size_t length) {
  if (marker == kExifMarker) {
    if (watch->exifKept || headLength < sizeof kExifSignature ||
        std::memcmp(head, kExifSignature, sizeof kExifSignature) != 0)
      return false;
    watch->exifKept = true;
    return true;
  }
  if (headLength < kIccChunkHeader || std::memcmp(head, kIccSignature, sizeof kIccSignature) != 0) return false;
  const size_t profileBytes = length - kIccChunkHeader;
  if (watch->iccDropped || watch->iccChunks == kMaxIccChunks ||
      watch->iccBytes + profileBytes > kMaxColorProfileBytes) {
    watch->iccDropped = true;
    return false;
  }
  ++watch->iccChunks;
  watch->iccBytes += profileBytes;
  return true;
}

// libjpeg's marker processor for APP1 and APP2: a kept segment goes to the end of the decoder's
// list of saved markers, in libjpeg's memory, where libjpeg's own saving would put it.
boolean KeepUsedSegment(j_decompress_ptr cinfo) {
  const int marker = cinfo->unread_marker;
  JOCTET head[kIccChunkHeader];
  ReadSegmentBytes(cinfo, head, 2);
  const size_t lengthField = size_t{head[0]} << 8 | head[1];
  const size_t length = lengthField >= 2 ? lengthField - 2 : 0;  // a bogus length: empty, as libjpeg has it
  const size_t headLength = std::min(length, sizeof head);
  ReadSegmentBytes(cinfo, head, headLength);
  if (!KeepsSegment(WatchOf(cinfo), marker, head, headLength, length)) {
    if (length > headLength) cinfo->src->skip_input_data(cinfo, static_cast<long>(length - headLength));
    return TRUE;
  }
  auto* saved = static_cast<jpeg_saved_marker_ptr>(cinfo->mem->alloc_large(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(jpeg_marker_struct) + length));
  saved->next = nullptr;
  saved->marker = static_cast<UINT8>(marker);
  saved->original_length = static_cast<unsigned>(length);
  saved->data_length = static_cast<unsigned>(length);
  saved->data = reinterpret_cast<JOCTET*>(saved + 1);
  std::memcpy(saved->data, head, headLength);
  ReadSegmentBytes(cinfo, saved->data + headLength, length - headLength);
  jpeg_saved_marker_ptr* end = &cinfo->marker_list;
  while (*end) end = &(*end)->next;
  *end = saved;
  return TRUE;
}

struct JpegDecoder {
  jpeg_decompress_struct info;
  JpegErrors errors;
  DecodeWatch watch;
  JpegSource source;
  jpeg_progress_mgr progress;
  bool created = false;

  JpegDecoder() = default;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

void SetSource(JpegDecoder* d, ByteSource* bytes) {
  jpeg_source_mgr& manager = d->source.manager;
  manager.init_source = JpegInitSource;
  manager.fill_input_buffer = JpegFillInput;
  manager.skip_input_data = JpegSkipInput;
  manager.resync_to_restart = jpeg_resync_to_restart;
  manager.term_source = JpegTermSource;
  manager.next_input_byte = nullptr;
  manager.bytes_in_buffer = 0;
  d->source.bytes = bytes;
  d->source.readFailed = false;
  d->source.nextRead = kSourceBuffer;
  d->info.src = &manager;
}

// Stage 1: create the decompressor over the data and read the header. False on failure.
bool ReadJpegHeader(JpegDecoder* d, ByteSource* bytes) {
  UseJpegErrors(reinterpret_cast<j_common_ptr>(&d->info), &d->errors, &d->watch);
  d->watch = DecodeWatch{};
  if (setjmp(d->errors.jump)) return false;
  jpeg_create_decompress(&d->info);
  d->created = true;
  d->info.mem->max_memory_to_use = kLibjpegMemory;
  SetSource(d, bytes);
  d->progress.progress_monitor = JpegProgress;
  d->info.progress = &d->progress;
  jpeg_set_marker_processor(&d->info, kExifMarker, KeepUsedSegment);
  jpeg_set_marker_processor(&d->info, kIccMarker, KeepUsedSegment);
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
  if (d->watch.iccDropped) return true;
  if (setjmp(d->errors.jump)) return false;
  if (!jpeg_read_icc_profile(&d->info, data, length)) *data = nullptr;
  return true;
}

// Stage 2: start decompressing; for a picture of several scans that decodes them all. False on
// failure, and when the data ran out before every scan was there.
bool StartJpegDecode(JpegDecoder* d) {
  if (setjmp(d->errors.jump)) return false;
  jpeg_start_decompress(&d->info);
  if (jpeg_has_multiple_scans(&d->info) &&
      (!EveryComponentScanned(&d->info, d->watch.scannedComponents) ||
       (d->watch.ranOut && !EveryCoefficientRefined(&d->info)))) {
    d->watch.truncated = true;
    return false;
  }
  return true;
}

// Four channels as blue, green, red. Inverted values are the amounts of white:
// R = (1 - C) * (1 - K).
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x) {
    unsigned c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
    if (!inverted) {
      c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    }
    bgr[3 * x] = static_cast<uint8_t>((y * k + 127) / 255);
    bgr[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    bgr[3 * x + 2] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

// Stage 3: the next row into bgr (3 * width bytes, blue, green, red). Three-channel pictures come
// out that way straight away; four-channel ones (CMYK, YCCK) pass through cmykRow (4 * width
// bytes, null for three channels). False on failure.
bool ReadJpegRow(JpegDecoder* d, uint8_t* bgr, uint8_t* cmykRow, bool invertedCmyk) {
  if (setjmp(d->errors.jump)) return false;
  JSAMPROW samples = cmykRow ? cmykRow : bgr;
  // The source never suspends, so libjpeg always delivers the row (filling what is missing).
  if (jpeg_read_scanlines(&d->info, &samples, 1) != 1) ERREXIT(&d->info, JERR_CANT_SUSPEND);
  if (cmykRow) CmykRowToBgr(cmykRow, bgr, d->info.output_width, invertedCmyk);
  return true;
}

// Stage 4: the end of the data. False on failure.
bool FinishJpegDecode(JpegDecoder* d) {
  if (setjmp(d->errors.jump)) return false;
  jpeg_finish_decompress(&d->info);
  return true;
}

// decoding: the failure came while the scans were being decoded, not while the header was read.
[[noreturn]] void ThrowJpegError(const JpegDecoder& d, bool decoding) {
  if (d.source.readFailed) d.source.bytes->ThrowIfFailed();
  if (d.watch.tooMuchWork) {
    const uint64_t pixels = uint64_t{d.info.image_width} * d.info.image_height;
    throw EJPEG(FormatText("Cannot load JPEG image: a picture of %u x %u pixels may have at most "
                           "%llu scans",
                           d.info.image_width, d.info.image_height,
                           static_cast<unsigned long long>(kMaxScanPixels / pixels)));
  }
  if (d.errors.code == JERR_NO_BACKING_STORE) kPictureLimits.CheckWorkingBytes(UINT64_MAX, "JPEG");
  if (d.errors.code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
  // Past the header, whatever libjpeg trips over after the data ran out (a later scan's header
  // made of the end-of-image marker it was given) is the truncation, not what it names.
  if (d.watch.truncated || (decoding && d.watch.ranOut))
    ThrowInvalidPicture("JPEG", "the file is truncated");
  throw EJPEG(FormatText("Cannot load JPEG image: libjpeg error %d: %s", d.errors.code, d.errors.text));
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
    if (m->marker == kExifMarker && m->data_length >= sizeof kExifSignature &&
        std::memcmp(m->data, kExifSignature, sizeof kExifSignature) == 0)
      return ExifOrientation(std::span<const uint8_t>(m->data + sizeof kExifSignature,
                                                      m->data_length - sizeof kExifSignature));
  return 1;
}

// What the header says of the picture.
struct JpegHeader {
  JDIMENSION width = 0, height = 0;  // as stored
  int orientation = 1;
  bool fourChannels = false;  // CMYK or YCCK
  bool invertedCmyk = false;  // Adobe's writers store CMYK inverted, and say so with their marker
};

JpegHeader JpegHeaderOf(const jpeg_decompress_struct& info) {
  JpegHeader header;
  header.width = info.image_width;
  header.height = info.image_height;
  header.orientation = OrientationOf(info);
  header.fourChannels = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  header.invertedCmyk = info.saw_Adobe_marker;
  return header;
}

// Full scale, and blue, green, red bytes (or CMYK, converted row by row).
void ChooseJpegOutput(jpeg_decompress_struct& info, const JpegHeader& header) {
  info.out_color_space = header.fourChannels ? JCS_CMYK : JCS_EXT_BGR;
  info.scale_num = info.scale_denom = 1;
}

// The picture, handed over row by row as libjpeg decodes it, the file read as it goes. A turned
// photo's rows are its stored rows; the orientation says how they are seen.
class JpegRows : public PictureRows {
 public:
  JpegRows(std::unique_ptr<ByteSource> bytes, const JpegHeader& header, std::unique_ptr<JpegDecoder> d)
      : bytes_(std::move(bytes)), header_(header), d_(std::move(d)) {
    Width = static_cast<int32_t>(header.width);
    Height = static_cast<int32_t>(header.height);
    Orientation = header.orientation;
    Format = "JPEG";
    if (header.fourChannels) cmykRow_.resize(4 * static_cast<size_t>(Width));
  }

  void ReadRow(uint8_t* bgr) override {
    // Started with the first row: a picture of several scans is decoded whole here, into
    // libjpeg's coefficient buffers, and the whole-picture path checks the size before that.
    if (!started_ && !StartJpegDecode(d_.get())) ThrowJpegError(*d_, true);
    started_ = true;
    if (!ReadJpegRow(d_.get(), bgr, header_.fourChannels ? cmykRow_.data() : nullptr, header_.invertedCmyk))
      ThrowJpegError(*d_, true);
  }

  void Finish() override {
    if (!FinishJpegDecode(d_.get())) ThrowJpegError(*d_, true);
  }

 private:
  std::unique_ptr<ByteSource> bytes_;
  JpegHeader header_;
  std::unique_ptr<JpegDecoder> d_;
  std::vector<uint8_t> cmykRow_;
  bool started_ = false;
};

std::unique_ptr<PictureRows> OpenJpegRows(std::unique_ptr<ByteSource>& bytes, const std::string&) {
  if (bytes->Size() == 0) throw EJPEG("Cannot load JPEG image: the file is empty");
  auto d = std::make_unique<JpegDecoder>();
  if (!ReadJpegHeader(d.get(), bytes.get())) ThrowJpegError(*d, false);
  const JpegHeader header = JpegHeaderOf(d->info);
  // The saved markers live until decoding finishes: the profile is read before.
  std::vector<uint8_t> colorProfile = ColorProfileOf(*d);
  ChooseJpegOutput(d->info, header);
  kPictureLimits.CheckSides<EJPEG>(header.width, header.height, "JPEG");
  auto rows = std::make_unique<JpegRows>(std::move(bytes), header, std::move(d));
  rows->ColorProfile = std::move(colorProfile);
  return rows;
}

TGraphic ReadJpegFile(std::span<const uint8_t> file, const std::string&) { return ReadJpeg(file); }

}  // namespace

TGraphic ReadJpeg(std::span<const uint8_t> file) {
  std::unique_ptr<ByteSource> bytes = std::make_unique<MemorySource>(file);
  std::unique_ptr<PictureRows> rows = OpenJpegRows(bytes, std::string());
  kPictureLimits.CheckWholePicture<EJPEG>(rows->Width, rows->Height, "JPEG");
  return ReadWholePicture(*rows);
}

const PictureFormat JpegFormat{
    "JPEG", ReadJpegFile,
    [](const TBitmap& bitmap, std::span<const uint8_t> colorProfile) {
      return BitmapToJpeg(bitmap, kJpegCopyQuality, colorProfile);
    },
    OpenJpegRows};

// The JPEG copy through libjpeg's 6b API: baseline JFIF, YCbCr 4:2:0, standard tables scaled for
// the quality, standard Huffman tables, floating-point DCT.
namespace {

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
    ErrorsOf(reinterpret_cast<j_common_ptr>(cinfo))->outOfMemory = true;
    JumpBack(reinterpret_cast<j_common_ptr>(cinfo));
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

void SetDestination(jpeg_compress_struct& cinfo, Destination& dest, std::vector<uint8_t>& out) {
  dest.Public.init_destination = InitDestination;
  dest.Public.empty_output_buffer = EmptyOutputBuffer;
  dest.Public.term_destination = TermDestination;
  dest.Out = &out;
  cinfo.dest = &dest.Public;
}

void SetCopyParameters(jpeg_compress_struct& cinfo, const TBitmap& bitmap, int quality) {
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The library's defaults: YCbCr 2x2/1x1/1x1, standard Huffman tables without optimisation, no
  // restart markers, no smoothing, JFIF 1.01 with density unit 0 and density 1x1.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_FLOAT;
}

void BgrToRgb(const uint8_t* bgr, uint8_t* rgb, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    rgb[3 * x] = bgr[3 * x + 2];
    rgb[3 * x + 1] = bgr[3 * x + 1];
    rgb[3 * x + 2] = bgr[3 * x];
  }
}

// Encodes the bitmap, with the ICC profile in APP2 markers when iccLength is not 0; on failure
// returns the library's message number (or -1 when memory ran out), with nothing left allocated.
// Only plain C objects live in this frame, so that the long jump back from the library skips no
// destructor.
int Encode(const TBitmap& bitmap, int quality, const uint8_t* icc, unsigned iccLength,
           std::vector<uint8_t>& out, uint8_t* rgbRow) {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  Destination dest;
  UseJpegErrors(reinterpret_cast<j_common_ptr>(&cinfo), &errors, nullptr);
  if (setjmp(errors.jump)) {
    int code = errors.outOfMemory ? -1 : errors.code;
    jpeg_destroy_compress(&cinfo);
    return code;
  }
  jpeg_create_compress(&cinfo);
  SetDestination(cinfo, dest, out);
  SetCopyParameters(cinfo, bitmap, quality);
  jpeg_start_compress(&cinfo, TRUE);
  if (iccLength) jpeg_write_icc_profile(&cinfo, icc, iccLength);
  while (cinfo.next_scanline < cinfo.image_height) {
    BgrToRgb(bitmap.ScanLine(static_cast<int32_t>(cinfo.next_scanline)), rgbRow, bitmap.Width());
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
  if (code == -1) throw std::bad_alloc();
  if (code != 0) throw EJPEG(FormatText("JPEG error #%d", code));
  return out;
}

}  // namespace pictrim
