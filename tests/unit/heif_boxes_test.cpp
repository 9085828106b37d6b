// The HEIF reader's own limits, in both builds (whatever libheif each one loads): files built here
// around the coded picture of a committed HEIC photo, with many items, grids of many tiles, long
// chains of transformations or deeply nested boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heif_boxes.h"
#include "picture_fixtures.h"
#include "reader_test_support.h"

namespace pictrim {
namespace {

using fixtures::LoadAs;
using fixtures::LoadErrorOf;

std::vector<uint8_t> Box(const std::string& type, const std::vector<uint8_t>& content) {
  return Bytes().U32BE(static_cast<uint32_t>(8 + content.size())).Text(type).Append(content).data;
}
std::vector<uint8_t> FullBox(const std::string& type, uint8_t version, const std::vector<uint8_t>& content) {
  return Box(type, Bytes().U32BE(uint32_t{version} << 24).Append(content).data);
}

// The boxes of a well-formed level, by type (a test of our own files only).
std::vector<uint8_t> ChildBox(const std::vector<uint8_t>& level, size_t start, const std::string& type) {
  for (size_t at = start; at + 8 <= level.size();) {
    const size_t size = size_t{level[at]} << 24 | size_t{level[at + 1]} << 16 | size_t{level[at + 2]} << 8 | level[at + 3];
    if (std::string(level.begin() + at + 4, level.begin() + at + 8) == type)
      return {level.begin() + at, level.begin() + at + size};
    at += size;
  }
  ADD_FAILURE() << "no " << type << " box";
  return {};
}

// The coded picture of the committed HEIC photo (64 x 64 pixels, of which the file shows 64 x 43
// through a grid of one tile): its hvcC and ispe properties and its data, all of mdat.
constexpr uint32_t kTileSide = 64;
struct CodedPicture {
  std::vector<uint8_t> config, size, data;
};
CodedPicture PhotoTile() {
  const std::vector<uint8_t> file = ReadTestFile("heif/heif_photo.heic");
  const std::vector<uint8_t> meta = ChildBox(file, 0, "meta");
  const std::vector<uint8_t> ipco = ChildBox(ChildBox(meta, 12, "iprp"), 8, "ipco");
  const std::vector<uint8_t> mdat = ChildBox(file, 0, "mdat");
  return {ChildBox(ipco, 8, "hvcC"), ChildBox(ipco, 8, "ispe"), {mdat.begin() + 8, mdat.end()}};
}

// A HEIF file to order. Item i (from 1) is items[i - 1]; every item's data is one of `pieces`.
struct Item {
  std::string type;
  size_t piece = 0;
  std::vector<uint8_t> properties;     // indexes into `properties` (from 1)
  std::vector<uint16_t> derivedFrom;   // 'dimg' references: a grid's tiles, an iden's source
};
struct HeifLayout {
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<std::vector<uint8_t>> properties;
  std::vector<Item> items;
  uint16_t primary = 1;
};

std::vector<uint8_t> MetaBox(const HeifLayout& l, uint32_t dataStart) {
  std::vector<uint32_t> offsets;
  for (const auto& piece : l.pieces) {
    offsets.push_back(dataStart);
    dataStart += static_cast<uint32_t>(piece.size());
  }
  Bytes iloc, iinf, iref, ipma;
  iloc.U8s({0x44, 0x00}).U16BE(static_cast<uint32_t>(l.items.size()));
  iinf.U16BE(static_cast<uint32_t>(l.items.size()));
  ipma.U32BE(static_cast<uint32_t>(l.items.size()));
  for (uint16_t id = 1; id <= l.items.size(); ++id) {
    const Item& item = l.items[id - 1];
    iloc.U16BE(id).U16BE(0).U16BE(1).U32BE(offsets[item.piece]).U32BE(static_cast<uint32_t>(l.pieces[item.piece].size()));
    iinf.Append(FullBox("infe", 2, Bytes().U16BE(id).U16BE(0).Text(item.type).U8(0).data));
    if (!item.derivedFrom.empty()) {
      Bytes reference;
      reference.U16BE(id).U16BE(static_cast<uint32_t>(item.derivedFrom.size()));
      for (uint16_t source : item.derivedFrom) reference.U16BE(source);
      iref.Append(Box("dimg", reference.data));
    }
    ipma.U16BE(id).U8(static_cast<uint32_t>(item.properties.size()));
    for (uint8_t index : item.properties) ipma.U8(index == 1 ? 0x80 | index : index);  // hvcC is essential
  }
  Bytes ipco;
  for (const auto& property : l.properties) ipco.Append(property);
  Bytes meta;
  meta.Append(FullBox("hdlr", 0, Bytes().U32BE(0).Text("pict").Fill(13).data))
      .Append(FullBox("pitm", 0, Bytes().U16BE(l.primary).data))
      .Append(FullBox("iloc", 0, iloc.data))
      .Append(FullBox("iinf", 0, iinf.data))
      .Append(FullBox("iref", 0, iref.data))
      .Append(Box("iprp", Bytes().Append(Box("ipco", ipco.data)).Append(FullBox("ipma", 0, ipma.data)).data));
  return FullBox("meta", 0, meta.data);
}

std::vector<uint8_t> HeifFile(const HeifLayout& l) {
  const std::vector<uint8_t> ftyp = Box("ftyp", Bytes().Text("heic").U32BE(0).Text("mif1heic").data);
  const size_t metaSize = MetaBox(l, 0).size();
  Bytes mdat;
  for (const auto& piece : l.pieces) mdat.Append(piece);
  return Bytes()
      .Append(ftyp)
      .Append(MetaBox(l, static_cast<uint32_t>(ftyp.size() + metaSize + 8)))
      .Append(Box("mdat", mdat.data))
      .data;
}

// Properties 1 and 2 are the photo's hvcC and ispe; piece 0 its coded picture.
HeifLayout PhotoLayout() {
  const CodedPicture tile = PhotoTile();
  return {{tile.data}, {tile.config, tile.size}, {}, 1};
}

// `count` items, each the whole photo; the first is the primary image.
std::vector<uint8_t> ManyItems(size_t count) {
  HeifLayout l = PhotoLayout();
  l.items.assign(count, Item{"hvc1", 0, {1, 2}, {}});
  return HeifFile(l);
}

// The primary image (item 2) is a grid of `rows` x `columns` tiles, each the photo (item 1).
std::vector<uint8_t> Grid(uint8_t rows, uint16_t columns) {
  HeifLayout l = PhotoLayout();
  const uint32_t width = kTileSide * columns, height = kTileSide * rows;
  l.pieces.push_back(Bytes().U8s({0, 0, rows - 1u, columns - 1u}).U16BE(width).U16BE(height).data);
  l.properties.push_back(FullBox("ispe", 0, Bytes().U32BE(width).U32BE(height).data));
  l.items = {{"hvc1", 0, {1, 2}, {}}, {"grid", 1, {3}, std::vector<uint16_t>(rows * columns, 1)}};
  l.primary = 2;
  return HeifFile(l);
}

// The photo (item 1) under a chain of `length` identity derivations, each turned by 0 degrees
// (property 3); the last one is the primary image.
std::vector<uint8_t> TurnedChain(uint16_t length) {
  HeifLayout l = PhotoLayout();
  l.properties.push_back(Box("irot", {0}));
  l.items = {{"hvc1", 0, {1, 2}, {}}};
  for (uint16_t id = 2; id <= length + 1; ++id) l.items.push_back({"iden", 0, {2, 3}, {static_cast<uint16_t>(id - 1)}});
  l.primary = length + 1;
  return HeifFile(l);
}

// The photo with a chain of `depth` boxes among its properties, a free box innermost.
std::vector<uint8_t> NestedProperty(int depth) {
  HeifLayout l = PhotoLayout();
  std::vector<uint8_t> nested = Box("free", {});
  for (int i = 0; i < depth; ++i) nested = Box("ipco", nested);
  l.properties.push_back(nested);
  l.items = {{"hvc1", 0, {1, 2}, {}}};
  return HeifFile(l);
}

TEST(HeifBoxes, FilesWithinTheLimitsAreRead) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int width, height;
  } cases[] = {
      {"1000 items", ManyItems(kMaxHeifItems), 64, 64},
      {"a grid of 1000 tiles", Grid(8, 125), 64 * 125, 64 * 8},
      {"32 identity derivations, each turned", TurnedChain(kMaxHeifTransformations), 64, 64},
      // meta, iprp, ipco, 17 nested boxes: the innermost has 20 boxes around it.
      {"boxes nested 20 deep", NestedProperty(kMaxHeifBoxNesting - 3), 64, 64},
  };
  for (const Case& c : cases) {
    const TBitmap picture = LoadAs(c.file, "crafted.heic");
    EXPECT_EQ(picture.Width(), c.width) << c.what;
    EXPECT_EQ(picture.Height(), c.height) << c.what;
  }
}

TEST(HeifBoxes, FilesBeyondTheLimitsAreRefusedBeforeDecoding) {
  const std::string refused = "EInvalidGraphic: Cannot load HEIF image: ";
  struct Case {
    std::vector<uint8_t> file;
    std::string error;
  } cases[] = {
      {ManyItems(kMaxHeifItems + 1), "the file has 1001 items, more than the 1000 that are read"},
      {ManyItems(19990), "the file has 19990 items, more than the 1000 that are read"},
      {Grid(7, 143), "item 2 is made of more than the 1000 images (tiles, layers or derivations) that are read"},
      {Grid(141, 141), "item 2 is made of more than the 1000 images (tiles, layers or derivations) that are read"},
      {TurnedChain(kMaxHeifTransformations + 1), "item 34 is turned, mirrored or cropped more than 32 times"},
      {NestedProperty(kMaxHeifBoxNesting - 2), "the file's boxes are nested more than 20 deep"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadErrorOf(c.file, "crafted.heic"), refused + c.error);
}

TEST(HeifBoxes, DerivationsInALoopAreRefused) {
  HeifLayout l = PhotoLayout();
  l.items = {{"hvc1", 0, {1, 2}, {}}, {"iden", 0, {2}, {3}}, {"iden", 0, {2}, {2}}};
  l.primary = 2;
  EXPECT_EQ(LoadErrorOf(HeifFile(l), "loop.heic"), "EInvalidGraphic: Cannot load HEIF image: item 2 is derived from itself");
}

// libheif says "No 'meta' box" whenever it could not read that box; the message says why.
TEST(HeifBoxes, AMetaBoxThatCannotBeReadSaysWhy) {
  HeifLayout overfull = PhotoLayout();  // more children in one box than libheif reads
  overfull.properties.resize(20002 + 2, Box("free", {}));
  overfull.items = {{"hvc1", 0, {1, 2}, {}}};
  HeifLayout single = PhotoLayout();
  single.items = {{"hvc1", 0, {1, 2}, {}}};
  const std::vector<uint8_t> photo = HeifFile(single);
  std::vector<uint8_t> cut = photo;
  cut.resize(24 + 40);  // the file type box, and the start of the meta box
  const std::vector<uint8_t> ftypOnly(photo.begin(), photo.begin() + 24);
  struct Case {
    std::vector<uint8_t> file;
    std::string error;
  } cases[] = {
      {HeifFile(overfull),
       "its 'meta' box, which lists the images, could not be read: it is damaged or goes beyond a limit of the HEIF "
       "library"},
      {cut, "the file is truncated: its 'meta' box, which lists the images, ends beyond the end of the file"},
      {ftypOnly, "the file has no 'meta' box, which lists its images"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LoadErrorOf(c.file, "photo.heic"), "EInvalidGraphic: Cannot load HEIF image: " + c.error);
}

}  // namespace
}  // namespace pictrim
