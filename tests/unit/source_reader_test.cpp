// SourceReader, the buffered reader of the own readers: every byte where the file has it, in the
// ways the readers go through a file (rows forwards and backwards, channels apart, records across
// the buffer's end, reads larger than the buffer), each byte read from the source about once, and
// the errors of ByteReader.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "picture_fixtures.h"
#include "source_reader.h"

namespace pictrim {
namespace {

using fixtures::Bytes;
using fixtures::CountingSource;

constexpr uint64_t kBuffer = SourceReader::kBufferBytes;

// 300 KB in which every byte differs from its neighbours.
Bytes FileBytes() {
  Bytes bytes(300'007);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(SourceReader, ReadsEveryByteWhereTheFileHasIt) {
  const Bytes file = FileBytes();
  // Where a walk reads, and how many bytes at a time.
  struct Step {
    uint64_t offset;
    size_t count;
  };
  auto rows = [](uint64_t first, uint64_t stride, size_t count, int n, bool backwards) {
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i) steps.push_back({first + stride * uint64_t(backwards ? n - 1 - i : i), count});
    return steps;
  };
  struct Walk {
    const char* name;
    std::vector<Step> steps;
  } walks[] = {
      {"rows forwards", rows(17, 6001, 6000, 49, false)},
      {"rows backwards", rows(17, 6001, 5999, 49, true)},
      {"rows larger than the buffer, backwards", rows(3, 70001, 70000, 4, true)},
      {"records across the buffer's end", {{0, 1}, {kBuffer - 5, 11}, {2 * kBuffer - 8, 11}, {3 * kBuffer - 13, 9}}},
      {"jumps to and fro", {{290'000, 5000}, {10, 3}, {kBuffer - 1, 2}, {150'000, 100'000}, {0, 1}, {300'000, 7}}},
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    MemorySource source(file);
    SourceReader in(source, "TEST");
    for (const Step& step : walk.steps) {
      in.Seek(step.offset);
      std::vector<uint8_t> got(step.count);
      if (step.count <= kBuffer && step.count % 2) {
        const std::span<const uint8_t> bytes = in.Bytes(step.count);
        got.assign(bytes.begin(), bytes.end());
      } else {
        in.Read(got.data(), got.size());
      }
      ASSERT_EQ(in.Position(), step.offset + step.count);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), file.begin() + static_cast<ptrdiff_t>(step.offset)))
          << "at " << step.offset;
    }
  }

  // Numbers, a look ahead, and two readers of one source (a copy, as channels apart are read),
  // each from where it stands.
  MemorySource source(file);
  SourceReader a(source, "TEST");
  a.Seek(kBuffer - 1);
  SourceReader b = a;
  b.Seek(200'000);
  EXPECT_EQ(a.Peek(), file[kBuffer - 1]);
  EXPECT_EQ(a.U16LE(), file[kBuffer - 1] | file[kBuffer] << 8);
  EXPECT_EQ(b.U32BE(), uint32_t(file[200'000]) << 24 | file[200'001] << 16 | file[200'002] << 8 | file[200'003]);
  EXPECT_EQ(a.U8(), file[kBuffer + 1]);
  EXPECT_EQ(b.U8(), file[200'004]);
  a.Seek(file.size());
  EXPECT_EQ(a.Peek(), -1);
}

// Rows read in file order or against it take each byte from the source about once.
TEST(SourceReader, ReadsTheFileAboutOnceForwardsOrBackwards) {
  const Bytes file = FileBytes();
  for (bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "backwards" : "forwards");
    CountingSource source(file);
    SourceReader in(source, "TEST");
    const uint64_t stride = 1500, rows = file.size() / stride;
    std::vector<uint8_t> row(stride);
    for (uint64_t i = 0; i < rows; ++i) {
      in.Seek(stride * (backwards ? rows - 1 - i : i));
      in.Read(row.data(), row.size());
    }
    EXPECT_LE(source.BytesRead, file.size() + 2 * kBuffer);
  }
}

TEST(SourceReader, FailsAsByteReaderDoesBeforeReadingBeyondTheEnd) {
  const Bytes file = FileBytes();
  const std::string truncated = "EInvalidGraphic: Cannot load TEST image: the file is truncated";
  auto at = [&](uint64_t offset, const std::function<void(SourceReader&)>& read) {
    return fixtures::ErrorOf([&] {
      MemorySource source(file);
      SourceReader in(source, "TEST");
      in.Seek(offset);
      read(in);
    });
  };
  std::vector<uint8_t> large(2 * kBuffer);
  EXPECT_EQ(at(file.size() - 1, [](SourceReader& in) { in.U16BE(); }), truncated);
  EXPECT_EQ(at(file.size(), [](SourceReader& in) { in.U8(); }), truncated);
  EXPECT_EQ(at(file.size() - 10, [](SourceReader& in) { in.Bytes(11); }), truncated);
  EXPECT_EQ(at(file.size() - kBuffer, [&](SourceReader& in) { in.Read(large.data(), large.size()); }), truncated);
  EXPECT_EQ(at(5, [&](SourceReader& in) { in.Skip(file.size()); }), truncated);
  EXPECT_EQ(at(0, [&](SourceReader& in) { in.Seek(file.size() + 1); }),
            "EInvalidGraphic: Cannot load TEST image: an offset points beyond the end of the file");

  // A read that fails is the source's error.
  EXPECT_EQ(fixtures::ErrorOf([&] {
              fixtures::FailingSource source(file, 100'000, "photo.tga");
              SourceReader in(source, "TEST");
              in.Seek(99'000);
              in.Read(large.data(), 5000);
            }),
            "EFOpenError: Cannot open file \"photo.tga\". Input/output error.");
}

}  // namespace
}  // namespace pictrim
