#include "heif_boxes.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bytereader.h"
#include "errors.h"

namespace pictrim {

namespace {

constexpr uint32_t FourCC(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 | uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

// Big-endian numbers; the callers check that the bytes are there.
uint16_t U16(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }
uint32_t U32(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}
uint64_t U64(std::span<const uint8_t> d, size_t at) { return uint64_t{U32(d, at)} << 32 | U32(d, at + 4); }
// An item ID of 2 or 4 bytes, as the box's version says.
uint32_t Id(std::span<const uint8_t> d, size_t at, size_t size) { return size == 2 ? U16(d, at) : U32(d, at); }

struct Box {
  uint32_t type;
  std::span<const uint8_t> content;  // after the header
};

// Calls visit(box) for the boxes of one level, in order. A box whose size does not fit ends the
// level, as it ends libheif's reading; *cutShortType then names a box that runs past the end of
// the level. Nothing is kept: a file of millions of tiny boxes costs time in proportion, no memory.
template <typename Visit>
void ForEachBox(std::span<const uint8_t> level, Visit visit, uint32_t* cutShortType = nullptr) {
  size_t at = 0;
  while (level.size() - at >= 8) {
    const size_t left = level.size() - at;
    uint64_t size = U32(level, at);
    const uint32_t type = U32(level, at + 4);
    size_t header = 8;
    if (size == 1) {
      if (left < 16) return;
      size = U64(level, at + 8);
      header = 16;
    } else if (size == 0) {
      size = left;  // up to the end of the level
    }
    if (type == FourCC("uuid")) header += 16;
    if (size < header) return;
    if (size > left) {
      if (cutShortType) *cutShortType = type;
      return;
    }
    visit(Box{type, level.subspan(at + header, static_cast<size_t>(size) - header)});
    at += static_cast<size_t>(size);
  }
}

// The first box of a type in a level (libheif takes the first), or none.
std::optional<Box> FirstOf(std::span<const uint8_t> level, uint32_t type) {
  std::optional<Box> first;
  ForEachBox(level, [&](const Box& box) {
    if (!first && box.type == type) first = box;
  });
  return first;
}

// The boxes that libheif reads as lists of further boxes (1.15: meta, iinf, iprp, ipco, dinf,
// dref), and where in their content the list starts: after the version and flags, and after a
// count of entries in iinf and dref. Other boxes have no children here.
std::span<const uint8_t> ChildrenOf(const Box& box) {
  size_t start;
  switch (box.type) {
    case FourCC("iprp"):
    case FourCC("ipco"):
    case FourCC("dinf"):
      start = 0;
      break;
    case FourCC("meta"):
      start = 4;
      break;
    case FourCC("iinf"):
      start = !box.content.empty() && box.content[0] == 0 ? 6 : 8;
      break;
    case FourCC("dref"):
      start = 8;
      break;
    default:
      return {};
  }
  return start <= box.content.size() ? box.content.subspan(start) : std::span<const uint8_t>{};
}

// `depth` boxes lie around `box`.
void CheckNesting(const Box& box, int depth, const char* format) {
  if (depth > kMaxHeifBoxNesting)
    ThrowInvalidPicture(format, FormatText("the file's boxes are nested more than %d deep", kMaxHeifBoxNesting));
  ForEachBox(ChildrenOf(box), [&](const Box& child) { CheckNesting(child, depth + 1, format); });
}

void CheckItemCount(uint64_t items, const char* format) {
  if (items > kMaxHeifItems)
    ThrowInvalidPicture(format, FormatText("the file has %llu items, more than the %u that are read",
                                           static_cast<unsigned long long>(items), kMaxHeifItems));
}

// The counts that iinf and iloc declare (libheif reserves for them, and works through them, before
// anything else).
void CheckDeclaredItems(const std::optional<Box>& iinf, const std::optional<Box>& iloc, const char* format) {
  // iinf: version and flags, then a count of 2 bytes (version 0) or 4.
  if (iinf && !iinf->content.empty()) {
    const bool wide = iinf->content[0] != 0;
    if (iinf->content.size() >= (wide ? 8u : 6u))
      CheckItemCount(wide ? U32(iinf->content, 4) : U16(iinf->content, 4), format);
  }
  // iloc: version and flags, two bytes of field sizes, then a count of 2 bytes (versions 0, 1) or 4.
  if (iloc && !iloc->content.empty()) {
    const bool wide = iloc->content[0] >= 2;
    if (iloc->content.size() >= (wide ? 10u : 8u))
      CheckItemCount(wide ? U32(iloc->content, 6) : U16(iloc->content, 6), format);
  }
}

[[noreturn]] void ImageTooComposite(uint32_t item, const char* format) {
  ThrowInvalidPicture(format, FormatText("item %u is made of more than the %u images (tiles, layers or "
                                         "derivations) that are read",
                                         item, kMaxHeifImagesPerImage));
}

// The images each item is derived from ('dimg' references: a grid's tiles, an overlay's layers,
// the source of an identity derivation), in order.
std::map<uint32_t, std::vector<uint32_t>> DerivedImages(const std::optional<Box>& iref, const char* format) {
  std::map<uint32_t, std::vector<uint32_t>> derived;
  if (!iref || iref->content.size() < 4) return derived;
  const size_t idSize = iref->content[0] == 0 ? 2 : 4;
  ForEachBox(iref->content.subspan(4), [&](const Box& reference) {
    const std::span<const uint8_t> r = reference.content;
    if (reference.type != FourCC("dimg") || r.size() < idSize + 2) return;
    const uint32_t from = Id(r, 0, idSize);
    // As many as the box holds: libheif reports one that declares more.
    const size_t count = std::min<size_t>(U16(r, idSize), (r.size() - idSize - 2) / idSize);
    std::vector<uint32_t>& images = derived[from];
    if (images.size() + count > kMaxHeifImagesPerImage) ImageTooComposite(from, format);
    for (size_t i = 0; i < count; ++i) images.push_back(Id(r, idSize + 2 + i * idSize, idSize));
    // Every item with references is an item of the file.
    CheckItemCount(derived.size(), format);
  });
  return derived;
}

bool IsTransformation(uint32_t property) {
  return property == FourCC("irot") || property == FourCC("imir") || property == FourCC("clap");
}

// How many transformative properties (rotation, mirror, crop) each item has: the associations of
// ipma whose property in ipco is one.
std::map<uint32_t, uint32_t> TransformationsPerItem(const std::optional<Box>& iprp, const char* format) {
  std::map<uint32_t, uint32_t> transformations;
  if (!iprp) return transformations;
  const std::optional<Box> ipco = FirstOf(iprp->content, FourCC("ipco"));
  const std::optional<Box> ipma = FirstOf(iprp->content, FourCC("ipma"));
  if (!ipco || !ipma || ipma->content.size() < 8) return transformations;
  std::vector<bool> transformative;  // of property index i (from 1): transformative[i - 1]
  ForEachBox(ipco->content, [&](const Box& property) { transformative.push_back(IsTransformation(property.type)); });

  const std::span<const uint8_t> m = ipma->content;
  const size_t idSize = m[0] < 1 ? 2 : 4, indexSize = (m[3] & 1) ? 2 : 1;
  const uint32_t entries = U32(m, 4);
  size_t at = 8;
  for (uint32_t e = 0; e < entries && m.size() - at >= idSize + 1; ++e) {
    const uint32_t item = Id(m, at, idSize);
    const size_t associations = m[at + idSize];
    at += idSize + 1;
    if (m.size() - at < associations * indexSize) break;
    for (size_t a = 0; a < associations; ++a, at += indexSize) {
      const uint32_t index = indexSize == 2 ? U16(m, at) & 0x7FFF : m[at] & 0x7F;
      if (index >= 1 && index <= transformative.size() && transformative[index - 1]) {
        ++transformations[item];
        CheckItemCount(transformations.size(), format);
      }
    }
  }
  return transformations;
}

// For each item, what decoding its image costs: the coded images it is made of, through grids,
// overlays and derivations of derivations, and the most transformations met on one path from it
// down to a coded image.
class DerivationCheck {
 public:
  DerivationCheck(const std::map<uint32_t, std::vector<uint32_t>>& derived,
                  const std::map<uint32_t, uint32_t>& transformations, const char* format)
      : derived_(derived), transformations_(transformations), format_(format) {}

  void CheckEveryItem() {
    for (const auto& [item, images] : derived_) Check(item);
    for (const auto& [item, count] : transformations_) Check(item);
  }

 private:
  struct Cost {
    uint64_t images;
    uint64_t transformations;
  };

  // The recursion is as deep as the longest chain of derivations, at most one per item.
  Cost Check(uint32_t item) {
    if (auto known = known_.find(item); known != known_.end()) return known->second;
    if (!inProgress_.insert(item).second)
      ThrowInvalidPicture(format_, FormatText("item %u is derived from itself", item));
    Cost cost{1, 0};
    if (auto sources = derived_.find(item); sources != derived_.end() && !sources->second.empty()) {
      cost.images = 0;
      for (uint32_t source : sources->second) {
        const Cost part = Check(source);
        cost.images = std::min<uint64_t>(cost.images + part.images, kMaxHeifImagesPerImage + 1);
        cost.transformations = std::max(cost.transformations, part.transformations);
      }
    }
    if (auto own = transformations_.find(item); own != transformations_.end()) cost.transformations += own->second;
    if (cost.images > kMaxHeifImagesPerImage) ImageTooComposite(item, format_);
    if (cost.transformations > kMaxHeifTransformations)
      ThrowInvalidPicture(format_, FormatText("item %u is turned, mirrored or cropped more than %u times",
                                              item, kMaxHeifTransformations));
    inProgress_.erase(item);
    known_.emplace(item, cost);
    return cost;
  }

  const std::map<uint32_t, std::vector<uint32_t>>& derived_;
  const std::map<uint32_t, uint32_t>& transformations_;
  const char* format_;
  std::map<uint32_t, Cost> known_;
  std::set<uint32_t> inProgress_;
};

// The parts of a top-level 'meta' box that libheif reads: the first box of each type.
void CheckMeta(const Box& meta, const char* format) {
  if (meta.content.size() < 4) return;
  const std::span<const uint8_t> children = meta.content.subspan(4);
  CheckDeclaredItems(FirstOf(children, FourCC("iinf")), FirstOf(children, FourCC("iloc")), format);
  const auto derived = DerivedImages(FirstOf(children, FourCC("iref")), format);
  const auto transformations = TransformationsPerItem(FirstOf(children, FourCC("iprp")), format);
  DerivationCheck(derived, transformations, format).CheckEveryItem();
}

}  // namespace

HeifMeta CheckHeifBoxes(std::span<const uint8_t> file, const char* format) {
  uint32_t cutShortType = 0;
  bool metaPresent = false;
  ForEachBox(
      file,
      [&](const Box& box) {
        CheckNesting(box, 0, format);
        if (box.type == FourCC("meta")) {
          CheckMeta(box, format);
          metaPresent = true;
        }
      },
      &cutShortType);
  if (metaPresent) return HeifMeta::Present;
  return cutShortType == FourCC("meta") ? HeifMeta::CutShort : HeifMeta::Missing;
}

}  // namespace pictrim
