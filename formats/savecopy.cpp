#include "savecopy.h"

#include <algorithm>
#include <array>
#include <utility>

#include "fileio.h"
#include "paths.h"

namespace pictrim {

namespace {

// The extensions whose copies keep their format, compared exactly after lower-casing A to Z, with
// the format whose writer makes the copy. Every other extension gives a JPEG copy named .jpg.
const PictureFormat* CopyFormatFor(const std::string& targetPath) {
  static const struct {
    const char* Extension;
    const PictureFormat* Format;
  } kCopyFormats[] = {
      {".bmp", &BmpFormat}, {".jpg", &JpegFormat},     {".png", &PngFormat}, {".emf", &MetafileFormat},
      {".gif", &GifFormat}, {".jp2", &Jpeg2000Format}, {".tga", &TgaFormat},
  };
  std::string key = LowerCaseAscii(ExtractFileExt(targetPath));
  for (const auto& row : kCopyFormats)
    if (key == row.Extension) return row.Format;
  return nullptr;
}

}  // namespace

std::string CopyPathFor(const std::string& targetPath) {
  if (CopyFormatFor(targetPath)) return targetPath;
  return ChangeFileExt(targetPath, ".jpg");
}

bool IsJpegCopy(const std::string& targetPath) {
  const PictureFormat* format = CopyFormatFor(targetPath);
  return !format || format == &JpegFormat;
}

namespace {

// A JPEG file's size does not always grow with its quality: a coarser table can round a block into
// longer codes, and at the lowest qualities most table entries are already at their limit. So the
// bisection's answer may lie below a quality that fits, and the qualities this far above it are
// tried too. Over copies of photos, drawings and noise from 40 to 640 pixels wide, a quality's
// file was never larger than that of a quality more than 4 above it.
constexpr int kQualitiesAboveChecked = 8;

// A copy of at most this many pixels is mostly headers, and its sizes can be out of order over
// a dozen qualities and more (a 6 x 4 copy); it is quick to encode, so every quality above the
// bisection's answer is tried.
constexpr int64_t kSmallCopyPixels = int64_t{1} << 16;

}  // namespace

JpegWithinLimit BitmapToJpegWithin(const TBitmap& bitmap, uint64_t maxBytes, const std::string& finalPath,
                                   std::span<const uint8_t> colorProfile) {
  std::vector<uint8_t> usual = BitmapToJpeg(bitmap, kJpegCopyQuality, colorProfile);
  if (usual.size() <= maxBytes) return {kJpegCopyQuality, std::move(usual)};
  // The size of each quality tried (0: not tried), and the file of the highest one that fits
  // (quality 0: none yet). Each quality is encoded at most once.
  std::array<uint64_t, kJpegCopyQuality + 1> sizes{};
  sizes[kJpegCopyQuality] = usual.size();
  usual = {};
  JpegWithinLimit best{0, {}};
  const int above = int64_t{bitmap.Width()} * bitmap.Height() <= kSmallCopyPixels ? kJpegCopyQuality
                                                                                  : kQualitiesAboveChecked;
  auto tryQuality = [&](int quality) {
    std::vector<uint8_t> bytes = BitmapToJpeg(bitmap, quality, colorProfile);
    sizes[quality] = bytes.size();
    if (bytes.size() <= maxBytes && quality > best.Quality) best = {quality, std::move(bytes)};
  };
  for (;;) {
    // Bisection between the best quality so far and the lowest one above it known not to fit.
    int tooLarge = best.Quality + 1;
    while (sizes[tooLarge] == 0) ++tooLarge;
    if (tooLarge - best.Quality > 1) {
      tryQuality(best.Quality + (tooLarge - best.Quality) / 2);
      continue;
    }
    // Then the qualities above its answer, the highest first; one that fits starts a new round.
    const int before = best.Quality;
    for (int q = std::min(best.Quality + above, kJpegCopyQuality); q > tooLarge && best.Quality == before; --q)
      if (sizes[q] == 0) tryQuality(q);
    if (best.Quality == before) break;
  }
  if (best.Quality > 0) return best;

  std::string message = FormatText("The JPEG copy \"%s\" cannot be made as small as %llu bytes: it has %llu bytes at the "
                                   "lowest quality",
                                   AbsolutePath(finalPath).c_str(), static_cast<unsigned long long>(maxBytes),
                                   static_cast<unsigned long long>(sizes[1]));
  // The profile's segments add the same bytes to every quality.
  if (!colorProfile.empty()) {
    const uint64_t profileBytes = sizes[1] - BitmapToJpeg(bitmap, 1).size();
    uint64_t smallest = sizes[1];
    for (int q = 1; q <= above; ++q) smallest = std::min(smallest, sizes[q]);
    if (smallest - profileBytes <= maxBytes)
      message += FormatText(", %llu of them the picture's colour profile, without which it would fit",
                            static_cast<unsigned long long>(profileBytes));
  }
  throw Exception(message);
}

std::string SaveCopy(const TBitmap& bitmap, const std::string& targetPath, ExistingFile existing,
                     uint64_t maxJpegBytes, std::span<const uint8_t> colorProfile) {
  std::string finalPath = CopyPathFor(targetPath);
  // A file of no pixels is no copy: the writers would leave an empty or meaningless file.
  if (bitmap.Empty())
    throw EInvalidGraphic(FormatText("Cannot save an empty picture (%d x %d pixels) as \"%s\"",
                                     bitmap.Width(), bitmap.Height(), AbsolutePath(finalPath).c_str()));
  if (maxJpegBytes > 0 && !IsJpegCopy(targetPath))
    throw Exception(FormatText("A size limit applies to JPEG copies only, not to \"%s\"",
                               AbsolutePath(finalPath).c_str()));
  const PictureFormat* format = CopyFormatFor(targetPath);
  if (!format) format = &JpegFormat;
  std::vector<uint8_t> bytes = format == &JpegFormat && maxJpegBytes > 0
                                   ? BitmapToJpegWithin(bitmap, maxJpegBytes, finalPath, colorProfile).Bytes
                                   : format->Write(bitmap, colorProfile);
  // Every converter encodes into memory first: a failing encoder leaves no file behind, and the
  // file appears whole or not at all.
  WriteWholeFile(finalPath, bytes, existing);
  return finalPath;
}

}  // namespace pictrim
