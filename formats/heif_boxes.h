// The HEIF reader's own look at a file's boxes before libheif reads it. Later libheif versions refuse
// files beyond their security limits (too many items, grids of too many tiles, endless chains of
// transformations, boxes nested too deep), which the libheif that a build loads may not do yet:
// such a file then takes minutes, or worse. This walk counts those things itself, in time linear
// in the file, so every build refuses the same files whatever libheif it has.
#pragma once

#include <cstdint>
#include <span>

namespace pictrim {

// The limits, as later libheif versions set them.
inline constexpr uint32_t kMaxHeifItems = 1000;           // items in the file
inline constexpr uint32_t kMaxHeifImagesPerImage = 1000;  // coded images a grid, overlay or chain is made of
inline constexpr uint32_t kMaxHeifTransformations = 32;   // rotations, mirrors and crops on one decode path
inline constexpr int kMaxHeifBoxNesting = 20;             // boxes around a box

// What the walk saw of the 'meta' box, which lists the images: libheif says "No 'meta' box" both
// when there is none and when it could not read the one there is.
enum class HeifMeta { Missing, CutShort, Present };

// Raises EInvalidGraphic "Cannot load <format> image: ..." naming the limit a file goes beyond. A
// box that is damaged (its size does not fit) ends the walk of its level: libheif reports it.
HeifMeta CheckHeifBoxes(std::span<const uint8_t> file, const char* format);

}  // namespace pictrim
