// Resampling a picture whose rows arrive one at a time, as a decoder hands them over, so that the
// picture itself is never held: the result is byte for byte what ResampleTwoPassFast makes of the
// whole upright picture, since each pass forms the same integer sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap.h"
#include "resample_plan.h"

namespace pictrim {

// Takes the stored rows of a picture, from the file's first row down, and fills target (the
// plan's target size) with the resampled upright picture. The plan is made for the upright sizes:
// a picture stored turned (orientation 5 to 8) has the stored height as its upright width.
//
// - Stored upright or mirrored (orientation 1 to 4): each stored row is one upright row. Its first
//   pass is made as it arrives, and the intermediate rows stay only until the last target row that
//   reads them is made.
// - Stored turned (5 to 8): each stored row is one upright column, which adds its share to every
//   intermediate pixel of the columns it contributes to; integer sums do not care about their
//   order. A column's sums are kept only while its rows arrive, and the intermediate picture (the
//   target's width, the source's height) is held whole until the second pass.
class RowResampler {
 public:
  // Works out what the rows need; when its bookkeeping alone would take more than budget bytes it
  // stops there, with WorkingBytes() above the budget.
  RowResampler(const ResamplePlan& plan, const PixelLoops& loops, int orientation, TBitmap& target,
               uint64_t budget);

  // The bytes this resampling holds besides the target, for the caller's memory budget; known
  // before any row is given.
  uint64_t WorkingBytes() const { return workingBytes_; }

  // Allocates what WorkingBytes counts; call once before the first row.
  void Start();

  // The next stored row: 3 * stored width bytes of blue, green, red.
  void AddRow(const uint8_t* storedRow);

 private:
  void AddUprightRow(const uint8_t* storedRow);
  void AddTurnedRow(const uint8_t* storedRow);
  void PlanUprightRows(uint64_t budget);
  void PlanTurnedRows(uint64_t budget);
  void MakeTargetRows(int32_t arrived);
  void FinishColumn(int32_t column);

  const ResamplePlan& plan_;
  const PixelLoops& loops_;
  TBitmap& target_;
  bool turned_;          // stored rows are upright columns (orientation 5 to 8)
  bool reverseArrival_;  // the rows arrive from the last upright row (or column) to the first
  bool reverseAlong_;    // each stored row runs from the last upright pixel to the first
  int32_t storedWidth_, storedHeight_;
  int32_t arrived_ = 0;  // stored rows given so far
  uint64_t workingBytes_ = 0;

  // Upright or mirrored: the target rows in the order they become ready, and for each intermediate
  // row the slot it is kept in (-1: not made) and the last place in that order that reads it (-1:
  // none reads it).
  std::vector<int32_t> order_, readyAt_, lastUse_, slotOf_, freeSlots_;
  int32_t slots_ = 0;
  size_t made_ = 0;  // target rows made so far, in order_
  std::vector<uint8_t> planes_, ring_, mirror_;
  std::vector<const uint8_t*> pointers_;

  // Turned: for each upright column (a stored row), the intermediate columns it contributes to with
  // its weight; for each intermediate column, the stored row after which it is complete and the
  // accumulator slot holding its sums (-1: none yet).
  std::vector<int32_t> shareBegin_, shareColumn_, shareWeight_;
  std::vector<int32_t> completeAt_, completionOrder_, accumulatorOf_, freeAccumulators_;
  size_t completed_ = 0;  // columns finished so far, in completionOrder_
  int32_t accumulators_ = 0;
  std::vector<int32_t> sums_;
  std::vector<uint8_t> intermediate_;
};

}  // namespace pictrim
