// The plan of one fast resampling: everything that the sizes and the kernel fix, made once before
// any pixel is read. ResampleTwoPassFast builds one and runs it over a whole bitmap; a caller that
// gets the source rows a few at a time runs the two passes itself, row by row, with
// MakeIntermediateRow and MakeTargetRow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "resample_loops.h"

namespace pictrim {

struct ResamplePlan {
  int32_t sourceWidth = 0, sourceHeight = 0;
  int32_t targetWidth = 0, targetHeight = 0;
  PackedRuns columns;  // the first pass, along each source row
  PackedRows rows;     // the second pass: which intermediate rows each target row reads
  std::vector<int32_t> padPlane, padSource;    // padded positions outside the source row
  int32_t interiorBegin = 0, interiorEnd = 0;  // source positions inside the padded line
  size_t rowStride = 0;  // bytes of one intermediate row, with room for the vector loops
  double work = 0;       // about how many multiplications the two passes take

  // Bytes of one plane of the padded source line (three planes make the first pass's scratch).
  size_t PlaneSize() const { return static_cast<size_t>(columns.span) + static_cast<size_t>(columns.Slack()); }
};

// About how many multiplications resampling takes between these sizes with a kernel of radius.
double ResampleWork(KernelFunction kernel, float radius, int32_t sourceWidth, int32_t sourceHeight,
                    int32_t targetWidth, int32_t targetHeight);

// About how many bytes building the plan holds at its peak (the weights of both passes, as
// computed and as packed): a picture thousands of times wider than its copy makes long runs, unless
// it is shrunk so far that each target pixel takes its nearest source pixel (ShrinksToNearest).
double ResamplePlanBytes(KernelFunction kernel, float radius, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight);

// The threads that options give for work multiplications: their own count when set, else one per
// processor (at most 8), and one for small pictures (below about a million multiplications the
// threads would cost more than they save).
int ResampleThreadsFor(const ResampleOptions& options, double work);

// The plan for sizes of at least 1; its weights are computed by ResampleThreadsFor(options, ...)
// threads. Nothing when the weights do not fit the loops' 16-bit form: the reference then does
// the work (no kernel of this resampler comes near).
std::optional<ResamplePlan> BuildResamplePlan(KernelFunction kernel, float radius, int32_t sourceWidth,
                                              int32_t sourceHeight, int32_t targetWidth,
                                              int32_t targetHeight, const ResampleOptions& options = {});

// The loops that options.simd asks for, on this processor.
const PixelLoops& ResampleLoops(const ResampleOptions& options);

// The first pass over one source row (sourceWidth pixels) into out, one intermediate row of
// rowStride bytes. planes is 3 * PlaneSize() bytes of scratch, zero when first used; it may be
// kept for the next row.
void MakeIntermediateRow(const ResamplePlan& plan, const PixelLoops& loops, const uint8_t* sourceRow,
                         uint8_t* planes, uint8_t* out);

// The second pass for target row j into out (targetWidth pixels): intermediate[k] is the
// intermediate row of source row plan.rows.rows[plan.rows.first[j] + k].
void MakeTargetRow(const ResamplePlan& plan, const PixelLoops& loops, int32_t j,
                   const uint8_t* const* intermediate, uint8_t* out);

// Runs the plan from source into target (both of the plan's sizes): chooses where the
// intermediate rows live (options.schedule) and how many threads share the passes.
void RunResamplePlan(const ResamplePlan& plan, const TBitmap& source, TBitmap& target,
                     const ResampleOptions& options = {});

}  // namespace pictrim
