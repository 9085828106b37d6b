// The PNG copy: 8-bit RGB, every row filtered with Sub, one zlib stream cut into IDAT chunks.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "bytewriter.h"
#include "savecopy.h"

namespace pictrim {

namespace {

constexpr size_t kMaxIdatBytes = 65535;

void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  PutU32BE(out, static_cast<uint32_t>(size));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  PutU32BE(out, static_cast<uint32_t>(crc));
}

// Sub filter: filter byte 1, then each red-green-blue byte minus the same channel of the pixel to
// its left.
void FilterRow(const uint8_t* bgr, int32_t width, uint8_t* out) {
  *out++ = 1;
  uint8_t left[3] = {0, 0, 0};
  for (int32_t x = 0; x < width; ++x, bgr += 3) {
    const uint8_t rgb[3] = {bgr[2], bgr[1], bgr[0]};
    for (int c = 0; c < 3; ++c) *out++ = static_cast<uint8_t>(rgb[c] - left[c]);
    std::memcpy(left, rgb, 3);
  }
}

// One zlib stream of the filtered rows, compressed row by row.
class RowDeflater {
 public:
  explicit RowDeflater(int level) {
    if (deflateInit(&z_, level) != Z_OK) throw EOutOfMemory("Out of memory");
  }
  ~RowDeflater() { deflateEnd(&z_); }
  RowDeflater(const RowDeflater&) = delete;
  RowDeflater& operator=(const RowDeflater&) = delete;

  void Add(const uint8_t* data, size_t size, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      uint8_t buffer[1 << 15];
      z_.next_out = buffer;
      z_.avail_out = sizeof buffer;
      int status = deflate(&z_, flush);
      if (status == Z_STREAM_ERROR) throw EOutOfMemory("Out of memory");
      stream_.insert(stream_.end(), buffer, buffer + (sizeof buffer - z_.avail_out));
      if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_out != 0) break;
    }
  }
  const std::vector<uint8_t>& Stream() const { return stream_; }

 private:
  z_stream z_{};
  std::vector<uint8_t> stream_;
};

}  // namespace

std::vector<uint8_t> BitmapToPng(const TBitmap& bitmap, int level) {
  std::vector<uint8_t> out;
  // A PNG image has at least one pixel: an empty bitmap gives an empty file, as the other writers.
  if (bitmap.Empty()) return out;

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), kSignature, kSignature + 8);

  std::vector<uint8_t> header;
  PutU32BE(header, static_cast<uint32_t>(bitmap.Width()));
  PutU32BE(header, static_cast<uint32_t>(bitmap.Height()));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, standard filters, no interlace
  PutChunk(out, "IHDR", header.data(), header.size());

  if (bitmap.Transparent) {
    TColor key = bitmap.TransparentColor();
    std::vector<uint8_t> trns;
    PutU16BE(trns, RedOf(key));
    PutU16BE(trns, GreenOf(key));
    PutU16BE(trns, BlueOf(key));
    PutChunk(out, "tRNS", trns.data(), trns.size());
  }

  RowDeflater deflater(level);
  std::vector<uint8_t> row(1 + bitmap.Stride());
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    FilterRow(bitmap.ScanLine(y), bitmap.Width(), row.data());
    deflater.Add(row.data(), row.size(), Z_NO_FLUSH);
  }
  deflater.Add(nullptr, 0, Z_FINISH);
  const std::vector<uint8_t>& stream = deflater.Stream();
  for (size_t at = 0; at < stream.size(); at += kMaxIdatBytes)
    PutChunk(out, "IDAT", stream.data() + at, std::min(kMaxIdatBytes, stream.size() - at));

  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace pictrim
