// The streamed sizing job against the whole-picture job: the same copies, byte for byte, and the
// same errors, for every reader's seed files and for photos stored turned.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "fileio.h"
#include "picture_fixtures.h"
#include "registry.h"
#include "sizing_job.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

// What one job gives: the copy's pixels and file, or the error.
struct Outcome {
  std::string error;
  TBitmap bitmap;
  std::vector<uint8_t> file;
};

Outcome RunJob(const std::string& path, int32_t size, const CopyOptions& options, bool whole = false) {
  Outcome outcome;
  try {
    CopyResult result = whole ? MakeCopyFromWholePicture(path, size, options) : MakeCopy(path, size, options);
    outcome.bitmap = std::move(result.Bitmap);
    outcome.file = ReadWholeFile(result.FinalPath);
    std::filesystem::remove(result.FinalPath);
  } catch (const Exception& e) {
    outcome.error = std::string(e.ClassName()) + ": " + e.Message();
  }
  return outcome;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Palette != b.Palette) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.Stride(), b.ScanLine(y))) return false;
  return true;
}

// The jobs each picture goes through: every kernel, odd and tiny sizes, every kind of frame, one
// thread and two.
struct Job {
  int32_t size;
  int kernel;
  bool frame, square;
  int threads;
};
const Job kJobs[] = {
    {250, Lanczos3, true, false, 1}, {7, Box, false, false, 2},    {33, Mitchell, true, true, 1},
    {1, Triangle, false, false, 1},  {64, Hermite, true, false, 2}, {13, Bell, true, true, 2},
    {97, BSpline, false, false, 1},  {20, PlatformStretch, true, false, 1},
};

// Copies path through every job, streamed and whole, and expects the same results.
void ExpectStreamedAsWhole(const std::string& path, const TempFolder& folder, int* copies) {
  for (const Job& job : kJobs) {
    CopyOptions options;
    options.PosixFileNames = true;
    options.Kernel = job.kernel;
    options.AddFrame = job.frame;
    options.SquareFrame = job.square;
    options.Threads = job.threads;
    options.ImageFolder = folder.Path("copies/");
    Outcome streamed = RunJob(path, job.size, options);
    Outcome whole = RunJob(path, job.size, options, true);
    const std::string what = path + " at " + std::to_string(job.size) + ", kernel " + std::to_string(job.kernel);
    EXPECT_EQ(streamed.error, whole.error) << what;
    EXPECT_TRUE(SamePixels(streamed.bitmap, whole.bitmap)) << what;
    EXPECT_TRUE(streamed.file == whole.file) << what;
    if (whole.error.empty()) ++*copies;
  }
}

TEST(StreamingJob, EveryReadersSeedFilesGiveTheWholePicturesCopies) {
  RegisterPictureTypes();
  TempFolder folder;
  std::filesystem::create_directory(folder.Path("copies"));
  // The seed folders of the fuzz targets, and the extension their files are read by.
  const std::map<std::string, std::string> extensions = {
      {"autodesk", "cel"}, {"avif", "avif"}, {"bmp", "bmp"},   {"cut", "cut"},   {"eps", "eps"},
      {"gif", "gif"},      {"heif", "heic"}, {"ico", "ico"},   {"jpeg", "jpg"},  {"jpeg2000", "jp2"},
      {"pcd", "pcd"},      {"pcx", "pcx"},   {"png", "png"},   {"pnm", "ppm"},   {"psd", "psd"},
      {"psp", "psp"},      {"rla", "rla"},   {"sgi", "sgi"},   {"tga", "tga"},   {"tiff", "tif"},
      {"webp", "webp"}};
  int copies = 0, files = 0;
  for (const auto& [name, extension] : extensions) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PICTRIM_FUZZ_CORPUS) + "/" + name)) {
      // Each under the extension its reader is found by (J2K codestreams keep theirs).
      std::string own = entry.path().extension().string();
      std::string ext = name == "jpeg2000" && own.size() > 1 ? own.substr(1) : extension;
      std::string path = folder.Path(name + "-" + entry.path().stem().string() + "." + ext);
      std::filesystem::copy_file(entry.path(), path);
      ExpectStreamedAsWhole(path, folder, &copies);
      ++files;
    }
  }
  EXPECT_GT(files, 100);
  EXPECT_GT(copies, files);  // most of them make copies, not errors
}

TEST(StreamingJob, PhotosStoredTurnedGiveTheWholePicturesCopies) {
  RegisterPictureTypes();
  TempFolder folder;
  std::filesystem::create_directory(folder.Path("copies"));
  int copies = 0;
  for (bool progressive : {false, true}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      fixtures::JpegLayout layout;
      layout.width = 67;
      layout.height = 41;
      layout.inputSpace = JCS_RGB;
      layout.progressive = progressive;
      layout.exif = fixtures::ExifWithOrientation(orientation, orientation % 2 == 0);
      for (int i = 0; i < layout.width * layout.height * 3; ++i)
        layout.samples.push_back(static_cast<uint8_t>((i * 7 + i / 201 * 13) & 0xFF));
      std::string path = folder.Path("turned" + std::to_string(orientation) + (progressive ? "p" : "") + ".jpg");
      const fixtures::Bytes file = fixtures::EncodeJpeg(layout);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      ExpectStreamedAsWhole(path, folder, &copies);
    }
  }
  EXPECT_EQ(copies, 2 * 8 * static_cast<int>(std::size(kJobs)));
}

}  // namespace
}  // namespace pictrim
