// Colour reduction for GIF copies: the octree quantiser that picks up to 236 colours from a picture,
// the Windows default palette whose 20 static colours frame them, and the nearest-entry search that
// maps each pixel to the palette exactly as GDI's GetNearestPaletteIndex does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bitmap.h"

namespace pictrim {

struct TOctreeNode {
  bool Leaf = false;
  // Pixel count and channel sums of a leaf. 64 bits keep the mean exact for any picture size.
  int64_t PixelCount = 0;
  int64_t RedSum = 0;
  int64_t GreenSum = 0;
  int64_t BlueSum = 0;
  // Child index: red bit x 4 + green bit x 2 + blue bit; empty where no pixel went.
  std::unique_ptr<TOctreeNode> Children[8];
  // The link of the reducible list of the node's depth.
  TOctreeNode* NextReducible = nullptr;
};

class TColorQuantizer {
 public:
  static constexpr int kMaxColors = 236;
  static constexpr int kColorBits = 8;

  TColorQuantizer() = default;
  TColorQuantizer(const TColorQuantizer&) = delete;
  TColorQuantizer& operator=(const TColorQuantizer&) = delete;

  // Adds one pixel, then reduces the tree while it has more than kMaxColors leaves.
  void AddColor(uint8_t red, uint8_t green, uint8_t blue);
  // Every pixel of the bitmap, rows from the top, each from the left.
  void AddBitmap(const TBitmap& bitmap);

  int LeafCount() const { return leafCount_; }
  // One colour per leaf, depth first with children in index order; each the truncated mean of its
  // pixels (black for a leaf without pixels).
  TPalette Colors() const;

 private:
  std::unique_ptr<TOctreeNode> NewNode(int depth);
  void ReduceOnce();

  std::unique_ptr<TOctreeNode> root_;
  int leafCount_ = 0;
  // One stack per depth 0..7: every inner node is pushed at its creation.
  TOctreeNode* reducible_[kColorBits] = {};
};

// The 20 static colours of the Windows default palette, in its order.
extern const TPaletteEntry kWindowsDefaultPalette[20];

// The index of the entry nearest to the colour: least squared distance over red, green and blue,
// the first such entry on a tie, 0 for an empty palette. This is GDI's GetNearestPaletteIndex.
uint32_t NearestPaletteIndex(const TPaletteEntry* entries, size_t count, uint8_t red, uint8_t green,
                             uint8_t blue);

// The same answers as NearestPaletteIndex, fast enough for millions of pixels. The colour cube is cut
// into cells of 8 x 8 x 8 colours; each cell, on its first use, keeps the few entries that can be
// nearest to any colour in it (in index order, so that ties still go to the first entry), and a
// search looks only at those. A cell picks them from the candidates of its block of 32 x 32 x 32
// colours rather than from the whole palette: a copy of a few thousand pixels uses thousands of
// cells and seldom the same colour twice, so finding the candidates is most of its work.
class NearestColorSearch {
 public:
  explicit NearestColorSearch(TPalette palette);
  uint32_t Find(uint8_t red, uint8_t green, uint8_t blue);

 private:
  // A cell's candidates: `count` indices from `first` in pool_; none until the cell is first used.
  struct CellCandidates {
    uint32_t first = 0;
    uint16_t count = 0;
  };

  std::span<const uint8_t> Candidates(uint8_t red, uint8_t green, uint8_t blue);
  const std::vector<uint8_t>& BlockCandidates(uint32_t block);

  TPalette palette_;
  std::vector<uint8_t> everyEntry_;                // 0, 1, 2, ...: the whole palette's indices
  std::vector<std::vector<uint8_t>> blocks_;       // 8 x 8 x 8 blocks; empty until first used
  std::vector<CellCandidates> cells_;              // 32 x 32 x 32 cells
  std::vector<uint8_t> pool_;                      // the cells' candidates, one after another
};

}  // namespace pictrim
