// The floor of a job that copies a picture: decoding the file with its own library, row by row,
// and discarding the pixels, linked the way pictrim-cli links the codecs. bench/compare times the
// sizing job against it.
//   decode_only png|tiff|webp|heif|gif|read FILE
// "read" reads the file in pieces and nothing more: the floor of the formats that pictrim decodes
// itself. Prints nothing; exits 1 with a message when the library fails.
#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// 64 << 10 is 65536 bytes, the piece size for both ReadOnly and DecodeWebP.
constexpr size_t kPieceBytes = size_t{64} << 10;  // what is read from the file at a time

// Callers rely on this never returning, so nothing opened before a failure is closed by hand.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "decode_only: %s\n", what.c_str());
  std::exit(1);
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Open(const char* path) {
  File file(std::fopen(path, "rb"));
  if (!file) Fail(std::string("cannot open ") + path);
  return file;
}

// Keeps the compiler from dropping a row nobody looks at.
volatile uint8_t g_sink;
// Only the first byte is stored, but the store is volatile, so the compiler must keep the row that
// feeds it.
void Discard(const uint8_t* row) { g_sink = row[0]; }

// The loop ends when fread returns 0. Each full or partial piece passes its last byte to Discard.
void ReadOnly(const char* path) {
  File file = Open(path);
  std::vector<uint8_t> piece(kPieceBytes);
  while (size_t n = std::fread(piece.data(), 1, piece.size(), file.get())) Discard(piece.data() + n - 1);
}

void DecodePng(const char* path) {
  File file = Open(path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here when it fails, and Fail then exits. The jump point must exist before
  // png_read_info, the first call that reads.
  if (setjmp(png_jmpbuf(png))) Fail("libpng failed");
  png_init_io(png, file.get());
  png_read_info(png, info);
  // For an Adam7-interlaced file this returns 7 and every pass reads all rows, so 100 rows take
  // 700 png_read_row calls; otherwise it is 1 pass.
  const int passes = png_set_interlace_handling(png);
  // Must follow the transform setup so that png_get_rowbytes gives the size of the rows as
  // delivered.
  png_read_update_info(png, info);
  std::vector<uint8_t> row(png_get_rowbytes(png, info));
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, row.data(), nullptr);
      Discard(row.data());
    }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

void DecodeTiff(const char* path) {
  // The "m" in the mode turns off memory-mapping, so libtiff reads through ordinary file calls.
  TIFF* tif = TIFFOpen(path, "rm");
  if (!tif) Fail("libtiff cannot open the file");
  uint32_t height = 0;
  // If the tag is missing, height stays 0 and no row is read.
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) Fail("libtiff failed");
    Discard(row.data());
  }
  TIFFClose(tif);
}

void DecodeWebP(const char* path) {
  File file = Open(path);
  WebPIDecoder* decoder = WebPINewDecoder(nullptr);  // RGB rows in the decoder's own buffer
  std::vector<uint8_t> piece(kPieceBytes);
  int done = 0;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  // SUSPENDED means the decoder has used what it was given and wants more bytes.
  while (status == VP8_STATUS_SUSPENDED) {
    const size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
    // A file that ends while the decoder still waits is reported as a failure.
    if (n == 0) Fail("the file ends early");
    status = WebPIAppend(decoder, piece.data(), n);
    int lastRow = 0, width = 0, height = 0, stride = 0;
    // lastRow counts the rows decoded so far, and done carries over between appends, so each row
    // is discarded once: after 40 and then 90 rows, the second round takes rows 40 to 89.
    if (uint8_t* rows = WebPIDecGetRGB(decoder, &lastRow, &width, &height, &stride))
      for (; done < lastRow; ++done) Discard(rows + static_cast<size_t>(stride) * done);
  }
  if (status != VP8_STATUS_OK) Fail("libwebp failed");
  WebPIDelete(decoder);
}

void DecodeHeif(const char* path) {
  heif_init(nullptr);
  heif_context* context = heif_context_alloc();
  heif_context_set_max_decoding_threads(context, 0);  // one thread, as pictrim decodes
  if (heif_context_read_from_file(context, path, nullptr).code != heif_error_Ok) Fail("libheif cannot read the file");
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) Fail("no primary image");
  heif_image* image = nullptr;
  if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
      heif_error_Ok)
    Fail("libheif failed");
  int stride = 0;
  // Interleaved RGB comes as one plane; stride is the byte distance between rows.
  const uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int height = heif_image_get_height(image, heif_channel_interleaved);
  for (int y = 0; y < height; ++y) Discard(pixels + static_cast<size_t>(stride) * y);
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
  heif_deinit();
}

void DecodeGif(const char* path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path, &error);
  if (!gif) Fail("giflib cannot open the file");
  // Skips extension records, each read block by block until the block pointer is null, up to the
  // first image descriptor. Any other record, such as the end of the file, means there is no
  // image.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) Fail("giflib failed");
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) Fail("no image");
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) Fail("giflib failed");
    while (block)
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) Fail("giflib failed");
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) Fail("giflib failed");
  // Only the first image is decoded: one pixel index per column for each of its Height lines.
  std::vector<GifPixelType> line(static_cast<size_t>(gif->Image.Width));
  for (int y = 0; y < gif->Image.Height; ++y) {
    if (DGifGetLine(gif, line.data(), gif->Image.Width) == GIF_ERROR) Fail("giflib failed");
    Discard(line.data());
  }
  DGifCloseFile(gif, &error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: decode_only png|tiff|webp|heif|gif|read FILE");
  const std::string kind = argv[1];
  if (kind == "read") ReadOnly(argv[2]);
  else if (kind == "png") DecodePng(argv[2]);
  else if (kind == "tiff") DecodeTiff(argv[2]);
  else if (kind == "webp") DecodeWebP(argv[2]);
  else if (kind == "heif") DecodeHeif(argv[2]);
  else if (kind == "gif") DecodeGif(argv[2]);
  else Fail("unknown kind " + kind);
  // Every failure has already exited with 1 through Fail.
  return 0;
}
