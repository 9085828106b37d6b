#include "job_plan.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "frames.h"
#include "loader.h"
#include "orientation_layout.h"
#include "resample.h"
#include "row_pump.h"

namespace pictrim {

namespace {

// The border and the frame, on the copy's picture; resized says whether it was fitted to a size
// (a copy at the picture's own size has no border).
void AddBorderAndFrame(TBitmap& bitmap, bool resized, int32_t size, const CopyOptions& options) {
  if (resized && options.Border) DrawBorder(&bitmap, options.BorderColor);
  if (!options.AddFrame) return;
  if (options.SquareFrame)
    AddSquareFrame(&bitmap, options.BackColor, options.BorderColor, size, options.FrameSize);
  else
    AddPlainFrame(&bitmap, options.BackColor, options.BorderColor, options.FrameSize);
}

// The bitmaps that the frame makes, refused before any row is read when they cannot be: the
// square, or the picture grown by the plain frame (AddSquareFrame and AddPlainFrame check the same).
void CheckFrame(const TRect& copy, int32_t size, const CopyOptions& options, const Limits& limits) {
  if (!options.AddFrame) return;
  if (options.SquareFrame) {
    limits.CheckBitmap(size, size);
    // At the picture's own size (or a negative one) the picture would be held whole before the
    // frame refused it. A resized copy is small: the frame refuses it, after the file's own faults,
    // as it does on the whole-picture path.
    if (size <= 0) CheckSquareFrame(copy.Right, copy.Bottom, size, options.FrameSize);
    return;
  }
  const int64_t grow = options.FrameSize > 0 ? 2 * int64_t{options.FrameSize} : 0;
  limits.CheckBitmap(copy.Right + grow, copy.Bottom + grow);
}

// The picture's own size within the limits of the way it travels: held whole (a copy at its own
// size), and read from the file row by row. A picture that the loader decoded whole passed its
// reader's limits already.
void CheckPicture(const PictureRows& picture, bool heldWhole, const Limits& limits) {
  if (picture.RowsFrom == PictureRows::RowSource::Memory) return;
  if (heldWhole) limits.CheckWholePicture<EInvalidGraphic>(picture.Width, picture.Height, picture.Format);
  limits.CheckStreamedPicture<EInvalidGraphic>(picture.Width, picture.Height, picture.Format);
}

// The rows from the picture, through consume, on plan.Threads threads; then the end of the file.
void PumpPictureRows(PictureRows& picture, const JobPlan& plan, const std::function<void()>& prepare,
                     const std::function<void(const uint8_t*)>& consume) {
  PumpRows(picture.Height, 3 * static_cast<size_t>(picture.Width), plan.Threads,
           [&](uint8_t* row) { picture.ReadRow(row); }, prepare, consume);
  picture.Finish();
}

}  // namespace

TRect FittedRect(int32_t width, int32_t height, int32_t size) {
  TRect rect = FitSize(width, height, FitLongerSide, size);
  // A copy of no pixels would be empty.
  if (rect.Right == 0 && width != 0) rect.Right = 1;
  if (rect.Bottom == 0 && height != 0) rect.Bottom = 1;
  return rect;
}

JobPlan PlanJob(const PictureRows& picture, int32_t size, const CopyOptions& options, const Limits& limits) {
  JobPlan plan;
  const char* format = picture.Format;
  const int32_t width = OrientedWidth(picture.Orientation, picture.Width, picture.Height);
  const int32_t height = OrientedHeight(picture.Orientation, picture.Width, picture.Height);
  // Never enlarge: a picture smaller on both sides keeps its longer side.
  plan.Size = width < size && height < size ? std::max(width, height) : size;
  if (plan.Size <= 0 || width <= 0 || height <= 0) {
    plan.Way = JobWay::Whole;
    plan.Copy = Rect(0, 0, width, height);
    // Held whole: within a bitmap's limit (an empty picture with a huge side included).
    CheckPicture(picture, true, limits);
    limits.CheckBitmap(width, height);
    CheckFrame(plan.Copy, plan.Size, options, limits);
    return plan;
  }
  CheckPicture(picture, false, limits);
  CheckResizeKernel(options.Kernel);
  plan.Copy = FittedRect(width, height, plan.Size);
  const int32_t tw = plan.Copy.Right, th = plan.Copy.Bottom;
  limits.CheckBitmap(tw, th);
  CheckFrame(plan.Copy, plan.Size, options, limits);

  MemoryBudget budget(limits, format);
  if (options.Kernel == PlatformStretch) {
    plan.Way = JobWay::Stretched;
  } else {
    plan.Way = JobWay::Resampled;
    const KernelFunction kernel = KernelFunctions[options.Kernel];
    const float radius = DefaultKernelRadius[options.Kernel];
    // The weights of a picture a million times wider or taller than its copy would take long to
    // make before its first row is read, even for a damaged file that a few rows would refuse.
    const double weightBytes = ResamplePlanBytes(kernel, radius, width, height, tw, th);
    limits.CheckPlanBytes(weightBytes, width, height, tw, th, format);
    budget.Reserve(static_cast<uint64_t>(weightBytes));
    std::optional<ResamplePlan> weights = BuildResamplePlan(kernel, radius, width, height, tw, th);
    // The weights of the resampler's own kernels stay within a few thousand, far inside what the
    // loops take.
    if (!weights) throw Exception("The resampling weights do not fit the resampler");
    plan.Weights = std::make_unique<ResamplePlan>(std::move(*weights));
    plan.Resampler = std::make_unique<RowResampler>(*plan.Weights, ResampleLoops({}), picture.Orientation);
    budget.Reserve(plan.Resampler->WorkingBytes());
  }
  // The rows in flight: one at a time on one thread, a few blocks of them on two.
  const size_t rowBytes = 3 * static_cast<size_t>(picture.Width);
  plan.Threads = options.Threads >= 2 && budget.Fits(PumpBytes(rowBytes, 2)) ? 2 : 1;
  budget.Reserve(PumpBytes(rowBytes, plan.Threads));
  plan.WorkingBytes = budget.Held();
  return plan;
}

TBitmap MakeCopyPicture(PictureRows& picture, JobPlan& plan, const CopyOptions& options) {
  TBitmap bitmap;
  switch (plan.Way) {
    case JobWay::Whole:
      bitmap = ReadWholeBitmap(picture);
      break;
    case JobWay::Resampled: {
      bitmap.SetSize(plan.Copy.Right, plan.Copy.Bottom, false);
      RowResampler& resampler = *plan.Resampler;
      PumpPictureRows(picture, plan, [&] { resampler.Start(bitmap); },
                      [&](const uint8_t* row) { resampler.AddRow(row); });
      break;
    }
    case JobWay::Stretched: {
      bitmap.SetSize(plan.Copy.Right, plan.Copy.Bottom, false);
      RowStretcher stretcher(picture.Orientation, picture.Width, picture.Height, bitmap);
      PumpPictureRows(picture, plan, [] {}, [&](const uint8_t* row) { stretcher.AddRow(row); });
      break;
    }
  }
  if (plan.Way != JobWay::Whole) bitmap.Palette = picture.Palette;
  AddBorderAndFrame(bitmap, plan.Way != JobWay::Whole, plan.Size, options);
  return bitmap;
}

TBitmap MakeCopyPictureWhole(TBitmap picture, int32_t size, const CopyOptions& options) {
  const int32_t width = picture.Width(), height = picture.Height();
  if (width < size && height < size) size = std::max(width, height);
  const bool resized = size > 0 && width > 0 && height > 0;
  // An empty picture with a huge side gets no further: a frame would give it pixels.
  kPictureLimits.CheckBitmap(width, height);
  if (resized) ResizeToRect(&picture, FittedRect(width, height, size), options.Kernel);
  AddBorderAndFrame(picture, resized, size, options);
  return picture;
}

}  // namespace pictrim
