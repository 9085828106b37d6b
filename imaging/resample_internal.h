// The resampler's inner pieces: contributor lists and channel lines. Shared by resample.cpp and
// its tests; callers outside imaging/ use resample.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample.h"

namespace pictrim {

// One source pixel's share in one target pixel.
struct TContributor {
  int32_t weight;
  int32_t pixel;  // index along the source line, already reflected into it
  friend bool operator==(const TContributor&, const TContributor&) = default;
};

// The shares of one target pixel, in increasing order of the unreflected source position.
using TContributors = std::vector<TContributor>;

struct TContributorEntry {
  int32_t count = 0;  // entries of contributors in use
  TContributors contributors;
};

// One entry per target column (first pass) or target row (second pass).
using TContributorList = std::vector<TContributorEntry>;

// One source line, one value per pixel and channel.
struct ChannelLine {
  std::vector<int32_t> red, green, blue;
};

// The scale of one pass: target / source for one-pixel lines, else (target - 1) / (source - 1), so
// that the first and last pixels of both lines meet. Both lengths are at least 1.
float LineScale(int32_t sourceLength, int32_t targetLength);

// The contributors of every target pixel of a line of targetLength pixels, read from a source line
// of sourceLength pixels.
TContributorList BuildContributorList(int32_t sourceLength, int32_t targetLength, float scale,
                                      KernelFunction kernel, float radius);

// Source position j mapped into 0..length - 1 (see resample.cpp for the rule).
int32_t ReflectIndex(int64_t j, int32_t length);

// Copies count pixels (blue, green, red bytes), taken every step bytes from first, into the line.
void LoadChannelLine(ChannelLine& line, int32_t count, ptrdiff_t step, const uint8_t* first);

// One target pixel (blue, green, red bytes) from the entry's contributors over the line.
void ApplyContributors(const ChannelLine& line, const TContributorEntry& entry, uint8_t* pixel);

}  // namespace pictrim
