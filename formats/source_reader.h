// A bounds-checked reader over a byte source (a file read a piece at a time, or bytes in memory),
// with ByteReader's operations. The own readers decode through it as they read, so that they hold
// a buffer of the file instead of the file; a truncated or lying file fails as it does with
// ByteReader (EInvalidGraphic naming the format), before anything is read beyond the end, and a
// failed read raises the source's own error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byte_source.h"
#include "bytereader.h"

namespace pictrim {

class SourceReader {
 public:
  // The bytes read at a time, and the most that Bytes hands out at once.
  static constexpr size_t kBufferBytes = size_t{64} << 10;

  // Reads source from its current position. The source must outlive the reader; several readers
  // (a copy of one, say) may read the same source, each from where it stands.
  SourceReader(ByteSource& source, const char* format);

  uint64_t Size() const { return size_; }
  uint64_t Position() const { return position_; }
  uint64_t Remaining() const { return size_ - position_; }
  bool AtEnd() const { return position_ >= size_; }
  const char* Format() const { return format_; }

  // Moves to an absolute offset; the end of the data is a valid position.
  void Seek(uint64_t offset);
  void Skip(uint64_t count);

  uint8_t U8() {
    const uint64_t at = position_ - start_;  // wraps around when the position lies before the buffer
    if (at < filled_) {
      ++position_;
      return buffer_[static_cast<size_t>(at)];
    }
    return Buffered(1)[0];
  }
  uint16_t U16LE();
  uint16_t U16BE();
  uint32_t U32LE();
  uint32_t U32BE();
  int16_t I16LE() { return static_cast<int16_t>(U16LE()); }
  int16_t I16BE() { return static_cast<int16_t>(U16BE()); }
  int32_t I32LE() { return static_cast<int32_t>(U32LE()); }
  int32_t I32BE() { return static_cast<int32_t>(U32BE()); }
  // The next byte without moving on, or -1 at the end.
  int Peek();

  // The next count bytes (at most kBufferBytes), valid until the reader is used again.
  std::span<const uint8_t> Bytes(uint64_t count);
  // The next count bytes into destination, however many.
  void Read(void* destination, size_t count);
  // The bytes from the position on that the buffer holds (it is filled when it holds none), at
  // least one unless at the end; the position stays. A decoder that scans a stream of records
  // takes what it uses from here and skips it.
  std::span<const uint8_t> Buffer();

  // Fails unless count more bytes are there.
  void Require(uint64_t count) const;

  [[noreturn]] void Fail(const std::string& detail) const { ThrowInvalidPicture(format_, detail); }

 private:
  // The count bytes at the position (count at most kBufferBytes, all of them in the data), read into
  // the buffer when they are not there yet; the position moves past them.
  const uint8_t* Buffered(size_t count);
  // Fills the buffer from offset `from`: a buffer's worth, or up to the end of the data.
  void Fill(uint64_t from);
  // Reads count bytes at offset from the source into destination.
  void ReadAt(uint64_t offset, uint8_t* destination, size_t count);

  ByteSource* source_;
  const char* format_;
  uint64_t size_;
  uint64_t position_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;  // the offset of the buffer's first byte
  uint64_t filled_ = 0;  // the bytes of the file that the buffer holds
};

}  // namespace pictrim
