/*
 * Resamples a picture whose rows arrive one at a time in stored order, possibly turned, mirrored
 * or last row first, writing the target bitmap as soon as rows can be made. RowResampler runs a
 * ResamplePlan. When storage is upright, each stored row becomes one intermediate row in a ring of
 * slots, and each target row is made once all the rows it reads have arrived. When storage is
 * turned, each stored row is an upright column whose weighted bytes add into per-column
 * accumulators, and the second pass runs after the last stored row. The constructor sizes the ring
 * or accumulators with a dry run; Start allocates them and must come before the first AddRow,
 * called once per stored row in order. RowStretcher instead repeats whole pixels, without weights.
 */
#include "resample_rows.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "resample_loops.h"

namespace pictrim {

namespace {

// The working-byte estimates below multiply sizes widened to 64 bits.
uint64_t Bytes(uint64_t count, uint64_t size) { return count * size; }

}  // namespace

// A turned picture stores each upright column as a row, so the stored width is the upright height
// and the other way round.
RowResampler::RowResampler(const ResamplePlan& plan, const PixelLoops& loops, int orientation)
    : plan_(plan),
      loops_(loops),
      layout_(LayoutOf(orientation)),
      storedWidth_(layout_.turned ? plan.sourceHeight : plan.sourceWidth),
      storedHeight_(layout_.turned ? plan.sourceWidth : plan.sourceHeight) {
  if (layout_.turned)
    PlanTurnedRows();
  else
    PlanUprightRows();
}

// Which target rows can be made after which stored row, and how many intermediate rows are alive
// at once: a dry run over the row numbers that the plan reads.
void RowResampler::PlanUprightRows() {
  const PackedRows& rows = plan_.rows;
  const int32_t sh = plan_.sourceHeight, th = plan_.targetHeight;
  const bool reverse = layout_.lastFirst;
  auto arrival = [&](int32_t r) { return reverse ? sh - 1 - r : r; };
  // The distinct source rows that the second pass reads, ascending; rows no target row reads never
  // take a slot.
  used_ = rows.rows;
  std::sort(used_.begin(), used_.end());
  used_.erase(std::unique(used_.begin(), used_.end()), used_.end());
  // For each (row, weight) pair, the index of its row in used_.
  useOfPair_.resize(rows.rows.size());
  for (size_t k = 0; k < rows.rows.size(); ++k)
    useOfPair_[k] = static_cast<int32_t>(std::lower_bound(used_.begin(), used_.end(), rows.rows[k]) - used_.begin());
  // readyAt_[j] is the arrival index of the last-arriving row j reads: with 10 rows coming last
  // first, a target row reading rows 4 and 5 waits for arrivals 5 and 4, so it is ready at 5.
  readyAt_.assign(static_cast<size_t>(th), 0);
  for (int32_t j = 0; j < th; ++j)
    for (int32_t k = rows.first[static_cast<size_t>(j)]; k < rows.first[static_cast<size_t>(j) + 1]; ++k)
      readyAt_[static_cast<size_t>(j)] =
          std::max(readyAt_[static_cast<size_t>(j)], arrival(rows.rows[static_cast<size_t>(k)]));
  order_.resize(static_cast<size_t>(th));
  for (int32_t j = 0; j < th; ++j) order_[static_cast<size_t>(j)] = j;
  // Target rows in the order they become ready; the stable sort keeps ties in ascending j, the
  // order MakeTargetRows makes them.
  std::stable_sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
    return readyAt_[static_cast<size_t>(a)] < readyAt_[static_cast<size_t>(b)];
  });
  // For each used row, the position in order_ of the last target row reading it; every used row
  // comes from some pair, so no -1 stays.
  lastUse_.assign(used_.size(), -1);
  for (size_t position = 0; position < order_.size(); ++position) {
    auto j = static_cast<size_t>(order_[position]);
    for (int32_t k = rows.first[j]; k < rows.first[j + 1]; ++k)
      lastUse_[static_cast<size_t>(useOfPair_[static_cast<size_t>(k)])] = static_cast<int32_t>(position);
  }
  // The dry run: rows come alive as they arrive and die with the last target row that reads them.
  // Every target row becomes ready with the arrival of one of the rows it reads.
  std::vector<int32_t> dying(static_cast<size_t>(th), 0);
  // dying[p] counts the rows whose slots free once the p-th target row of order_ is made.
  for (int32_t position : lastUse_) ++dying[static_cast<size_t>(position)];
  int32_t alive = 0;
  size_t made = 0;
  // A row's slot is counted before the target rows ready at its arrival are made, matching
  // AddUprightRow, which fills a slot before MakeTargetRows frees any.
  for (size_t n = 0; n < used_.size(); ++n) {
    const int32_t a = arrival(used_[reverse ? used_.size() - 1 - n : n]);
    slots_ = std::max(slots_, ++alive);
    for (; made < order_.size() && readyAt_[static_cast<size_t>(order_[made])] <= a; ++made)
      alive -= dying[made];
  }
  // Roughly the bytes held while running: the tables per used row, per target row and per pair,
  // the ring, the planes scratch and the mirror buffer.
  workingBytes_ = Bytes(used_.size(), 3 * sizeof(int32_t)) + Bytes(th, 3 * sizeof(int32_t)) +
                  Bytes(rows.rows.size(), sizeof(int32_t)) + Bytes(slots_, plan_.rowStride) +
                  Bytes(3, plan_.PlaneSize()) + (layout_.mirrored ? Bytes(plan_.sourceWidth, 3) : 0);
}

// Which stored rows add to which intermediate columns, after which stored row each column is
// complete, and how many columns collect their sums at once.
void RowResampler::PlanTurnedRows() {
  const PackedRuns& runs = plan_.columns;
  const int32_t uw = plan_.sourceWidth, tw = plan_.targetWidth;
  const auto taps = static_cast<size_t>(runs.taps);
  const bool reverse = layout_.lastFirst;
  // The source column that a position of the padded line reads: itself inside the line, else its
  // reflection (as the plan pads the line).
  auto sourceOf = [&](int64_t q) {
    const int64_t p = runs.lowest + q;
    return p >= 0 && p < uw ? static_cast<int32_t>(p) : ReflectIndex(p, uw);
  };
  std::vector<std::tuple<int32_t, int32_t, int32_t>> shares;  // upright column, column, weight
  for (int32_t i = 0; i < tw; ++i) {
    auto ii = static_cast<size_t>(i);
    for (int32_t k = 0; k < runs.length[ii]; ++k) {
      int16_t weight = runs.weights[ii * taps + static_cast<size_t>(k)];
      // Zero weights are dropped, but the first of each run stays, so every target column has at
      // least one share and therefore an opening and a completing row.
      if (weight != 0 || k == 0) shares.emplace_back(sourceOf(runs.start[ii] + k), i, weight);
    }
  }
  // Sorting brings together the shares of one run that the padding reflects onto the same source
  // column, and puts source columns in ascending order.
  std::sort(shares.begin(), shares.end());
  // Each pair of upright column and intermediate column once, its weights added up.
  for (size_t n = 0; n < shares.size();) {
    auto [s, i, weight] = shares[n];
    int32_t sum = 0;
    for (; n < shares.size() && std::get<0>(shares[n]) == s && std::get<1>(shares[n]) == i; ++n)
      sum += std::get<2>(shares[n]);
    // sharing_ holds each source column once with shareBegin_ at its first share; the push after
    // the loop closes the last range.
    if (sharing_.empty() || sharing_.back() != s) {
      sharing_.push_back(s);
      shareBegin_.push_back(static_cast<int32_t>(shareColumn_.size()));
    }
    shareColumn_.push_back(i);
    shareWeight_.push_back(sum);
  }
  shareBegin_.push_back(static_cast<int32_t>(shareColumn_.size()));
  const uint64_t tuples = shares.size();
  shares = {};

  // A column opens with its first stored row and is complete after its last.
  std::vector<int32_t> opensAt(static_cast<size_t>(tw), storedHeight_);
  completeAt_.assign(static_cast<size_t>(tw), -1);
  for (size_t n = 0; n < sharing_.size(); ++n) {
    // The arrival index of source column sharing_[n].
    const int32_t a = reverse ? uw - 1 - sharing_[n] : sharing_[n];
    for (int32_t m = shareBegin_[n]; m < shareBegin_[n + 1]; ++m) {
      auto i = static_cast<size_t>(shareColumn_[static_cast<size_t>(m)]);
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
  // Roughly the bytes held at the peak: the shares as sorted and as packed, the column tables, the
  // whole intermediate picture and the accumulators.
  workingBytes_ = Bytes(tuples, 3 * sizeof(int32_t)) + Bytes(shareColumn_.size(), 2 * sizeof(int32_t)) +
                  Bytes(sharing_.size() + 1, 2 * sizeof(int32_t)) + Bytes(tw, 4 * sizeof(int32_t)) +
                  Bytes(plan_.sourceHeight, plan_.rowStride) +
                  Bytes(accumulators_, Bytes(storedWidth_, 3 * sizeof(int32_t)));
}

// Only the pointer is kept; target must stay alive until the last row is added.
void RowResampler::Start(TBitmap& target) {
  target_ = &target;
  if (layout_.turned) {
    // One accumulator holds an int32 sum for each channel of each stored pixel.
    sums_.assign(static_cast<size_t>(Bytes(accumulators_, Bytes(storedWidth_, 3))), 0);
    intermediate_.assign(static_cast<size_t>(plan_.sourceHeight) * plan_.rowStride, 0);
    accumulatorOf_.assign(static_cast<size_t>(plan_.targetWidth), -1);
    // Free lists are filled from the top, so back() hands out 0 first.
    for (int32_t n = accumulators_ - 1; n >= 0; --n) freeAccumulators_.push_back(n);
    return;
  }
  // Zeroed, as MakeIntermediateRow requires of its scratch on first use.
  planes_.assign(3 * plan_.PlaneSize(), 0);
  ring_.assign(static_cast<size_t>(slots_) * plan_.rowStride, 0);
  if (layout_.mirrored) mirror_.resize(3 * static_cast<size_t>(plan_.sourceWidth));
  slotOf_.assign(used_.size(), -1);
  for (int32_t n = slots_ - 1; n >= 0; --n) freeSlots_.push_back(n);
}

void RowResampler::AddRow(const uint8_t* storedRow) {
  if (layout_.turned)
    AddTurnedRow(storedRow);
  else
    AddUprightRow(storedRow);
  // During the call arrived_ is this row's arrival index, which the schedules compare against.
  ++arrived_;
}

void RowResampler::AddUprightRow(const uint8_t* storedRow) {
  const int32_t sh = plan_.sourceHeight;
  // r is the source row arriving; u is the used_ index expected next, counted from the end when
  // rows come last first.
  const int32_t r = layout_.lastFirst ? sh - 1 - arrived_ : arrived_;
  const size_t u = layout_.lastFirst ? used_.size() - 1 - nextUsed_ : nextUsed_;
  if (nextUsed_ < used_.size() && used_[u] == r) {
    ++nextUsed_;
    const uint8_t* row = storedRow;
    // The stored row reversed pixel by pixel, so the plan sees upright order.
    if (layout_.mirrored) {
      const int32_t w = plan_.sourceWidth;
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(mirror_.data() + 3 * static_cast<size_t>(w - 1 - x), storedRow + 3 * static_cast<size_t>(x), 3);
      row = mirror_.data();
    }
    // The dry run over this same arrival order guarantees a free slot here.
    int32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    MakeIntermediateRow(plan_, loops_, row, planes_.data(), ring_.data() + static_cast<size_t>(slot) * plan_.rowStride);
    slotOf_[u] = slot;
  }
  // Called for unused rows too, as a target row can become ready at any arrival.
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
                          static_cast<size_t>(slotOf_[static_cast<size_t>(useOfPair_[static_cast<size_t>(k)])]) *
                              plan_.rowStride);
    MakeTargetRow(plan_, loops_, static_cast<int32_t>(j), pointers_.data(), target_->ScanLine(static_cast<int32_t>(j)));
    for (int32_t k = rows.first[j]; k < rows.first[j + 1]; ++k) {
      auto u = static_cast<size_t>(useOfPair_[static_cast<size_t>(k)]);
      // The slotOf_ check keeps a row listed twice in one target row's pairs from being freed
      // twice.
      if (lastUse_[u] == static_cast<int32_t>(made_) && slotOf_[u] >= 0) {
        freeSlots_.push_back(slotOf_[u]);
        slotOf_[u] = -1;
      }
    }
  }
}

void RowResampler::AddTurnedRow(const uint8_t* storedRow) {
  const int32_t uw = plan_.sourceWidth;
  // s is the upright column this stored row holds; n the sharing_ index expected next.
  const int32_t s = layout_.lastFirst ? uw - 1 - arrived_ : arrived_;
  const size_t n = layout_.lastFirst ? sharing_.size() - 1 - nextSharing_ : nextSharing_;
  if (nextSharing_ < sharing_.size() && sharing_[n] == s) {
    ++nextSharing_;
    const size_t count = 3 * static_cast<size_t>(storedWidth_);
    for (int32_t m = shareBegin_[n]; m < shareBegin_[n + 1]; ++m) {
      auto i = static_cast<size_t>(shareColumn_[static_cast<size_t>(m)]);
      // A column takes and zeroes an accumulator with its first share.
      if (accumulatorOf_[i] < 0) {
        accumulatorOf_[i] = freeAccumulators_.back();
        freeAccumulators_.pop_back();
        std::fill_n(sums_.begin() + static_cast<ptrdiff_t>(accumulatorOf_[i] * count), count, 0);
      }
      int32_t* sums = sums_.data() + static_cast<size_t>(accumulatorOf_[i]) * count;
      loops_.accumulate(sums, storedRow, shareWeight_[static_cast<size_t>(m)], count);
    }
  }
  // Columns complete at this arrival are finished only after its shares are added.
  for (; completed_ < completionOrder_.size() &&
         completeAt_[static_cast<size_t>(completionOrder_[completed_])] <= arrived_;
       ++completed_)
    FinishColumn(completionOrder_[completed_]);
  // Intermediate rows may finish in any column order, so the second pass waits for the last stored
  // row.
  if (arrived_ + 1 < storedHeight_) return;
  // Every intermediate row is complete: the second pass, as over a whole picture.
  const PackedRows& rows = plan_.rows;
  for (int32_t j = 0; j < plan_.targetHeight; ++j) {
    auto jj = static_cast<size_t>(j);
    pointers_.clear();
    for (int32_t k = rows.first[jj]; k < rows.first[jj + 1]; ++k)
      pointers_.push_back(intermediate_.data() + static_cast<size_t>(rows.rows[static_cast<size_t>(k)]) * plan_.rowStride);
    MakeTargetRow(plan_, loops_, j, pointers_.data(), target_->ScanLine(j));
  }
}

// The column's sums divided into its place in every intermediate row.
void RowResampler::FinishColumn(int32_t column) {
  auto i = static_cast<size_t>(column);
  const Divisor& divisor = plan_.columns.divisors[i];
  const size_t count = 3 * static_cast<size_t>(storedWidth_);
  const int32_t* sums = sums_.data() + static_cast<size_t>(accumulatorOf_[i]) * count;
  // Stored position x is upright row x, or storedWidth_ - 1 - x when mirrored; column i's three
  // bytes sit at 3 * i of that intermediate row.
  for (int32_t x = 0; x < storedWidth_; ++x) {
    int32_t y = layout_.mirrored ? storedWidth_ - 1 - x : x;
    uint8_t* out = intermediate_.data() + static_cast<size_t>(y) * plan_.rowStride + 3 * i;
    for (int c = 0; c < 3; ++c) out[c] = DivideToByte(sums[3 * static_cast<size_t>(x) + static_cast<size_t>(c)], divisor);
  }
  // The accumulator returns to the free list for a column that opens later.
  freeAccumulators_.push_back(accumulatorOf_[i]);
  accumulatorOf_[i] = -1;
}

RowStretcher::RowStretcher(int orientation, int32_t storedWidth, int32_t storedHeight, TBitmap& target)
    : layout_(LayoutOf(orientation)), storedWidth_(storedWidth), storedHeight_(storedHeight), target_(target) {
  const int64_t uw = OrientedWidth(orientation, storedWidth, storedHeight);
  const int64_t uh = OrientedHeight(orientation, storedWidth, storedHeight);
  const int64_t tw = target.Width(), th = target.Height();
  // Target column x repeats upright column x * uw / tw, rounded down: uw = 3, tw = 5 gives 0, 0,
  // 1, 1, 2, always ascending, which AddRow's binary searches need.
  for (int64_t x = 0; x < tw; ++x) columnOf_.push_back(static_cast<int32_t>(x * uw / tw));
  for (int64_t y = 0; y < th; ++y) rowOf_.push_back(static_cast<int32_t>(y * uh / th));
}

void RowStretcher::AddRow(const uint8_t* storedRow) {
  // The first target row (or column) that repeats the upright row (or column) that arrives, and
  // the one after the last: the repeated indices ascend.
  const int32_t across = layout_.lastFirst ? storedHeight_ - 1 - arrived_ : arrived_;
  ++arrived_;
  const std::vector<int32_t>& repeats = layout_.turned ? columnOf_ : rowOf_;
  const auto first = std::lower_bound(repeats.begin(), repeats.end(), across);
  const auto end = std::upper_bound(first, repeats.end(), across);
  // When shrinking, some stored rows are repeated by none: uh = 5, th = 2 gives rowOf_ 0, 2, so
  // rows 1, 3 and 4 are skipped.
  if (first == end) return;
  auto pixel = [&](int32_t along) {
    return storedRow + 3 * static_cast<size_t>(layout_.mirrored ? storedWidth_ - 1 - along : along);
  };
  // The first repeating target row is built pixel by pixel, then copied whole to the rest of its
  // range.
  if (!layout_.turned) {
    const auto y0 = static_cast<int32_t>(first - repeats.begin());
    uint8_t* out = target_.ScanLine(y0);
    for (size_t x = 0; x < columnOf_.size(); ++x) std::memcpy(out + 3 * x, pixel(columnOf_[x]), 3);
    for (auto y = y0 + 1; y < static_cast<int32_t>(end - repeats.begin()); ++y)
      std::memcpy(target_.ScanLine(y), out, target_.Stride());
    return;
  }
  // A turned stored row fills the same range of target columns in every target row.
  for (size_t y = 0; y < rowOf_.size(); ++y) {
    const uint8_t* from = pixel(rowOf_[y]);
    uint8_t* out = target_.ScanLine(static_cast<int32_t>(y));
    for (auto x = first; x != end; ++x) std::memcpy(out + 3 * static_cast<size_t>(x - repeats.begin()), from, 3);
  }
}

}  // namespace pictrim
