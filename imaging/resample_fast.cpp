// The fast two passes: the same weights and the same integer sums as the reference in
// resample.cpp, arranged for speed and small memory.
//
// - The first pass reads each source row as three planes padded with the reflected pixels, so
//   every target pixel is one dot product over consecutive positions (packed 16-bit weights).
// - The second pass works along target rows: each target row is the weighted sum of whole
//   intermediate rows, which is contiguous memory for the vector loops (no strided column reads).
// - A small intermediate picture (as when a photo is shrunk to a copy) is made whole: the threads
//   take turns at chunks of source rows, then at chunks of target rows.
// - A large one never exists whole: the target rows are split into bands, one per thread, and
//   each thread makes the intermediate rows its band needs as it first needs them, keeping a few
//   in a ring (the rows where two bands meet are made twice).
//
// BuildResamplePlan makes everything that the sizes and the kernel fix (the packed weights, the
// padding of the source line); RunResamplePlan chooses where the intermediate rows live and how
// many threads share the passes, and runs them.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "resample_internal.h"
#include "resample_loops.h"
#include "resample_plan.h"

namespace pictrim {

namespace {

int DefaultThreads() {
  unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(processors, 1u, 8u));
}

// Runs work(part) for every part, part 0 on the calling thread and the others on threads of their
// own; waits for all of them and then rethrows the first error. Parts whose thread cannot be
// started run on the calling thread.
void RunInParallel(int parts, const std::function<void(int)>& work) {
  if (parts <= 1) {
    work(0);
    return;
  }
  std::vector<std::exception_ptr> errors(static_cast<size_t>(parts));
  auto guarded = [&](int part) {
    try {
      work(part);
    } catch (...) {
      errors[static_cast<size_t>(part)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(parts - 1));
  int started = 1;
  for (; started < parts; ++started) {
    try {
      threads.emplace_back(guarded, started);
    } catch (const std::system_error&) {
      break;
    }
  }
  guarded(0);
  for (int part = started; part < parts; ++part) guarded(part);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

// Part `part` of `parts` equal shares of 0..count - 1: [ShareBegin(part), ShareBegin(part + 1)).
int32_t ShareBegin(int32_t count, int part, int parts) {
  return static_cast<int32_t>(int64_t{count} * part / parts);
}

// Admits weights that the loops handle exactly: 16-bit, and 255 times the magnitudes' sum below
// 2^31, so that no partial sum can overflow whatever the order of the additions.
bool FitsLoops(const WeightRun& run) {
  int64_t magnitude = 0;
  for (int32_t w : run.weights) {
    if (w < INT16_MIN || w > INT16_MAX) return false;
    magnitude += std::abs(int64_t{w});
  }
  return magnitude * 255 < (int64_t{1} << 31);
}

int32_t TotalOf(const std::vector<int32_t>& weights) {
  int32_t total = 0;
  for (int32_t w : weights) total += w;  // bounded by FitsLoops
  return total;
}

PackedRuns PackRuns(const std::vector<WeightRun>& runs) {
  PackedRuns packed;
  int64_t lowest = runs.front().first, highest = lowest;
  size_t longest = 0;
  for (const WeightRun& run : runs) {
    lowest = std::min(lowest, run.first);
    highest = std::max(highest, run.first + static_cast<int64_t>(run.weights.size()) - 1);
    longest = std::max(longest, run.weights.size());
  }
  packed.taps = static_cast<int32_t>((longest + 7) / 8 * 8);
  packed.lowest = lowest;
  packed.span = static_cast<int32_t>(highest - lowest + 1);
  auto taps = static_cast<size_t>(packed.taps);
  packed.weights.assign(runs.size() * taps, 0);
  for (size_t i = 0; i < runs.size(); ++i) {
    const WeightRun& run = runs[i];
    packed.start.push_back(static_cast<int32_t>(run.first - lowest));
    packed.length.push_back(static_cast<int32_t>(run.weights.size()));
    for (size_t k = 0; k < run.weights.size(); ++k)
      packed.weights[i * taps + k] = static_cast<int16_t>(run.weights[k]);
    packed.divisors.push_back(MakeDivisor(TotalOf(run.weights)));
  }
  bool narrow = std::all_of(packed.weights.begin(), packed.weights.end(),
                            [](int16_t w) { return w >= -64 && w <= 64; });
  if (narrow) {
    packed.narrowTaps = static_cast<int32_t>((longest + 15) / 16 * 16);
    auto narrowTaps = static_cast<size_t>(packed.narrowTaps);
    packed.narrowWeights.assign(runs.size() * narrowTaps, 0);
    for (size_t i = 0; i < runs.size(); ++i)
      for (size_t k = 0; k < runs[i].weights.size(); ++k)
        packed.narrowWeights[i * narrowTaps + k] = static_cast<int8_t>(runs[i].weights[k]);
  }
  return packed;
}

PackedRows PackRows(const std::vector<WeightRun>& runs, int32_t sourceHeight) {
  PackedRows packed;
  packed.first.push_back(0);
  for (const WeightRun& run : runs) {
    int32_t low = INT32_MAX, high = 0, count = 0, lastRow = 0;
    for (size_t k = 0; k < run.weights.size(); ++k) {
      if (run.weights[k] == 0) continue;
      int32_t row = ReflectIndex(run.first + static_cast<int64_t>(k), sourceHeight);
      packed.rows.push_back(row);
      packed.weights.push_back(static_cast<int16_t>(run.weights[k]));
      low = std::min(low, row);
      high = std::max(high, row);
      lastRow = row;
      ++count;
    }
    if (count % 2 != 0) {
      packed.rows.push_back(lastRow);
      packed.weights.push_back(0);
    }
    packed.first.push_back(static_cast<int32_t>(packed.rows.size()));
    packed.lowRow.push_back(low);
    packed.highRow.push_back(high);
    packed.divisors.push_back(MakeDivisor(TotalOf(run.weights)));
  }
  return packed;
}

// One run of a plan: the plan with the bitmaps and loops it runs over, read-only while the
// threads work.
struct PlanRun {
  const ResamplePlan& plan;
  const TBitmap& source;
  TBitmap& target;
  const PixelLoops& loops;
};

// Target rows j0..j1 - 1, with the intermediate rows they need made into a ring of slots: row r
// lives in slot r mod slots, and a slot is remade only when a row that shares it is needed. The
// ring holds the widest window of rows that one target row reads, so all rows of one window are
// present together.
void RunBand(const PlanRun& run, int32_t j0, int32_t j1) {
  const ResamplePlan& plan = run.plan;
  const PackedRows& rows = plan.rows;
  int32_t sh = plan.sourceHeight;
  int32_t window = 1;
  for (int32_t j = j0; j < j1; ++j)
    window = std::max(window, rows.highRow[static_cast<size_t>(j)] - rows.lowRow[static_cast<size_t>(j)] + 1);
  // A little room beyond the widest window keeps rows that an uneven neighbour reads again.
  int32_t slots = std::min(sh, window + 2);

  std::vector<uint8_t> planes(3 * plan.PlaneSize(), 0);
  std::vector<uint8_t> ring(static_cast<size_t>(slots) * plan.rowStride, 0);
  std::vector<int32_t> slotRow(static_cast<size_t>(slots), -1);
  std::vector<const uint8_t*> pointers;

  for (int32_t j = j0; j < j1; ++j) {
    auto jj = static_cast<size_t>(j);
    for (int32_t r = rows.lowRow[jj]; r <= rows.highRow[jj]; ++r) {
      auto slot = static_cast<size_t>(r % slots);
      if (slotRow[slot] == r) continue;
      MakeIntermediateRow(plan, run.loops, run.source.ScanLine(r), planes.data(),
                          ring.data() + slot * plan.rowStride);
      slotRow[slot] = r;
    }
    pointers.clear();
    for (int32_t k = rows.first[jj]; k < rows.first[jj + 1]; ++k) {
      auto slot = static_cast<size_t>(rows.rows[static_cast<size_t>(k)] % slots);
      pointers.push_back(ring.data() + slot * plan.rowStride);
    }
    MakeTargetRow(plan, run.loops, j, pointers.data(), run.target.ScanLine(j));
  }
}

// The whole intermediate picture at once, then the target: the threads take turns at chunks of
// rows in each pass, so no row is made twice and a thread that gets more time on the machine
// takes more chunks.
void RunWhole(const PlanRun& run, int threads) {
  const ResamplePlan& plan = run.plan;
  int32_t sh = plan.sourceHeight, th = plan.targetHeight;
  std::vector<uint8_t> intermediate(static_cast<size_t>(sh) * plan.rowStride, 0);
  constexpr int32_t kSourceChunk = 16, kTargetChunk = 4;
  std::atomic<int32_t> nextRow{0};
  RunInParallel(std::min(threads, (sh + kSourceChunk - 1) / kSourceChunk), [&](int) {
    std::vector<uint8_t> planes(3 * plan.PlaneSize(), 0);
    for (int32_t r0; (r0 = nextRow.fetch_add(kSourceChunk)) < sh;)
      for (int32_t r = r0; r < std::min(r0 + kSourceChunk, sh); ++r)
        MakeIntermediateRow(plan, run.loops, run.source.ScanLine(r), planes.data(),
                            intermediate.data() + static_cast<size_t>(r) * plan.rowStride);
  });
  const PackedRows& rows = plan.rows;
  std::atomic<int32_t> nextTarget{0};
  RunInParallel(std::min(threads, (th + kTargetChunk - 1) / kTargetChunk), [&](int) {
    std::vector<const uint8_t*> pointers;
    for (int32_t j0; (j0 = nextTarget.fetch_add(kTargetChunk)) < th;)
      for (int32_t j = j0; j < std::min(j0 + kTargetChunk, th); ++j) {
        auto jj = static_cast<size_t>(j);
        pointers.clear();
        for (int32_t k = rows.first[jj]; k < rows.first[jj + 1]; ++k)
          pointers.push_back(intermediate.data() +
                             static_cast<size_t>(rows.rows[static_cast<size_t>(k)]) * plan.rowStride);
        MakeTargetRow(plan, run.loops, j, pointers.data(), run.target.ScanLine(j));
      }
  });
}

// The portable loops.

void SplitPortable(const uint8_t* pixels, int32_t count, uint8_t* blue, uint8_t* green,
                   uint8_t* red) {
  for (int32_t i = 0; i < count; ++i, pixels += 3) {
    blue[i] = pixels[0];
    green[i] = pixels[1];
    red[i] = pixels[2];
  }
}

void HorizontalPortable(const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                        const PackedRuns& runs, int32_t targetWidth, uint8_t* out) {
  auto taps = static_cast<size_t>(runs.taps);
  for (int32_t i = 0; i < targetWidth; ++i, out += 3) {
    auto ii = static_cast<size_t>(i);
    const int16_t* w = runs.weights.data() + ii * taps;
    auto s = static_cast<size_t>(runs.start[ii]);
    int32_t sumBlue = 0, sumGreen = 0, sumRed = 0;
    for (int32_t k = 0; k < runs.length[ii]; ++k) {
      auto p = s + static_cast<size_t>(k);
      sumBlue += w[k] * blue[p];
      sumGreen += w[k] * green[p];
      sumRed += w[k] * red[p];
    }
    const Divisor& d = runs.divisors[ii];
    out[0] = DivideToByte(sumBlue, d);
    out[1] = DivideToByte(sumGreen, d);
    out[2] = DivideToByte(sumRed, d);
  }
}

void VerticalPortable(const uint8_t* const* rows, const int16_t* weights, int32_t count,
                      const Divisor& divisor, int32_t bytes, uint8_t* out) {
  for (int32_t x = 0; x < bytes; ++x) {
    int32_t sum = 0;
    for (int32_t k = 0; k < count; ++k) sum += weights[k] * rows[k][x];
    out[x] = DivideToByte(sum, divisor);
  }
}

void AccumulatePortable(int32_t* sums, const uint8_t* bytes, int32_t weight, size_t count) {
  for (size_t b = 0; b < count; ++b) sums[b] += weight * bytes[b];
}

}  // namespace

const PixelLoops kPortableLoops = {SplitPortable, HorizontalPortable, VerticalPortable, AccumulatePortable};

Divisor MakeDivisor(int32_t total) {
  Divisor d;
  d.total = total;
  if (total < 1 || total > 65535) return d;
  d.limit = 255 * total;
  auto divisor = static_cast<uint64_t>(total);
  for (uint32_t shift = 0; shift < 64; ++shift) {
    uint64_t power = uint64_t{1} << shift;
    uint64_t multiplier = (power + divisor - 1) / divisor;
    if (multiplier > UINT32_MAX) break;
    uint64_t excess = multiplier * divisor - power;
    if (static_cast<uint64_t>(d.limit) * excess < power) {
      d.multiplier = static_cast<uint32_t>(multiplier);
      d.shift = shift;
      break;
    }
  }
  return d;
}

bool ResampleHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

namespace {

// The source pixels that one target pixel of a line reads, about.
double Support(KernelFunction kernel, float radius, int32_t sourceLength, int32_t targetLength) {
  const float scale = LineScale(sourceLength, targetLength);
  return ShrinksToNearest(kernel, scale) ? 1 : 2 * radius / std::min(scale, 1.0f) + 1;
}

}  // namespace

double ResampleWork(KernelFunction kernel, float radius, int32_t sourceWidth, int32_t sourceHeight,
                    int32_t targetWidth, int32_t targetHeight) {
  return double(sourceHeight) * targetWidth * Support(kernel, radius, sourceWidth, targetWidth) +
         double(targetHeight) * targetWidth * Support(kernel, radius, sourceHeight, targetHeight);
}

double ResamplePlanBytes(KernelFunction kernel, float radius, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight) {
  // A weight as computed (4 bytes) and packed (2, and 1 in 8 bits); a row's also names its row (4).
  return double(targetWidth) * Support(kernel, radius, sourceWidth, targetWidth) * 7 +
         double(targetHeight) * Support(kernel, radius, sourceHeight, targetHeight) * 10;
}

int ResampleThreadsFor(const ResampleOptions& options, double work) {
  if (options.threads >= 1) return options.threads;
  return work < 1e6 ? 1 : DefaultThreads();
}

std::optional<ResamplePlan> BuildResamplePlan(KernelFunction kernel, float radius, int32_t sourceWidth,
                                              int32_t sourceHeight, int32_t targetWidth,
                                              int32_t targetHeight, const ResampleOptions& options) {
  int32_t sw = sourceWidth, sh = sourceHeight, tw = targetWidth, th = targetHeight;
  float horizontalScale = LineScale(sw, tw);
  float verticalScale = LineScale(sh, th);
  double work = ResampleWork(kernel, radius, sw, sh, tw, th);
  int threads = ResampleThreadsFor(options, work);

  // The weights, both lists at once: the threads take turns at chunks of target pixels, columns
  // first, so that one held up by other work on the machine leaves more to the others.
  std::vector<WeightRun> columnRuns(static_cast<size_t>(tw)), rowRuns(static_cast<size_t>(th));
  constexpr int32_t kListChunk = 16;
  int32_t columnChunks = (tw + kListChunk - 1) / kListChunk;
  int32_t chunks = columnChunks + (th + kListChunk - 1) / kListChunk;
  std::atomic<int32_t> nextChunk{0};
  RunInParallel(std::min(threads, chunks), [&](int) {
    for (int32_t c; (c = nextChunk.fetch_add(1)) < chunks;) {
      bool columns = c < columnChunks;
      int32_t length = columns ? tw : th;
      int32_t begin = (columns ? c : c - columnChunks) * kListChunk;
      int32_t end = std::min(begin + kListChunk, length);
      if (columns)
        BuildWeightRuns(horizontalScale, kernel, radius, begin, end, columnRuns.data() + begin);
      else
        BuildWeightRuns(verticalScale, kernel, radius, begin, end, rowRuns.data() + begin);
    }
  });
  bool fits = std::all_of(columnRuns.begin(), columnRuns.end(), FitsLoops) &&
              std::all_of(rowRuns.begin(), rowRuns.end(), FitsLoops);
  if (!fits) return std::nullopt;

  ResamplePlan plan;
  plan.sourceWidth = sw;
  plan.sourceHeight = sh;
  plan.targetWidth = tw;
  plan.targetHeight = th;
  plan.work = work;
  plan.columns = PackRuns(columnRuns);
  plan.rows = PackRows(rowRuns, sh);
  columnRuns = {};
  rowRuns = {};
  int64_t lowest = plan.columns.lowest, highest = lowest + plan.columns.span - 1;
  plan.interiorBegin = static_cast<int32_t>(std::clamp<int64_t>(lowest, 0, sw));
  plan.interiorEnd = static_cast<int32_t>(std::clamp<int64_t>(highest + 1, plan.interiorBegin, sw));
  for (int64_t p = lowest; p <= highest; ++p) {
    if (p >= plan.interiorBegin && p < plan.interiorEnd) continue;
    plan.padPlane.push_back(static_cast<int32_t>(p - lowest));
    plan.padSource.push_back(ReflectIndex(p, sw));
  }
  // Room for the vector loops to read whole 32-byte blocks and write one byte beyond a row.
  plan.rowStride = (static_cast<size_t>(tw) * 3 + 32 + 31) / 32 * 32;
  return plan;
}

const PixelLoops& ResampleLoops(const ResampleOptions& options) {
  return options.simd && ResampleHasAvx2() ? kAvx2Loops : kPortableLoops;
}

void MakeIntermediateRow(const ResamplePlan& plan, const PixelLoops& loops, const uint8_t* sourceRow,
                         uint8_t* planes, uint8_t* out) {
  size_t planeSize = plan.PlaneSize();
  uint8_t* blue = planes;
  uint8_t* green = planes + planeSize;
  uint8_t* red = planes + 2 * planeSize;
  if (plan.interiorBegin < plan.interiorEnd) {
    auto offset = static_cast<size_t>(plan.interiorBegin - plan.columns.lowest);
    loops.split(sourceRow + 3 * static_cast<size_t>(plan.interiorBegin), plan.interiorEnd - plan.interiorBegin,
                blue + offset, green + offset, red + offset);
  }
  for (size_t k = 0; k < plan.padPlane.size(); ++k) {
    auto p = static_cast<size_t>(plan.padPlane[k]);
    const uint8_t* pixel = sourceRow + 3 * static_cast<size_t>(plan.padSource[k]);
    blue[p] = pixel[0];
    green[p] = pixel[1];
    red[p] = pixel[2];
  }
  loops.horizontal(blue, green, red, plan.columns, plan.targetWidth, out);
}

void MakeTargetRow(const ResamplePlan& plan, const PixelLoops& loops, int32_t j,
                   const uint8_t* const* intermediate, uint8_t* out) {
  const PackedRows& rows = plan.rows;
  auto jj = static_cast<size_t>(j);
  loops.vertical(intermediate, rows.weights.data() + rows.first[jj], rows.first[jj + 1] - rows.first[jj],
                 rows.divisors[jj], plan.targetWidth * 3, out);
}

void RunResamplePlan(const ResamplePlan& plan, const TBitmap& source, TBitmap& target,
                     const ResampleOptions& options) {
  int threads = ResampleThreadsFor(options, plan.work);
  PlanRun run{plan, source, target, ResampleLoops(options)};
  // An intermediate picture that is small beside the source is made whole; a large one only row
  // by row as the bands need it.
  size_t wholeBytes = static_cast<size_t>(plan.sourceHeight) * plan.rowStride;
  bool whole = options.schedule == ResampleSchedule::Whole ||
               (options.schedule == ResampleSchedule::Automatic &&
                wholeBytes <= std::max(size_t{8} << 20, source.ByteSize() / 8));
  if (whole) {
    RunWhole(run, threads);
    return;
  }
  int32_t th = plan.targetHeight;
  int bands = std::min(threads, th);
  RunInParallel(bands, [&](int band) {
    RunBand(run, ShareBegin(th, band, bands), ShareBegin(th, band + 1, bands));
  });
}

void ResampleTwoPassFast(KernelFunction kernel, float radius, const TBitmap& source,
                         TBitmap& target, const ResampleOptions& options) {
  if (!kernel) throw Exception("No resampling kernel");
  if (source.Empty() || target.Empty()) return;  // the target keeps its white pixels
  std::optional<ResamplePlan> plan =
      BuildResamplePlan(kernel, radius, source.Width(), source.Height(), target.Width(), target.Height(), options);
  if (!plan) {
    ResampleTwoPassReference(kernel, radius, source, target);
    return;
  }
  RunResamplePlan(*plan, source, target, options);
}

}  // namespace pictrim
