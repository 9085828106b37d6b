// The octree quantiser: exact colours while they fit, the reduction rule, the colour order, and the
// nearest-entry search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "octree.h"

namespace pictrim {
namespace {

// The colour's path through the tree: red, green and blue bits interleaved from the top bit down.
uint32_t TreeOrder(const TPaletteEntry& e) {
  uint32_t key = 0;
  for (int bit = 7; bit >= 0; --bit)
    key = (key << 3) | (((e.Red >> bit) & 1) << 2) | (((e.Green >> bit) & 1) << 1) | ((e.Blue >> bit) & 1);
  return key;
}

// Distinct colours whose top three bits differ, so that each has a node of its own from depth 3.
TPaletteEntry Spread(int i) {
  return TPaletteEntry{static_cast<uint8_t>((i % 8) * 32), static_cast<uint8_t>((i / 8 % 8) * 32),
                       static_cast<uint8_t>((i / 64) * 32 + 8)};
}

TEST(ColorQuantizer, UpTo236ColoursKeptExactlyInTreeOrder) {
  TColorQuantizer quantizer;
  TPalette added;
  for (int i = 0; i < 236; ++i) {
    TPaletteEntry e{static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 11)};
    added.push_back(e);
    for (int repeat = 0; repeat <= i % 3; ++repeat) quantizer.AddColor(e.Red, e.Green, e.Blue);
  }
  EXPECT_EQ(quantizer.LeafCount(), 236);
  std::sort(added.begin(), added.end(), [](auto& a, auto& b) { return TreeOrder(a) < TreeOrder(b); });
  EXPECT_EQ(quantizer.Colors(), added);
}

TEST(ColorQuantizer, The237thLeafFoldsTheNewestDeepestNodeWithTruncatedMeans) {
  // A pair sharing everything but the lowest blue bit is created first, a second such pair next,
  // then single colours up to 237 leaves. The single colours' depth-7 nodes are newer but fold
  // without losing a leaf, so the reduction goes on to the newer pair, not the older one.
  TColorQuantizer quantizer;
  const TPaletteEntry a = Spread(0), b = Spread(1);
  quantizer.AddColor(a.Red, a.Green, a.Blue);
  quantizer.AddColor(a.Red, a.Green, a.Blue + 1);
  quantizer.AddColor(b.Red, b.Green, b.Blue);       // one pixel of b ...
  quantizer.AddColor(b.Red, b.Green, b.Blue + 1);   // ... and two of b + 1
  quantizer.AddColor(b.Red, b.Green, b.Blue + 1);
  for (int i = 2; i < 235; ++i) quantizer.AddColor(Spread(i).Red, Spread(i).Green, Spread(i).Blue);
  EXPECT_EQ(quantizer.LeafCount(), 236);

  TPalette colors = quantizer.Colors();
  ASSERT_EQ(colors.size(), 236u);
  auto has = [&colors](TPaletteEntry e) { return std::find(colors.begin(), colors.end(), e) != colors.end(); };
  EXPECT_TRUE(has(a));
  EXPECT_TRUE(has({a.Red, a.Green, static_cast<uint8_t>(a.Blue + 1)}));
  // (b + 2 (b + 1)) / 3 truncates to b, where rounding would give b + 1.
  EXPECT_TRUE(has(b));
  EXPECT_FALSE(has({b.Red, b.Green, static_cast<uint8_t>(b.Blue + 1)}));
  for (int i = 2; i < 235; ++i) EXPECT_TRUE(has(Spread(i))) << i;
}

TEST(ColorQuantizer, EveryColourOfTheCubeStaysWithin236Leaves) {
  TColorQuantizer quantizer;
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 7) {
        quantizer.AddColor(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
        ASSERT_LE(quantizer.LeafCount(), 236);
      }
  EXPECT_EQ(quantizer.Colors().size(), static_cast<size_t>(quantizer.LeafCount()));
  EXPECT_TRUE(TColorQuantizer().Colors().empty());
}

TEST(NearestPaletteIndex, LeastSquaredDistanceFirstOnTies) {
  const TPalette palette = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 0, 0}, {200, 200, 200}};
  struct Case {
    uint8_t r, g, b;
    uint32_t index;
  } cases[] = {
      {0, 0, 0, 0},        {10, 0, 0, 1},      // exact; the first of two equal entries
      {5, 0, 0, 0},        {5, 5, 0, 0},       // ties: the first entry wins
      {9, 1, 0, 1},        {0, 6, 0, 2},      {255, 255, 255, 4},
      {110, 110, 110, 4},  {99, 99, 99, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NearestPaletteIndex(palette.data(), palette.size(), c.r, c.g, c.b), c.index)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  EXPECT_EQ(NearestPaletteIndex(nullptr, 0, 1, 2, 3), 0u);
}

TEST(NearestColorSearch, AnswersAsTheFullSearchDoes) {
  std::mt19937 random(11);
  auto byte = [&random] { return static_cast<uint8_t>(random() & 0xFF); };
  std::vector<TPalette> palettes;
  for (size_t size : {1, 2, 20, 256}) {
    TPalette palette;
    for (size_t i = 0; i < size; ++i) palette.push_back({byte(), byte(), byte()});
    palettes.push_back(palette);
  }
  // Coarse steps, repeats and entries on cell borders: ties everywhere.
  TPalette coarse;
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 64)
      for (int b = 7; b < 256; b += 120)
        coarse.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
  coarse.insert(coarse.end(), coarse.begin(), coarse.begin() + 10);
  palettes.push_back(coarse);

  for (const TPalette& palette : palettes) {
    NearestColorSearch search(palette);
    for (int i = 0; i < 100000; ++i) {
      uint8_t r = byte(), g = byte(), b = byte();
      if (i % 4 == 0) r = g = b;  // greys sit between many equally near entries
      ASSERT_EQ(search.Find(r, g, b), NearestPaletteIndex(palette.data(), palette.size(), r, g, b))
          << int(r) << "," << int(g) << "," << int(b) << " in a palette of " << palette.size();
    }
  }
  EXPECT_EQ(NearestColorSearch(TPalette()).Find(1, 2, 3), 0u);
  // The first entry reaches the cell of 8 .. 15 only at its corner 8, 8, 8, just as far as that
  // corner lies from the second entry, in the cell's middle: the tie still goes to the first.
  EXPECT_EQ(NearestColorSearch(TPalette{{4, 4, 4}, {12, 12, 12}}).Find(8, 8, 8), 0u);
}

}  // namespace
}  // namespace pictrim
