#include "source_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pictrim {

SourceReader::SourceReader(ByteSource& source, const char* format)
    : source_(&source), format_(format), size_(source.Size()), position_(source.Position()) {}

void SourceReader::Require(uint64_t count) const {
  if (count > Remaining()) Fail("the file is truncated");
}

void SourceReader::Seek(uint64_t offset) {
  if (offset > size_) Fail("an offset points beyond the end of the file");
  position_ = offset;
}

void SourceReader::Skip(uint64_t count) {
  Require(count);
  position_ += count;
}

uint16_t SourceReader::U16LE() {
  const uint8_t* b = Buffered(2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t SourceReader::U16BE() {
  const uint8_t* b = Buffered(2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t SourceReader::U32LE() {
  const uint8_t* b = Buffered(4);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

uint32_t SourceReader::U32BE() {
  const uint8_t* b = Buffered(4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

int SourceReader::Peek() {
  if (AtEnd()) return -1;
  const uint8_t value = *Buffered(1);
  --position_;
  return value;
}

std::span<const uint8_t> SourceReader::Bytes(uint64_t count) {
  // Callers ask for records of the file (runs, short rows, headers), never for a picture's data.
  if (count > kBufferBytes) throw std::length_error("SourceReader::Bytes: more than a buffer");
  return {Buffered(static_cast<size_t>(count)), static_cast<size_t>(count)};
}

void SourceReader::Read(void* destination, size_t count) {
  Require(count);
  auto* out = static_cast<uint8_t*>(destination);
  // What the buffer holds already, then a large rest straight from the source.
  const uint64_t at = position_ - start_;
  if (at < filled_) {
    const size_t held = static_cast<size_t>(std::min<uint64_t>(filled_ - at, count));
    std::memcpy(out, buffer_.data() + at, held);
    position_ += held;
    out += held;
    count -= held;
  }
  if (count >= kBufferBytes) {
    ReadAt(position_, out, count);
    position_ += count;
  } else if (count > 0) {
    std::memcpy(out, Buffered(count), count);
  }
}

std::span<const uint8_t> SourceReader::Buffer() {
  if (AtEnd()) return {};
  uint64_t at = position_ - start_;
  if (at >= filled_) {
    Fill(position_);
    at = 0;
  }
  return {buffer_.data() + at, static_cast<size_t>(filled_ - at)};
}

const uint8_t* SourceReader::Buffered(size_t count) {
  Require(count);
  uint64_t at = position_ - start_;
  if (at > filled_ || filled_ - at < count) {
    // The buffer starts at the position; when the reader has gone back before the buffer (rows
    // stored bottom-up, read from the top), it ends after the bytes asked for, so that the bytes
    // before them, which are read next, come along.
    uint64_t from = position_;
    if (filled_ > 0 && position_ < start_ && position_ + count > kBufferBytes)
      from = position_ + count - kBufferBytes;
    else if (filled_ > 0 && position_ < start_)
      from = 0;
    Fill(from);
    at = position_ - start_;
  }
  position_ += count;
  return buffer_.data() + at;
}

void SourceReader::Fill(uint64_t from) {
  if (buffer_.empty()) buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kBufferBytes, size_)));
  const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - from));
  // Bytes that the buffer holds already at its new start move to its front.
  size_t kept = 0;
  if (from >= start_ && from < start_ + filled_) {
    kept = static_cast<size_t>(std::min<uint64_t>(start_ + filled_ - from, want));
    std::memmove(buffer_.data(), buffer_.data() + (from - start_), kept);
  }
  start_ = from;
  filled_ = kept;
  if (kept < want) ReadAt(from + kept, buffer_.data() + kept, want - kept);
  filled_ = want;
}

void SourceReader::ReadAt(uint64_t offset, uint8_t* destination, size_t count) {
  if (source_->Position() != offset && !source_->Seek(offset)) {
    source_->ThrowIfFailed();
    Fail("an offset points beyond the end of the file");
  }
  size_t done = 0;
  while (done < count) {
    const size_t n = source_->Read(destination + done, count - done);
    if (n == 0) {
      // Nothing read where the file had bytes when it was opened: a failed read, or a file that
      // shrank meanwhile.
      source_->ThrowIfFailed();
      Fail("the file is truncated");
    }
    done += n;
  }
}

}  // namespace pictrim
