// A bounds-checked reader over a file held in memory. Every own picture reader reads through it, so
// a truncated or lying file fails in one place, with one kind of error (EInvalidGraphic naming the
// format), and never reads outside the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pictrim {

// Raises EInvalidGraphic "Cannot load <format> image: <detail>".
[[noreturn]] void ThrowInvalidPicture(const char* format, const std::string& detail);

class ByteReader {
 public:
  ByteReader(std::span<const uint8_t> data, const char* format) : data_(data), format_(format) {}

  size_t Size() const { return data_.size(); }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  std::span<const uint8_t> Data() const { return data_; }
  const char* Format() const { return format_; }

  // Moves to an absolute offset; the end of the data is a valid position.
  void Seek(uint64_t offset);
  void Skip(uint64_t count);

  uint8_t U8();
  uint16_t U16LE();
  uint16_t U16BE();
  uint32_t U32LE();
  uint32_t U32BE();
  int16_t I16LE() { return static_cast<int16_t>(U16LE()); }
  int16_t I16BE() { return static_cast<int16_t>(U16BE()); }
  int32_t I32LE() { return static_cast<int32_t>(U32LE()); }
  int32_t I32BE() { return static_cast<int32_t>(U32BE()); }

  // The next count bytes, without copying.
  std::span<const uint8_t> Bytes(uint64_t count);
  void Read(void* destination, size_t count);

  // Fails unless count more bytes are there.
  void Require(uint64_t count) const;

  [[noreturn]] void Fail(const std::string& detail) const { ThrowInvalidPicture(format_, detail); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  const char* format_;
};

}  // namespace pictrim
