// The fuzz target of one picture format, built once per format (fuzz/CMakeLists.txt names the
// format's descriptor, its header and the file name the reader is told): arbitrary bytes go to the
// format's reader, which must answer with a picture or the system's own error, and never crash,
// hang or read outside the data. A format with a reader by rows is also read that way, its rows
// resampled as the sizing job does as they arrive. Anything else (a sanitizer report, another
// exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "errors.h"
#include "loader.h"
#include "memory_budget.h"
#include "orientation.h"
#include "resample_plan.h"
#include "resample_rows.h"
#include PICTRIM_FUZZ_HEADER

#define PICTRIM_JOIN2(a, b) a##b
#define PICTRIM_JOIN(a, b) PICTRIM_JOIN2(a, b)

namespace {

const pictrim::PictureFormat& kFormat = pictrim::PICTRIM_JOIN(PICTRIM_FUZZ_FORMAT, Format);

// Pictures declared larger are not streamed here, so that a run stays quick.
constexpr uint64_t kMaxStreamedPixels = uint64_t{1} << 24;

// The rows of the file, resampled to a copy of at most 64 pixels as they come.
void StreamRows(const uint8_t* data, size_t size) {
  using namespace pictrim;
  if (!kFormat.OpenRows) return;
  std::unique_ptr<ByteSource> source = std::make_unique<MemorySource>(std::span<const uint8_t>(data, size));
  std::unique_ptr<PictureRows> rows = kFormat.OpenRows(source, PICTRIM_FUZZ_FILE);
  if (!rows || rows->Width <= 0 || rows->Height <= 0 ||
      uint64_t(rows->Width) * uint64_t(rows->Height) > kMaxStreamedPixels)
    return;
  const int32_t width = OrientedWidth(rows->Orientation, rows->Width, rows->Height);
  const int32_t height = OrientedHeight(rows->Orientation, rows->Width, rows->Height);
  TRect rect = FitSize(width, height, FitLongerSide, 64);
  rect.Right = rect.Right < 1 ? 1 : rect.Right;
  rect.Bottom = rect.Bottom < 1 ? 1 : rect.Bottom;
  std::optional<ResamplePlan> plan = BuildResamplePlan(KernelFunctions[Lanczos3], DefaultKernelRadius[Lanczos3],
                                                       width, height, rect.Right, rect.Bottom);
  if (!plan) return;
  TBitmap target;
  target.SetSize(rect.Right, rect.Bottom, false);
  RowResampler resampler(*plan, ResampleLoops({}), rows->Orientation, target, kDecodeMemoryBudget);
  if (resampler.WorkingBytes() > kDecodeMemoryBudget) return;
  resampler.Start();
  std::vector<uint8_t> row(3 * static_cast<size_t>(rows->Width));
  for (int32_t y = 0; y < rows->Height; ++y) {
    rows->ReadRow(row.data());
    resampler.AddRow(row.data());
  }
  rows->Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    pictrim::TBitmap bitmap = pictrim::BitmapFromPicture(kFormat.Read({data, size}, PICTRIM_FUZZ_FILE));
    // Touch the corners, so that a bitmap of the wrong size shows under the sanitizers.
    if (!bitmap.Empty()) {
      volatile uint8_t sink = bitmap.ScanLine(0)[0];
      sink = bitmap.ScanLine(bitmap.Height() - 1)[bitmap.Stride() - 1];
      (void)sink;
    }
  } catch (const pictrim::Exception&) {
  }
  try {
    StreamRows(data, size);
  } catch (const pictrim::Exception&) {
  }
  return 0;
}
