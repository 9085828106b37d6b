// Where a reader that decodes as it reads takes its bytes from: a file read a piece at a time
// (OpenFileSource, fileio.h), so that a large file is never held whole, or bytes already in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace pictrim {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Up to count bytes from the current position into buffer; fewer only at the end of the data.
  // Never throws, as codec libraries call it from their C frames: a failed read returns 0, and
  // ThrowIfFailed then raises its error.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Moves to an absolute offset (at most Size()); false when that fails.
  virtual bool Seek(uint64_t offset) = 0;
  virtual uint64_t Position() const = 0;
  virtual uint64_t Size() const = 0;
  // Whether a read failed; ThrowIfFailed raises its error (EFOpenError naming the file).
  virtual bool Failed() const { return false; }
  virtual void ThrowIfFailed() const {}
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}

  size_t Read(void* buffer, size_t count) override {
    size_t n = std::min(count, data_.size() - position_);
    if (n) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }
  bool Seek(uint64_t offset) override {
    if (offset > data_.size()) return false;
    position_ = static_cast<size_t>(offset);
    return true;
  }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return data_.size(); }

 private:
  std::span<const uint8_t> data_;
  size_t position_ = 0;
};

// The whole of the source, read from its start (a file within the limit that OpenFileSource
// applies). A file that shrinks while it is read gives what was there; a failed read raises the
// source's error.
inline std::vector<uint8_t> ReadSourceWhole(ByteSource& source) {
  if (!source.Seek(0)) source.ThrowIfFailed();
  std::vector<uint8_t> file(static_cast<size_t>(source.Size()));
  size_t done = 0;
  while (done < file.size()) {
    const size_t n = source.Read(file.data() + done, file.size() - done);
    if (n == 0) break;
    done += n;
  }
  source.ThrowIfFailed();
  file.resize(done);
  return file;
}

}  // namespace pictrim
