#include "resample_rows.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "resample_loops.h"

namespace pictrim {

namespace {

bool IsTurned(int orientation) { return orientation >= 5 && orientation <= 8; }

// Orientations 3, 4 (flipped) and 6, 7 (turned right, transversed) give the last upright row or
// column first; 2, 3 (mirrored) and 7, 8 (transversed, turned left) store each row or column from
// its far end.
bool ArrivesReversed(int orientation) {
  return orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
}
bool RunsReversed(int orientation) {
  return orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
}

uint64_t Bytes(uint64_t count, uint64_t size) { return count * size; }

}  // namespace

RowResampler::RowResampler(const ResamplePlan& plan, const PixelLoops& loops, int orientation,
                           TBitmap& target, uint64_t budget)
    : plan_(plan),
      loops_(loops),
      target_(target),
      turned_(IsTurned(orientation)),
      reverseArrival_(ArrivesReversed(orientation)),
      reverseAlong_(RunsReversed(orientation)),
      storedWidth_(turned_ ? plan.sourceHeight : plan.sourceWidth),
      storedHeight_(turned_ ? plan.sourceWidth : plan.sourceHeight) {
  if (turned_)
    PlanTurnedRows(budget);
  else
    PlanUprightRows(budget);
}

// Which target rows can be made after which stored row, and how many intermediate rows are alive
// at once: a dry run over the row numbers.
void RowResampler::PlanUprightRows(uint64_t budget) {
  const PackedRows& rows = plan_.rows;
  const int32_t sh = plan_.sourceHeight, th = plan_.targetHeight;
  workingBytes_ = Bytes(sh, 3 * sizeof(int32_t)) + Bytes(th, 2 * sizeof(int32_t));
  if (workingBytes_ > budget) return;
  auto arrival = [&](int32_t r) { return reverseArrival_ ? sh - 1 - r : r; };
  readyAt_.assign(static_cast<size_t>(th), 0);
  for (int32_t j = 0; j < th; ++j)
    for (int32_t k = rows.first[static_cast<size_t>(j)]; k < rows.first[static_cast<size_t>(j) + 1]; ++k)
      readyAt_[static_cast<size_t>(j)] =
          std::max(readyAt_[static_cast<size_t>(j)], arrival(rows.rows[static_cast<size_t>(k)]));
  order_.resize(static_cast<size_t>(th));
  for (int32_t j = 0; j < th; ++j) order_[static_cast<size_t>(j)] = j;
  std::stable_sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
    return readyAt_[static_cast<size_t>(a)] < readyAt_[static_cast<size_t>(b)];
  });
  lastUse_.assign(static_cast<size_t>(sh), -1);
  for (size_t position = 0; position < order_.size(); ++position) {
    auto j = static_cast<size_t>(order_[position]);
    for (int32_t k = rows.first[j]; k < rows.first[j + 1]; ++k)
      lastUse_[static_cast<size_t>(rows.rows[static_cast<size_t>(k)])] = static_cast<int32_t>(position);
  }
  // The dry run: rows come alive as they arrive and die with the last target row that reads them.
  std::vector<int32_t> dying(static_cast<size_t>(th), 0);
  for (int32_t r = 0; r < sh; ++r)
    if (lastUse_[static_cast<size_t>(r)] >= 0) ++dying[static_cast<size_t>(lastUse_[static_cast<size_t>(r)])];
  int32_t alive = 0;
  size_t made = 0;
  for (int32_t a = 0; a < sh; ++a) {
    int32_t r = reverseArrival_ ? sh - 1 - a : a;
    if (lastUse_[static_cast<size_t>(r)] >= 0) slots_ = std::max(slots_, ++alive);
    for (; made < order_.size() && readyAt_[static_cast<size_t>(order_[made])] <= a; ++made)
      alive -= dying[made];
  }
  workingBytes_ += Bytes(slots_, plan_.rowStride) + Bytes(3, plan_.PlaneSize()) +
                   (reverseAlong_ ? Bytes(plan_.sourceWidth, 3) : 0);
}

// Which stored rows add to which intermediate columns, after which stored row each column is
// complete, and how many columns collect their sums at once.
void RowResampler::PlanTurnedRows(uint64_t budget) {
  const PackedRuns& runs = plan_.columns;
  const int32_t uw = plan_.sourceWidth, tw = plan_.targetWidth;
  const auto taps = static_cast<size_t>(runs.taps);
  // Every tap of every run, then each pair of upright column and intermediate column once.
  uint64_t taps_total = 0;
  for (int32_t i = 0; i < tw; ++i) taps_total += static_cast<uint64_t>(runs.length[static_cast<size_t>(i)]);
  workingBytes_ = Bytes(taps_total, 3 * sizeof(int32_t)) + Bytes(uw + 1, sizeof(int32_t)) +
                  Bytes(runs.span, sizeof(int32_t)) + Bytes(tw, 4 * sizeof(int32_t)) +
                  Bytes(plan_.sourceHeight, plan_.rowStride);
  if (workingBytes_ > budget) return;

  // The source column that each position of the padded line reads.
  std::vector<int32_t> sourceOf(static_cast<size_t>(runs.span));
  for (int32_t q = 0; q < runs.span; ++q) sourceOf[static_cast<size_t>(q)] = static_cast<int32_t>(runs.lowest + q);
  for (size_t k = 0; k < plan_.padPlane.size(); ++k)
    sourceOf[static_cast<size_t>(plan_.padPlane[k])] = plan_.padSource[k];

  std::vector<std::tuple<int32_t, int32_t, int32_t>> shares;  // upright column, column, weight
  shares.reserve(static_cast<size_t>(taps_total));
  for (int32_t i = 0; i < tw; ++i) {
    auto ii = static_cast<size_t>(i);
    for (int32_t k = 0; k < runs.length[ii]; ++k) {
      int16_t weight = runs.weights[ii * taps + static_cast<size_t>(k)];
      if (weight != 0 || k == 0)
        shares.emplace_back(sourceOf[static_cast<size_t>(runs.start[ii] + k)], i, weight);
    }
  }
  std::sort(shares.begin(), shares.end());
  shareBegin_.assign(static_cast<size_t>(uw) + 1, 0);
  for (size_t n = 0; n < shares.size();) {
    auto [s, i, weight] = shares[n];
    int32_t sum = 0;
    for (; n < shares.size() && std::get<0>(shares[n]) == s && std::get<1>(shares[n]) == i; ++n)
      sum += std::get<2>(shares[n]);
    shareColumn_.push_back(i);
    shareWeight_.push_back(sum);
    ++shareBegin_[static_cast<size_t>(s) + 1];
  }
  for (int32_t s = 0; s < uw; ++s) shareBegin_[static_cast<size_t>(s) + 1] += shareBegin_[static_cast<size_t>(s)];

  // A column opens with its first stored row and is complete after its last.
  std::vector<int32_t> opensAt(static_cast<size_t>(tw), storedHeight_);
  completeAt_.assign(static_cast<size_t>(tw), -1);
  for (int32_t s = 0; s < uw; ++s) {
    int32_t a = reverseArrival_ ? uw - 1 - s : s;
    for (int32_t n = shareBegin_[static_cast<size_t>(s)]; n < shareBegin_[static_cast<size_t>(s) + 1]; ++n) {
      auto i = static_cast<size_t>(shareColumn_[static_cast<size_t>(n)]);
      opensAt[i] = std::min(opensAt[i], a);
      completeAt_[i] = std::max(completeAt_[i], a);
    }
  }
  completionOrder_.resize(static_cast<size_t>(tw));
  for (int32_t i = 0; i < tw; ++i) completionOrder_[static_cast<size_t>(i)] = i;
  std::stable_sort(completionOrder_.begin(), completionOrder_.end(), [&](int32_t a, int32_t b) {
    return completeAt_[static_cast<size_t>(a)] < completeAt_[static_cast<size_t>(b)];
  });
  // The most columns open at once: opening before closing at the same stored row.
  std::vector<std::pair<int32_t, int32_t>> events;
  for (int32_t i = 0; i < tw; ++i) {
    events.emplace_back(opensAt[static_cast<size_t>(i)], -1);
    events.emplace_back(completeAt_[static_cast<size_t>(i)], 1);
  }
  std::sort(events.begin(), events.end());
  int32_t open = 0;
  for (auto [a, kind] : events) {
    open -= kind;
    accumulators_ = std::max(accumulators_, open);
  }
  workingBytes_ += Bytes(accumulators_, Bytes(storedWidth_, 3 * sizeof(int32_t)));
}

void RowResampler::Start() {
  if (turned_) {
    sums_.assign(static_cast<size_t>(Bytes(accumulators_, Bytes(storedWidth_, 3))), 0);
    intermediate_.assign(static_cast<size_t>(plan_.sourceHeight) * plan_.rowStride, 0);
    accumulatorOf_.assign(static_cast<size_t>(plan_.targetWidth), -1);
    for (int32_t n = accumulators_ - 1; n >= 0; --n) freeAccumulators_.push_back(n);
    return;
  }
  planes_.assign(3 * plan_.PlaneSize(), 0);
  ring_.assign(static_cast<size_t>(slots_) * plan_.rowStride, 0);
  if (reverseAlong_) mirror_.resize(3 * static_cast<size_t>(plan_.sourceWidth));
  slotOf_.assign(static_cast<size_t>(plan_.sourceHeight), -1);
  for (int32_t n = slots_ - 1; n >= 0; --n) freeSlots_.push_back(n);
}

void RowResampler::AddRow(const uint8_t* storedRow) {
  if (turned_)
    AddTurnedRow(storedRow);
  else
    AddUprightRow(storedRow);
  ++arrived_;
}

void RowResampler::AddUprightRow(const uint8_t* storedRow) {
  const int32_t sh = plan_.sourceHeight;
  const int32_t r = reverseArrival_ ? sh - 1 - arrived_ : arrived_;
  if (lastUse_[static_cast<size_t>(r)] >= 0) {
    const uint8_t* row = storedRow;
    if (reverseAlong_) {
      const int32_t w = plan_.sourceWidth;
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(mirror_.data() + 3 * static_cast<size_t>(w - 1 - x), storedRow + 3 * static_cast<size_t>(x), 3);
      row = mirror_.data();
    }
    int32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    MakeIntermediateRow(plan_, loops_, row, planes_.data(), ring_.data() + static_cast<size_t>(slot) * plan_.rowStride);
    slotOf_[static_cast<size_t>(r)] = slot;
  }
  MakeTargetRows(arrived_);
}

// Every target row whose intermediate rows are all there, in the planned order; the rows that no
// later target row reads are given up.
void RowResampler::MakeTargetRows(int32_t arrived) {
  const PackedRows& rows = plan_.rows;
  for (; made_ < order_.size() && readyAt_[static_cast<size_t>(order_[made_])] <= arrived; ++made_) {
    auto j = static_cast<size_t>(order_[made_]);
    pointers_.clear();
    for (int32_t k = rows.first[j]; k < rows.first[j + 1]; ++k)
      pointers_.push_back(ring_.data() +
                          static_cast<size_t>(slotOf_[static_cast<size_t>(rows.rows[static_cast<size_t>(k)])]) *
                              plan_.rowStride);
    MakeTargetRow(plan_, loops_, static_cast<int32_t>(j), pointers_.data(), target_.ScanLine(static_cast<int32_t>(j)));
    for (int32_t k = rows.first[j]; k < rows.first[j + 1]; ++k) {
      auto r = static_cast<size_t>(rows.rows[static_cast<size_t>(k)]);
      if (lastUse_[r] == static_cast<int32_t>(made_) && slotOf_[r] >= 0) {
        freeSlots_.push_back(slotOf_[r]);
        slotOf_[r] = -1;
      }
    }
  }
}

void RowResampler::AddTurnedRow(const uint8_t* storedRow) {
  const int32_t uw = plan_.sourceWidth;
  const int32_t s = reverseArrival_ ? uw - 1 - arrived_ : arrived_;
  const size_t count = 3 * static_cast<size_t>(storedWidth_);
  for (int32_t n = shareBegin_[static_cast<size_t>(s)]; n < shareBegin_[static_cast<size_t>(s) + 1]; ++n) {
    auto i = static_cast<size_t>(shareColumn_[static_cast<size_t>(n)]);
    if (accumulatorOf_[i] < 0) {
      accumulatorOf_[i] = freeAccumulators_.back();
      freeAccumulators_.pop_back();
      std::fill_n(sums_.begin() + static_cast<ptrdiff_t>(accumulatorOf_[i] * count), count, 0);
    }
    int32_t* sums = sums_.data() + static_cast<size_t>(accumulatorOf_[i]) * count;
    const int32_t weight = shareWeight_[static_cast<size_t>(n)];
    loops_.accumulate(sums, storedRow, weight, count);
  }
  for (; completed_ < completionOrder_.size() &&
         completeAt_[static_cast<size_t>(completionOrder_[completed_])] <= arrived_;
       ++completed_)
    FinishColumn(completionOrder_[completed_]);
  if (arrived_ + 1 < storedHeight_) return;
  // Every intermediate row is complete: the second pass, as over a whole picture.
  const PackedRows& rows = plan_.rows;
  for (int32_t j = 0; j < plan_.targetHeight; ++j) {
    auto jj = static_cast<size_t>(j);
    pointers_.clear();
    for (int32_t k = rows.first[jj]; k < rows.first[jj + 1]; ++k)
      pointers_.push_back(intermediate_.data() + static_cast<size_t>(rows.rows[static_cast<size_t>(k)]) * plan_.rowStride);
    MakeTargetRow(plan_, loops_, j, pointers_.data(), target_.ScanLine(j));
  }
}

// The column's sums divided into its place in every intermediate row.
void RowResampler::FinishColumn(int32_t column) {
  auto i = static_cast<size_t>(column);
  const Divisor& divisor = plan_.columns.divisors[i];
  const size_t count = 3 * static_cast<size_t>(storedWidth_);
  const int32_t* sums = sums_.data() + static_cast<size_t>(accumulatorOf_[i]) * count;
  for (int32_t x = 0; x < storedWidth_; ++x) {
    int32_t y = reverseAlong_ ? storedWidth_ - 1 - x : x;
    uint8_t* out = intermediate_.data() + static_cast<size_t>(y) * plan_.rowStride + 3 * i;
    for (int c = 0; c < 3; ++c) out[c] = DivideToByte(sums[3 * static_cast<size_t>(x) + static_cast<size_t>(c)], divisor);
  }
  freeAccumulators_.push_back(accumulatorOf_[i]);
  accumulatorOf_[i] = -1;
}

}  // namespace pictrim
