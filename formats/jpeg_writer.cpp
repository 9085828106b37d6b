// The JPEG copy through libjpeg's 6b API: baseline JFIF, YCbCr 4:2:0, standard tables scaled for
// the quality, standard Huffman tables, floating-point DCT.
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>

#include "savecopy.h"

namespace pictrim {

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

// Encodes the bitmap; on failure returns the library's message number (or -1 when memory ran
// out), with nothing left allocated. Only plain C objects live in this frame, so that the long jump
// back from the library skips no destructor.
int Encode(const TBitmap& bitmap, int quality, std::vector<uint8_t>& out, uint8_t* rgbRow) {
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

std::vector<uint8_t> BitmapToJpeg(const TBitmap& bitmap, int quality) {
  std::vector<uint8_t> out;
  // The JPEG writer writes nothing for an empty picture.
  if (bitmap.Empty()) return out;
  std::vector<uint8_t> rgbRow(bitmap.Stride());
  int code = Encode(bitmap, quality, out, rgbRow.data());
  if (code == -1) throw EOutOfMemory("Out of memory");
  if (code != 0) throw EJPEG(FormatText("JPEG error #%d", code));
  return out;
}

}  // namespace pictrim
