#include "octree.h"

#include <algorithm>
#include <climits>
#include <numeric>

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

namespace {

// The top kCellBits of each channel pick a colour's cell (8 x 8 x 8 colours), the top kBlockBits its
// block (32 x 32 x 32).
constexpr int kCellBits = 5, kBlockBits = 3;

// A box of the colour cube: its lowest red, green and blue, and the number of colours a side.
struct ColorBox {
  int red, green, blue, side;
};

// The number of the cell or block that holds a colour: the top `bits` bits of red, green, blue.
uint32_t NumberOf(uint8_t red, uint8_t green, uint8_t blue, int bits) {
  const int drop = 8 - bits;
  return static_cast<uint32_t>(red >> drop) << (2 * bits) | static_cast<uint32_t>(green >> drop) << bits |
         static_cast<uint32_t>(blue >> drop);
}

// The colours of the cell or block with that number.
ColorBox BoxOf(uint32_t number, int bits) {
  const uint32_t mask = (1u << bits) - 1;
  const int side = 256 >> bits;
  return ColorBox{static_cast<int>(number >> (2 * bits)) * side, static_cast<int>((number >> bits) & mask) * side,
                  static_cast<int>(number & mask) * side, side};
}

// Distances from a value to the nearest and the farthest of the channel values low .. low + side - 1.
// Without branches: whether a palette's entries lie below, in or above a box is anyone's guess.
int ChannelNear(int value, int low, int side) { return std::max({low - value, value - (low + side - 1), 0}); }
int ChannelFar(int value, int low, int side) { return std::max(value - low, low + side - 1 - value); }

// Squared distances from an entry to the nearest and the farthest colour of a box.
int NearDistance(const TPaletteEntry& e, const ColorBox& box) {
  const int r = ChannelNear(e.Red, box.red, box.side), g = ChannelNear(e.Green, box.green, box.side),
            b = ChannelNear(e.Blue, box.blue, box.side);
  return r * r + g * g + b * b;
}
int FarDistance(const TPaletteEntry& e, const ColorBox& box) {
  const int r = ChannelFar(e.Red, box.red, box.side), g = ChannelFar(e.Green, box.green, box.side),
            b = ChannelFar(e.Blue, box.blue, box.side);
  return r * r + g * g + b * b;
}

// Appends to `out` the candidates of a box: those of `entries` (indices in index order) that can be
// nearest, or tie with the nearest, for some colour of the box. `entries` need only hold every
// candidate of the box, not the whole palette: the candidates of a larger box around it do, as an
// entry lies no farther from the larger box and the larger box's bound is no smaller. The entry that
// sets the bound is itself a candidate, so the bound and the candidates are the whole palette's.
void AppendCandidates(const TPalette& palette, std::span<const uint8_t> entries, const ColorBox& box,
                      std::vector<uint8_t>& out) {
  // No colour of the box is farther than `bound` from its nearest entry; an entry can only be
  // nearest (or tie with the nearest) when the box comes within `bound` of it.
  int bound = INT32_MAX;
  for (uint8_t i : entries) bound = std::min(bound, FarDistance(palette[i], box));
  for (uint8_t i : entries)
    if (NearDistance(palette[i], box) <= bound) out.push_back(i);
}

}  // namespace

NearestColorSearch::NearestColorSearch(TPalette palette) : palette_(std::move(palette)) {
  palette_.resize(std::min<size_t>(palette_.size(), 256));
  if (palette_.empty()) return;
  everyEntry_.resize(palette_.size());
  std::iota(everyEntry_.begin(), everyEntry_.end(), 0);
  blocks_.resize(size_t{1} << (3 * kBlockBits));
  cells_.resize(size_t{1} << (3 * kCellBits));
}

const std::vector<uint8_t>& NearestColorSearch::BlockCandidates(uint32_t block) {
  std::vector<uint8_t>& candidates = blocks_[block];
  if (candidates.empty()) AppendCandidates(palette_, everyEntry_, BoxOf(block, kBlockBits), candidates);
  return candidates;
}

std::span<const uint8_t> NearestColorSearch::Candidates(uint8_t red, uint8_t green, uint8_t blue) {
  const uint32_t cell = NumberOf(red, green, blue, kCellBits);
  CellCandidates& candidates = cells_[cell];
  if (candidates.count == 0) {
    const uint32_t block = NumberOf(red, green, blue, kBlockBits);
    candidates.first = static_cast<uint32_t>(pool_.size());
    AppendCandidates(palette_, BlockCandidates(block), BoxOf(cell, kCellBits), pool_);
    candidates.count = static_cast<uint16_t>(pool_.size() - candidates.first);
  }
  return {pool_.data() + candidates.first, candidates.count};
}

uint32_t NearestColorSearch::Find(uint8_t red, uint8_t green, uint8_t blue) {
  if (palette_.empty()) return 0;
  const std::span<const uint8_t> candidates = Candidates(red, green, blue);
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
