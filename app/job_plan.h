// How one picture travels through the sizing job, decided once from its header, the size and the
// options before any row is read, and the job that follows the plan.
#pragma once

#include <cstdint>
#include <memory>

#include "bitmap.h"
#include "picture_limits.h"
#include "picture.h"
#include "resample_plan.h"
#include "resample_rows.h"
#include "sizing_job.h"

namespace pictrim {

enum class JobWay {
  // The picture at its own size (a size of 0 or below, or an empty picture): its rows gathered
  // into one bitmap, which is the copy.
  Whole,
  // Kernels 0 to 6: each row resampled as it arrives (RowResampler), the picture never held.
  Resampled,
  // PlatformStretch: each row's nearest pixels taken as it arrives (RowStretcher).
  Stretched,
};

// The plan of one copy. The rows come from the file as its format decodes them, or from a picture
// that its format must decode whole (PictureRows::RowsFrom); the way is the same.
struct JobPlan {
  JobWay Way = JobWay::Whole;
  int32_t Size = 0;  // the size asked for, never above the picture's longer side
  TRect Copy{};      // the copy's size before its border and frame
  // Threads that move the rows: with two, one decodes while the other resamples. Fewer than the
  // options give when the rows in flight would not fit the working memory; never a reason to go
  // another way.
  int Threads = 1;
  uint64_t WorkingBytes = 0;  // reserved within the limits: weights, resampler and rows in flight
  std::unique_ptr<ResamplePlan> Weights;    // Resampled
  std::unique_ptr<RowResampler> Resampler;  // Resampled
};

// The copy's size for a picture of width x height (as seen): its longer side fitted to size (never
// more than the picture's own), a side that the fit takes to nothing kept at one pixel.
TRect FittedRect(int32_t width, int32_t height, int32_t size);

// Decides how the picture travels, makes its resampling weights and refuses, before any row is read,
// what the limits do not allow: a picture too large for its way, a copy or frame beyond a bitmap's
// limit, weights or working memory beyond theirs. The errors are those of the limits object (the
// picture's format named), and an unknown kernel's.
JobPlan PlanJob(const PictureRows& picture, int32_t size, const CopyOptions& options,
                const Limits& limits = kPictureLimits);

// The job core: the picture's rows taken as the plan says, then the border (when the picture was
// resized) and the frame that the options ask for. What MakeCopy saves.
TBitmap MakeCopyPicture(PictureRows& picture, JobPlan& plan, const CopyOptions& options);

// The reference that the tests and the fuzz targets hold the job core against: the same copy made
// from the whole picture (as LoadWorkingBitmap gives it) with ResizeToRect, DrawBorder and the
// frames on whole bitmaps.
TBitmap MakeCopyPictureWhole(TBitmap picture, int32_t size, const CopyOptions& options);

}  // namespace pictrim
