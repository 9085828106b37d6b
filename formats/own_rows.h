// Rows of the pictures that an own reader decodes (BMP, TGA, PNM, SGI, PCX, PSD, RLA, CUT): the rows
// object reads the file through its byte source (SourceReader) and decodes one row each time one is
// asked for, so that neither the file nor the decoded picture is held. The whole-picture reader of
// such a format gathers the same rows from the file in memory.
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
  OwnRows(RowsFor use, const char* format) : use_(use), budget_(kPictureLimits, format) { Format = format; }

  // Keeps the source that the rows read from, which they were opened over.
  void Own(std::unique_ptr<ByteSource> source) { source_ = std::move(source); }

 protected:
  // Counts bytes that the rows are about to allocate for as long as they stream, refused with the
  // working-memory error beyond kPictureLimits.workingBytes; call it before allocating. A whole
  // picture's reader is limited by its size.
  void Reserve(uint64_t bytes) {
    if (use_ == RowsFor::Streaming) budget_.Reserve(bytes);
  }

 private:
  RowsFor use_;
  MemoryBudget budget_;
  std::unique_ptr<ByteSource> source_;  // outlives the readers of the derived rows over it
};

// Opens the rows of an own reader over source: Rows(*source, RowsFor::Streaming, args...), which
// read the file as the rows are asked for, and then own the source.
template <typename Rows, typename... Args>
std::unique_ptr<PictureRows> OpenOwnRows(std::unique_ptr<ByteSource>& source, Args&&... args) {
  auto rows = std::make_unique<Rows>(*source, RowsFor::Streaming, std::forward<Args>(args)...);
  rows->Own(std::move(source));
  return rows;
}

// The whole picture of a file in memory through the same rows.
template <typename Rows, typename... Args>
TGraphic ReadOwnWhole(std::span<const uint8_t> file, Args&&... args) {
  MemorySource source(file);
  Rows rows(source, RowsFor::Whole, std::forward<Args>(args)...);
  return ReadWholePicture(rows);
}

}  // namespace pictrim
