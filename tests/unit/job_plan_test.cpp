// The plan of a sizing job: the way a picture travels and every refusal of the limits, decided from
// the header before any row is read.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fileio.h"
#include "job_plan.h"
#include "picture_fixtures.h"
#include "registry.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using fixtures::Bytes;

// A picture's header, whose rows are never to be read.
struct Header : PictureRows {
  Header(int32_t width, int32_t height, int orientation = 1, bool decodedWhole = false) {
    Width = width;
    Height = height;
    Orientation = orientation;
    RowsFrom = decodedWhole ? RowSource::Memory : RowSource::File;
    Format = "PNG";
  }
  void ReadRow(uint8_t*) override { ADD_FAILURE() << "a row was read"; }
};

enum Frame { NoFrame, Plain, Square };

// The plan's way and copy size ("Resampled 250 x 167"), or its refusal ("<class>: <message>").
std::string PlanOf(const PictureRows& header, int32_t size, Frame frame = NoFrame, int kernel = Lanczos3,
                   int threads = 1) {
  CopyOptions options;
  options.AddFrame = frame != NoFrame;
  options.SquareFrame = frame == Square;
  options.Kernel = kernel;
  options.Threads = threads;
  try {
    const JobPlan plan = PlanJob(header, size, options);
    const char* way = plan.Way == JobWay::Whole ? "Whole" : plan.Way == JobWay::Resampled ? "Resampled" : "Stretched";
    return FormatText("%s %d x %d", way, plan.Copy.Right, plan.Copy.Bottom);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

TEST(PlanJob, TheWayComesFromTheHeaderTheSizeAndTheKernel) {
  const Header photo(6000, 4000), turned(6000, 4000, 6), decoded(6000, 4000, 1, true), empty(0, 3000);
  struct Case {
    const char* name;
    const PictureRows& header;
    int32_t size;
    int kernel;
    std::string plan;
  } cases[] = {
      {"a photo to 250", photo, 250, Lanczos3, "Resampled 250 x 167"},
      {"stored turned", turned, 250, Lanczos3, "Resampled 167 x 250"},
      {"decoded whole by its format", decoded, 250, Mitchell, "Resampled 250 x 167"},
      {"stretched", photo, 250, PlatformStretch, "Stretched 250 x 167"},
      {"its own size", photo, 0, Lanczos3, "Whole 6000 x 4000"},
      {"never enlarged: its own longer side", photo, 9000, Box, "Resampled 6000 x 4000"},
      {"an empty picture", empty, 250, Lanczos3, "Whole 0 x 3000"},
      {"an unknown kernel", photo, 250, 8, "Exception: Unknown resampling kernel 8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanOf(c.header, c.size, NoFrame, c.kernel), c.plan) << c.name;
    // The thread count never changes the way.
    EXPECT_EQ(PlanOf(c.header, c.size, NoFrame, c.kernel, 2), c.plan) << c.name << " on two threads";
  }
}

TEST(PlanJob, WhatTheLimitsRefuseIsRefusedBeforeAnyRow) {
  const std::string bitmap = "EOutOfResources: A bitmap of %s pixels is larger than the 268435456 pixels a "
                             "picture may have";
  struct Case {
    const char* name;
    Header header;
    int32_t size;
    Frame frame;
    std::string plan;
  } cases[] = {
      {"the largest bitmap", Header(16384, 16384), 0, NoFrame, "Whole 16384 x 16384"},
      // Its frame would pass the limit: refused now, not after the picture was read.
      {"framed beyond a bitmap", Header(16384, 16384), 0, Plain, FormatText(bitmap.c_str(), "16394 x 16394")},
      {"a square beyond a bitmap", Header(30000, 20000), 20000, Square, FormatText(bitmap.c_str(), "20000 x 20000")},
      {"an empty picture framed", Header(0, 100000000), 0, Plain, FormatText(bitmap.c_str(), "10 x 100000010")},
      // A square frame at the picture's own size or at a negative size has no room for the picture.
      {"a square at its own size", Header(16384, 16384), 0, Square,
       "EOutOfResources: A square frame of 5 pixels leaves no room for the picture on a side of 0 pixels"},
      {"a square of a negative size", Header(6000, 4000), -3, Square,
       "EOutOfResources: A square frame cannot be made with a side of -3 pixels"},
      // Resized, the copy is small: its frame refuses it once made, after the file's own faults.
      {"a resized copy whose square leaves no room", Header(6000, 4000), 8, Square, "Resampled 8 x 5"},
      {"too large to be held", Header(20000, 20000), 0, NoFrame,
       "EInvalidGraphic: Cannot load PNG image: 20000 x 20000 pixels is larger than the 268435456 pixels a picture "
       "may have"},
      {"too large to be held, resized as it streams", Header(20000, 20000), 1000, Plain, "Resampled 1000 x 1000"},
      {"a copy beyond a bitmap", Header(60000, 60000), 20000, NoFrame, FormatText(bitmap.c_str(), "20000 x 20000")},
      {"too large to stream", Header(70000, 70000), 250, NoFrame,
       "EInvalidGraphic: Cannot load PNG image: 70000 x 70000 pixels is larger than the 4294967296 pixels a "
       "picture may have"},
      {"millions of one-pixel rows", Header(1, 268435456), 250, NoFrame,
       "EInvalidGraphic: Cannot load PNG image: 1 x 268435456 pixels is more than the 67108864 rows a picture "
       "narrower than 64 pixels may have"},
      {"weights beyond their limit", Header(2000000, 100), 5000, NoFrame,
       "EOutOfMemory: Cannot load PNG image: the weights that resample 2000000 x 100 pixels to 5000 x 1 need more "
       "than the 64 MiB a copy may use"},
      {"rows beyond the working memory", Header(300000000, 1), 250, NoFrame,
       "EOutOfMemory: Cannot load PNG image: decoding it needs more than the 1024 MiB of working memory a picture "
       "may use"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanOf(c.header, c.size, c.frame), c.plan) << c.name;
    EXPECT_EQ(PlanOf(c.header, c.size, c.frame, Lanczos3, 2), c.plan) << c.name << " on two threads";
  }
}

TEST(PlanJob, RowsInFlightThatWouldNotFitKeepToOneThreadTheWayStays) {
  // Rows of 300 MB: one in flight fits beside the resampler's own, the blocks of two threads do not.
  CopyOptions options;
  options.AddFrame = false;
  options.Threads = 2;
  const JobPlan wide = PlanJob(Header(100000000, 2), 250, options);
  EXPECT_EQ(wide.Way, JobWay::Resampled);
  EXPECT_EQ(wide.Threads, 1);
  EXPECT_LE(wide.WorkingBytes, kPictureLimits.workingBytes);
  EXPECT_EQ(PlanJob(Header(6000, 4000), 250, options).Threads, 2);
}

// A PNG file of the header and its first row alone: the others would be missing.
Bytes PngHeaderOnly(uint32_t width, uint32_t height) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto put32 = [](Bytes& to, uint32_t v) {
    to.insert(to.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  };
  auto chunk = [&](const char* type, const Bytes& data) {
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    put32(file, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), body.begin(), body.end());
    put32(file, static_cast<uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Bytes header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, not interlaced
  chunk("IHDR", header);
  const Bytes row(1 + 3 * static_cast<size_t>(width), 0);
  Bytes data(compressBound(static_cast<uLong>(row.size())));
  uLongf size = static_cast<uLongf>(data.size());
  compress(data.data(), &size, row.data(), static_cast<uLong>(row.size()));
  data.resize(size);
  chunk("IDAT", data);
  chunk("IEND", {});
  return file;
}

TEST(PlanJob, MakeCopyRefusesFromTheHeaderBeforeReadingRows) {
  // Without their rows the files would fail as truncated, had the rows been read first.
  struct Case {
    const char* name;
    Bytes file;
    int32_t size;
    std::string error;
  } cases[] = {
      {"a picture of 2^28 pixels framed at its own size", PngHeaderOnly(16384, 16384), 0,
       "EOutOfResources: A bitmap of 16394 x 16394 pixels is larger than the 268435456 pixels a picture may have"},
      {"a picture of 2^28 one-pixel rows", PngHeaderOnly(1, 268435456), 250,
       "EInvalidGraphic: Cannot load PNG image: 1 x 268435456 pixels is more than the 67108864 rows a picture "
       "narrower than 64 pixels may have"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixtures::CopyOf(c.file, "big.png", c.size, true), c.error) << c.name;
}

}  // namespace
}  // namespace pictrim
