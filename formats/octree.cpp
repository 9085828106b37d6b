#include "octree.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace pictrim {

std::unique_ptr<TOctreeNode> TColorQuantizer::NewNode(int depth) {
  auto node = std::make_unique<TOctreeNode>();
  if (depth == kColorBits) {
    node->Leaf = true;
    ++leafCount_;
  } else {
    node->NextReducible = reducible_[depth];
    reducible_[depth] = node.get();
  }
  return node;
}

void TColorQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue) {
  if (!root_) root_ = NewNode(0);
  TOctreeNode* node = root_.get();
  for (int depth = 0; !node->Leaf; ++depth) {
    int shift = 7 - depth;
    int index = ((red >> shift) & 1) * 4 + ((green >> shift) & 1) * 2 + ((blue >> shift) & 1);
    if (!node->Children[index]) node->Children[index] = NewNode(depth + 1);
    node = node->Children[index].get();
  }
  node->PixelCount += 1;
  node->RedSum += red;
  node->GreenSum += green;
  node->BlueSum += blue;
  while (leafCount_ > kMaxColors) ReduceOnce();
}

void TColorQuantizer::AddBitmap(const TBitmap& bitmap) {
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, p += 3) AddColor(p[2], p[1], p[0]);
  }
}

// Folds the most recently created inner node of the deepest depth that has one into a leaf. Every
// node below that depth is a leaf by then, so the children freed here are on no list.
void TColorQuantizer::ReduceOnce() {
  int depth = kColorBits - 1;
  while (depth > 0 && !reducible_[depth]) --depth;
  TOctreeNode* node = reducible_[depth];
  if (!node) return;
  reducible_[depth] = node->NextReducible;
  node->NextReducible = nullptr;
  int children = 0;
  for (auto& child : node->Children) {
    if (!child) continue;
    node->PixelCount += child->PixelCount;
    node->RedSum += child->RedSum;
    node->GreenSum += child->GreenSum;
    node->BlueSum += child->BlueSum;
    child.reset();
    ++children;
  }
  node->Leaf = true;
  leafCount_ += 1 - children;
}

namespace {

void CollectColors(const TOctreeNode& node, TPalette& colors) {
  if (node.Leaf) {
    TPaletteEntry entry;
    if (node.PixelCount > 0) {
      entry.Red = static_cast<uint8_t>(node.RedSum / node.PixelCount);
      entry.Green = static_cast<uint8_t>(node.GreenSum / node.PixelCount);
      entry.Blue = static_cast<uint8_t>(node.BlueSum / node.PixelCount);
    }
    colors.push_back(entry);
    return;
  }
  for (const auto& child : node.Children)
    if (child) CollectColors(*child, colors);
}

}  // namespace

TPalette TColorQuantizer::Colors() const {
  TPalette colors;
  if (root_) CollectColors(*root_, colors);
  return colors;
}

// Red, green, blue, as the system documents its default palette.
const TPaletteEntry kWindowsDefaultPalette[20] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0xC0, 0xDC, 0xC0}, {0xA6, 0xCA, 0xF0}, {0xFF, 0xFB, 0xF0}, {0xA0, 0xA0, 0xA4},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

uint32_t NearestPaletteIndex(const TPaletteEntry* entries, size_t count, uint8_t red, uint8_t green,
                             uint8_t blue) {
  uint32_t best = 0;
  int bestDistance = INT32_MAX;
  for (size_t i = 0; i < count && bestDistance != 0; ++i) {
    int r = entries[i].Red - red;
    int g = entries[i].Green - green;
    int b = entries[i].Blue - blue;
    int distance = r * r + g * g + b * b;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

NearestColorSearch::NearestColorSearch(TPalette palette)
    : palette_(std::move(palette)), cells_(palette_.empty() ? 0 : 32 * 32 * 32) {
  palette_.resize(std::min<size_t>(palette_.size(), 256));
}

namespace {

// Squared distances from an entry to the nearest and the farthest colour of a cell whose channels
// run from low to low + 7.
int ChannelNear(int value, int low) { return value < low ? low - value : value > low + 7 ? value - low - 7 : 0; }
int ChannelFar(int value, int low) { return std::max(std::abs(value - low), std::abs(value - low - 7)); }

}  // namespace

const std::vector<uint8_t>& NearestColorSearch::Candidates(uint32_t cell) {
  std::vector<uint8_t>& candidates = cells_[cell];
  if (!candidates.empty()) return candidates;
  const int red = static_cast<int>(cell >> 10) * 8, green = static_cast<int>((cell >> 5) & 31) * 8,
            blue = static_cast<int>(cell & 31) * 8;
  // No colour of the cell is farther than `bound` from its nearest entry; an entry can only be
  // nearest (or tie with the nearest) when the cell comes within `bound` of it.
  int bound = INT32_MAX;
  for (const TPaletteEntry& e : palette_) {
    int r = ChannelFar(e.Red, red), g = ChannelFar(e.Green, green), b = ChannelFar(e.Blue, blue);
    bound = std::min(bound, r * r + g * g + b * b);
  }
  for (size_t i = 0; i < palette_.size(); ++i) {
    const TPaletteEntry& e = palette_[i];
    int r = ChannelNear(e.Red, red), g = ChannelNear(e.Green, green), b = ChannelNear(e.Blue, blue);
    if (r * r + g * g + b * b <= bound) candidates.push_back(static_cast<uint8_t>(i));
  }
  return candidates;
}

uint32_t NearestColorSearch::Find(uint8_t red, uint8_t green, uint8_t blue) {
  if (palette_.empty()) return 0;
  const std::vector<uint8_t>& candidates = Candidates((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
  uint32_t best = candidates[0];
  int bestDistance = INT32_MAX;
  for (uint8_t i : candidates) {
    int r = palette_[i].Red - red, g = palette_[i].Green - green, b = palette_[i].Blue - blue;
    int distance = r * r + g * g + b * b;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

}  // namespace pictrim
