// Resampling a picture whose rows arrive one at a time, as a decoder hands them over, so that the
// picture itself is never held: the result is byte for byte what ResampleTwoPassFast makes of the
// whole upright picture, since each pass forms the same integer sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap.h"
#include "orientation_layout.h"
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
  // Works out what the rows need (a dry run over the plan's row numbers): no more than the plan's
  // weights take, whatever the picture's height.
  RowResampler(const ResamplePlan& plan, const PixelLoops& loops, int orientation);

  // The bytes this resampling holds besides the target, for the caller's memory budget; known
  // before any row is given.
  uint64_t WorkingBytes() const { return workingBytes_; }

  // Allocates what WorkingBytes counts and takes the target (of the plan's target size); call
  // once before the first row.
  void Start(TBitmap& target);

  // The next stored row: 3 * stored width bytes of blue, green, red.
  void AddRow(const uint8_t* storedRow);

 private:
  void AddUprightRow(const uint8_t* storedRow);
  void AddTurnedRow(const uint8_t* storedRow);
  void PlanUprightRows();
  void PlanTurnedRows();
  void MakeTargetRows(int32_t arrived);
  void FinishColumn(int32_t column);

  const ResamplePlan& plan_;
  const PixelLoops& loops_;
  TBitmap* target_ = nullptr;
  OrientationLayout layout_;
  int32_t storedWidth_, storedHeight_;
  int32_t arrived_ = 0;  // stored rows given so far
  uint64_t workingBytes_ = 0;

  // Upright or mirrored: the source rows that some target row reads (ascending) and, by their
  // place there, the slot each is kept in (-1: not made) and the last place in order_ that reads
  // it; the target rows in the order they become ready and the arrival after which each is; for
  // each of the plan's row pairs the place of its source row in used_. Rows that no target row
  // reads cost nothing but their arrival.
  std::vector<int32_t> used_, slotOf_, lastUse_, order_, readyAt_, useOfPair_, freeSlots_;
  size_t nextUsed_ = 0;  // the next of used_ to arrive, counted in arrival order
  int32_t slots_ = 0;
  size_t made_ = 0;  // target rows made so far, in order_
  std::vector<uint8_t> planes_, ring_, mirror_;
  std::vector<const uint8_t*> pointers_;

  // Turned: the upright columns (stored rows) that contribute (ascending) and, for each, its
  // shares: the intermediate columns it adds to with their weights; for each intermediate column,
  // the stored row after which it is complete and the accumulator slot holding its sums (-1: none
  // yet).
  std::vector<int32_t> sharing_, shareBegin_, shareColumn_, shareWeight_;
  size_t nextSharing_ = 0;  // the next of sharing_ to arrive, counted in arrival order
  std::vector<int32_t> completeAt_, completionOrder_, accumulatorOf_, freeAccumulators_;
  size_t completed_ = 0;  // columns finished so far, in completionOrder_
  int32_t accumulators_ = 0;
  std::vector<int32_t> sums_;
  std::vector<uint8_t> intermediate_;
};

// The nearest-pixel stretch of ResizeBitmap (PlatformStretch: each target pixel repeats the upright
// source pixel under its top-left corner) made of stored rows as they arrive: nothing is held but
// the target, whatever the picture's size.
class RowStretcher {
 public:
  // target has the copy's size; the picture is stored as storedWidth x storedHeight.
  RowStretcher(int orientation, int32_t storedWidth, int32_t storedHeight, TBitmap& target);

  // The next stored row: 3 * stored width bytes of blue, green, red.
  void AddRow(const uint8_t* storedRow);

 private:
  OrientationLayout layout_;
  int32_t storedWidth_, storedHeight_;
  TBitmap& target_;
  int32_t arrived_ = 0;
  // For each target column and row, the upright column and row it repeats.
  std::vector<int32_t> columnOf_, rowOf_;
};

}  // namespace pictrim
