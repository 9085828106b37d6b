#include "bytereader.h"

#include <cstring>

#include "errors.h"

namespace pictrim {

void ThrowInvalidPicture(const char* format, const std::string& detail) {
  throw EInvalidGraphic(FormatText("Cannot load %s image: %s", format, detail.c_str()));
}

void ByteReader::Require(uint64_t count) const {
  if (count > Remaining()) Fail("the file is truncated");
}

void ByteReader::Seek(uint64_t offset) {
  if (offset > data_.size()) Fail("an offset points beyond the end of the file");
  pos_ = static_cast<size_t>(offset);
}

void ByteReader::Skip(uint64_t count) {
  Require(count);
  pos_ += static_cast<size_t>(count);
}

uint8_t ByteReader::U8() {
  Require(1);
  return data_[pos_++];
}

uint16_t ByteReader::U16LE() {
  Require(2);
  uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

uint16_t ByteReader::U16BE() {
  Require(2);
  uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

uint32_t ByteReader::U32LE() {
  Require(4);
  uint32_t v = uint32_t{data_[pos_]} | (uint32_t{data_[pos_ + 1]} << 8) |
               (uint32_t{data_[pos_ + 2]} << 16) | (uint32_t{data_[pos_ + 3]} << 24);
  pos_ += 4;
  return v;
}

uint32_t ByteReader::U32BE() {
  Require(4);
  uint32_t v = (uint32_t{data_[pos_]} << 24) | (uint32_t{data_[pos_ + 1]} << 16) |
               (uint32_t{data_[pos_ + 2]} << 8) | uint32_t{data_[pos_ + 3]};
  pos_ += 4;
  return v;
}

std::span<const uint8_t> ByteReader::Bytes(uint64_t count) {
  Require(count);
  std::span<const uint8_t> bytes = data_.subspan(pos_, static_cast<size_t>(count));
  pos_ += static_cast<size_t>(count);
  return bytes;
}

void ByteReader::Read(void* destination, size_t count) {
  std::span<const uint8_t> bytes = Bytes(count);
  if (count) std::memcpy(destination, bytes.data(), count);
}

}  // namespace pictrim
