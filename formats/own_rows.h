// Rows of the pictures that an own reader decodes from the file in memory (BMP, TGA, PNM, SGI, PCX,
// PSD): the rows object keeps the file and decodes one row each time one is asked for, so the
// decoded picture is never held. The whole-picture reader of such a format gathers the same rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "loader.h"
#include "picture.h"

namespace pictrim {

// What the rows are opened for: a whole picture, whose bitmap limit the header check applies as it
// always did, or streaming, where only the sides are limited and the reader's memory is budgeted.
enum class RowsFor { Whole, Streaming };

// The header's size check for that use, with the format's own messages.
void CheckHeaderSize(RowsFor use, int64_t width, int64_t height, const char* format);

class OwnRows : public PictureRows {
 public:
  // Raised by Reserve when streaming rows would hold more than kDecodeMemoryBudget.
  struct OverBudget {};

  OwnRows(std::span<const uint8_t> file, RowsFor use)
      : use_(use), held_(use == RowsFor::Streaming ? file.size() : 0) {}

  // Keeps the file that the rows were opened over.
  void Hold(std::vector<uint8_t>&& file) { file_ = std::move(file); }

 protected:
  // Counts bytes that the rows are about to allocate for as long as they stream (the file counts
  // from the start); call it before allocating. A whole picture's reader is limited by its size.
  void Reserve(uint64_t bytes) {
    if (use_ != RowsFor::Streaming) return;
    held_ += bytes;
    if (held_ > kDecodeMemoryBudget) throw OverBudget{};
  }

 private:
  RowsFor use_;
  uint64_t held_;
  std::vector<uint8_t> file_;
};

// Reads source whole into file; false, with nothing read, when the file alone exceeds
// kDecodeMemoryBudget. A failed read raises its error.
bool ReadSourceWithinBudget(ByteSource& source, std::vector<uint8_t>& file);

// Opens the rows of an own reader over source: Rows(file, RowsFor::Streaming, args...) over the file
// read into memory. nullptr when the file and what the rows allocate would exceed
// kDecodeMemoryBudget: such a picture is decoded whole, as it always was.
template <typename Rows, typename... Args>
std::unique_ptr<PictureRows> OpenOwnRows(std::unique_ptr<ByteSource>& source, Args&&... args) {
  std::vector<uint8_t> file;
  if (!ReadSourceWithinBudget(*source, file)) return nullptr;
  std::unique_ptr<Rows> rows;
  try {
    rows = std::make_unique<Rows>(std::span<const uint8_t>(file), RowsFor::Streaming, std::forward<Args>(args)...);
  } catch (const OwnRows::OverBudget&) {
    return nullptr;
  }
  rows->Hold(std::move(file));  // the rows' view of it stays valid: the storage moves with it
  source.reset();  // read to its end: the file need not stay open
  return rows;
}

// The whole picture of a file in memory through the same rows.
template <typename Rows, typename... Args>
TGraphic ReadOwnWhole(std::span<const uint8_t> file, Args&&... args) {
  Rows rows(file, RowsFor::Whole, std::forward<Args>(args)...);
  return ReadWholePicture(rows);
}

}  // namespace pictrim
