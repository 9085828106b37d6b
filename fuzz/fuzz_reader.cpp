// The fuzz target of one picture format, built once per format (fuzz/CMakeLists.txt names the
// format's descriptor, its header and the file name the reader is told): arbitrary bytes go through
// the sizing job's core as MakeCopy runs it (the header opened, the job planned, the rows taken as
// they are decoded, border and frame), and through the whole-picture reference (the format's reader,
// then the same steps on whole bitmaps). Each must answer with a picture or the system's own error,
// and never crash, hang or read outside the data; when both make a picture, the pictures must be
// the same, and when only one does, the other must have been refused by a limit. Anything else (a
// sanitizer report, another exception, an abort) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "errors.h"
#include "job_plan.h"
#include "loader.h"
#include "paths.h"
#include "registry.h"
#include "sizing_job.h"
#include PICTRIM_FUZZ_HEADER

#define PICTRIM_JOIN2(a, b) a##b
#define PICTRIM_JOIN(a, b) PICTRIM_JOIN2(a, b)

namespace {

using namespace pictrim;

const PictureFormat& kFormat = PICTRIM_JOIN(PICTRIM_FUZZ_FORMAT, Format);

// The job is planned within these, so that a run stays quick: pictures and bitmaps (a frame around
// an empty picture with a huge side too) of at most 2^24 pixels.
constexpr Limits kFuzzLimits = [] {
  Limits limits;
  limits.wholePixels = uint64_t{1} << 24;
  limits.streamedPixels = uint64_t{1} << 24;
  limits.rowPixels = 16;
  return limits;
}();

// The jobs an input goes through, one chosen by its length: sizes (0 keeps the picture's), every
// kernel, frames, one thread and two.
struct Job {
  int32_t size;
  int kernel;
  bool frame, square;
  int threads;
};
constexpr Job kJobs[] = {
    {64, Lanczos3, false, false, 1}, {13, Mitchell, true, false, 2}, {0, Lanczos3, true, false, 1},
    {5, Box, false, false, 2},       {40, Triangle, true, true, 1},  {64, PlatformStretch, false, false, 1},
    {2, Hermite, false, false, 1},   {31, Bell, false, false, 2},    {17, BSpline, true, true, 1},
};

// What a way through the job gives: the picture, or the error and whether a limit refused it
// (another way may stay within the limits it meets).
struct Outcome {
  std::optional<TBitmap> picture;
  std::string error;
  bool limit = false;
};

// Refusals of size and memory, which the two ways meet at different points.
bool IsLimit(const Exception& e) {
  const std::string_view name = e.ClassName();
  return name == "EOutOfMemory" || name == "EOutOfResources" ||
         e.Message().find("pixels a picture may have") != std::string::npos ||
         e.Message().find("rows a picture narrower") != std::string::npos;
}

template <typename Make>
Outcome Run(Make make) {
  Outcome outcome;
  try {
    outcome.picture = make();
  } catch (const Exception& e) {
    outcome.error = std::string(e.ClassName()) + ": " + e.Message();
    outcome.limit = IsLimit(e);
  }
  return outcome;
}

bool SamePictures(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Palette != b.Palette ||
      a.Transparent != b.Transparent)
    return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (size_t i = 0; i < a.Stride(); ++i)
      if (a.ScanLine(y)[i] != b.ScanLine(y)[i]) return false;
  return true;
}

[[noreturn]] void Finding(const char* what, const Job& job, const Outcome& streamed, const Outcome& whole) {
  std::fprintf(stderr, "%s at size %d, kernel %d: job \"%s\", whole \"%s\"\n", what, job.size, job.kernel,
               streamed.error.c_str(), whole.error.c_str());
  std::abort();
}

// The registry, which the job finds the format in by the file's extension, names this target's.
bool RegisterTheFormat() {
  RegisterPictureTypes();
  if (FindPictureReader(ExtractFileExt(PICTRIM_FUZZ_FILE).substr(1)) == &kFormat) return true;
  std::fprintf(stderr, "%s is not read by this target's format\n", PICTRIM_FUZZ_FILE);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = RegisterTheFormat();
  (void)registered;
  const Job& job = kJobs[size % std::size(kJobs)];
  CopyOptions options;
  options.Kernel = job.kernel;
  options.AddFrame = job.frame;
  options.SquareFrame = job.square;
  options.Threads = job.threads;
  const std::span<const uint8_t> file(data, size);

  bool planned = false;
  const Outcome streamed = Run([&] {
    std::unique_ptr<PictureRows> picture =
        OpenPictureRows(std::make_unique<MemorySource>(file), PICTRIM_FUZZ_FILE);
    JobPlan plan = PlanJob(*picture, job.size, options, kFuzzLimits);
    planned = true;
    return MakeCopyPicture(*picture, plan, options);
  });
  // The reference holds the whole picture: only for what the job planned (or what its reader
  // refused before), so that a run stays quick.
  if (!planned && streamed.limit) return 0;
  const Outcome whole = Run([&] {
    return MakeCopyPictureWhole(LoadWorkingBitmapFromMemory(file, PICTRIM_FUZZ_FILE), job.size, options);
  });
  if (streamed.picture && whole.picture) {
    if (!SamePictures(*streamed.picture, *whole.picture)) Finding("different pictures", job, streamed, whole);
  } else if (streamed.picture && !whole.limit) {
    Finding("only the job made a picture", job, streamed, whole);
  } else if (whole.picture && !streamed.limit) {
    Finding("only the whole picture was made", job, streamed, whole);
  }
  return 0;
}
