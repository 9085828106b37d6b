// GIF pictures through giflib, read as "Graphics Interchange Format, Version 89a" (CompuServe, 1990)
// lays them out: the header and logical screen descriptor with the global colour table, then
// extension blocks (the graphic control extension names a transparent index) up to the first
// image's descriptor, its local colour table and its LZW-coded lines, plain or interlaced.
#include "gif.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "bytereader.h"
#include "byte_source.h"
#include "errors.h"
#include "octree.h"
#include "own_rows.h"

namespace pictrim {

namespace {

// A colour table holds at most 256 entries: an index is one byte.
constexpr int kMostColors = 256;

// Interlaced images store every 8th line from 0, every 8th from 4, every 4th from 2, then every
// 2nd from 1.
constexpr int kInterlacePasses = 4;
constexpr int kPassStart[kInterlacePasses] = {0, 4, 2, 1}, kPassStep[kInterlacePasses] = {8, 8, 4, 2};

// The bytes a read from the source brings at a time: giflib asks for a few bytes at a time.
constexpr size_t kReadBytes = size_t{64} << 10;

// The file as giflib reads it, from its byte source through a buffer.
struct GifSource {
  ByteSource* bytes = nullptr;
  std::vector<uint8_t> buffer;
  size_t at = 0, filled = 0;  // the unread bytes of the buffer
  bool consumed = false;      // any byte was handed to giflib
  uint8_t lastByte = 0;       // the last of them
  bool ranOut = false;        // a read found fewer bytes than it asked for
  bool readFailed = false;    // the file could not be read (not: it ended)
  // While the last row is read: the file may end right after the pixel data, without the block
  // terminator and trailer that follow it. giflib reads that terminator as a one-byte block size
  // once the row is complete; a zero there ends the data as the terminator would. Inside the
  // pixel data the same zero stops giflib with an image defect.
  bool endMayBeMissing = false;
};

// giflib's input callback: copies what is left, up to count; a short count is giflib's read error.
int GifRead(GifFileType* gif, GifByteType* out, int count) {
  GifSource* source = static_cast<GifSource*>(gif->UserData);
  const size_t want = static_cast<size_t>(std::max(count, 0));
  size_t n = 0;
  while (n < want) {
    if (source->at == source->filled) {
      if (source->readFailed || source->ranOut) break;
      source->at = 0;
      source->filled = source->bytes->Read(source->buffer.data(), source->buffer.size());
      if (source->filled == 0) {
        if (source->bytes->Failed()) source->readFailed = true;
        break;
      }
    }
    const size_t part = std::min(want - n, source->filled - source->at);
    std::memcpy(out + n, source->buffer.data() + source->at, part);
    source->at += part;
    n += part;
  }
  if (n > 0) {
    source->consumed = true;
    source->lastByte = out[n - 1];
  }
  if (n < want && !source->readFailed) {
    source->ranOut = true;
    if (source->endMayBeMissing && count == 1) {
      out[0] = 0;
      return 1;
    }
  }
  return static_cast<int>(n);
}

[[noreturn]] void ThrowGifError(int code, const GifSource& source) {
  if (source.readFailed) source.bytes->ThrowIfFailed();
  if (code == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
  if (source.ranOut) ThrowInvalidPicture("GIF", "the file is truncated");
  // A read error although every read got its bytes: giflib raises it for an LZW minimum code size
  // above 8 (the byte it has just read), which it cannot decode; some decoders take up to 11.
  if (code == D_GIF_ERR_READ_FAILED && source.consumed && source.lastByte > 8)
    ThrowInvalidPicture("GIF", FormatText("an LZW minimum code size of %u is not supported (at most 8 is)",
                                          source.lastByte));
  const char* text = GifErrorString(code);
  ThrowInvalidPicture("GIF", text ? text : FormatText("giflib error %d", code));
}

struct GifFile {
  GifFileType* gif = nullptr;
  const GifSource& source;
  explicit GifFile(const GifSource& s) : source(s) {}
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;
  ~GifFile() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
  void Check(int result) const {
    if (result == GIF_ERROR) ThrowGifError(gif->Error, source);
  }
};

// Reads records up to the first image's descriptor; returns the transparent index its graphic
// control extension names, or -1. Every record consumes input, so the loop ends with the data.
int SkipToFirstImage(const GifFile& file) {
  int transparentIndex = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    file.Check(DGifGetRecordType(file.gif, &type));
    if (type == IMAGE_DESC_RECORD_TYPE) return transparentIndex;
    if (type == TERMINATE_RECORD_TYPE) ThrowInvalidPicture("GIF", "the file holds no image");
    if (type != EXTENSION_RECORD_TYPE) ThrowInvalidPicture("GIF", "the file holds an unknown record");
    int code = 0;
    GifByteType* block = nullptr;
    file.Check(DGifGetExtension(file.gif, &code, &block));
    if (code == GRAPHICS_EXT_FUNC_CODE && block) {
      GraphicsControlBlock control;
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
        transparentIndex = control.TransparentColor;
    }
    while (block) file.Check(DGifGetExtensionNext(file.gif, &block));
  }
}

// The first image's descriptor and the colour table that applies to it: its own, or else the
// global one (null when there is neither).
struct FirstImage {
  const GifImageDesc& desc;
  const ColorMapObject* colors = nullptr;
  int transparentIndex = -1;
};

// Reads the records up to and including the first image's descriptor. The reader then stands at
// the image's pixel data.
FirstImage ReadFirstImage(const GifFile& file) {
  const int transparentIndex = SkipToFirstImage(file);
  file.Check(DGifGetImageDesc(file.gif));
  const GifImageDesc& desc = file.gif->Image;
  return FirstImage{desc, desc.ColorMap ? desc.ColorMap : file.gif->SColorMap, transparentIndex};
}

void CheckFirstImage(const FirstImage& image) {
  if (!image.colors || !image.colors->Colors) ThrowInvalidPicture("GIF", "the file has no colour table");
  const GifImageDesc& desc = image.desc;
  if (desc.Width < 0 || desc.Height < 0 || desc.Left < 0 || desc.Top < 0)
    ThrowInvalidPicture("GIF", "the image lies outside the picture");
}

void KeepPalette(const ColorMapObject& colors, TPalette& palette) {
  for (int i = 0; i < colors.ColorCount && i < kMostColors; ++i)
    palette.push_back({colors.Colors[i].Red, colors.Colors[i].Green, colors.Colors[i].Blue});
}

// Each colour index's blue, green and red, in the low three bytes of a word: the order a pixel keeps
// them in memory on the little-endian processors that Pictrim runs on.
using BgrTable = std::array<uint32_t, kMostColors>;
static_assert(std::endian::native == std::endian::little, "BgrTable's words are laid out little-endian");

// The transparent index white, an index beyond the colour table black.
BgrTable MakeBgrTable(const FirstImage& image) {
  constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0;
  const ColorMapObject& colors = *image.colors;
  BgrTable bgrOf;
  for (int index = 0; index < kMostColors; ++index) {
    if (index == image.transparentIndex) {
      bgrOf[index] = kWhite;
    } else if (index < colors.ColorCount) {
      const GifColorType& c = colors.Colors[index];
      bgrOf[index] = uint32_t{c.Blue} | uint32_t{c.Green} << 8 | uint32_t{c.Red} << 16;
    } else {
      bgrOf[index] = kBlack;
    }
  }
  return bgrOf;
}

// One decoded line of colour indices as blue, green, red pixels. Eight pixels at a time go out as
// three 8-byte words, put together from their table words: a large picture's lines take less than
// half the time that a copy of three bytes a pixel takes.
void PutIndexedLine(const GifPixelType* line, int width, const BgrTable& bgrOf, uint8_t* pixel) {
  constexpr int kGroup = 8;  // pixels: 24 bytes, three words
  int x = 0;
  for (; x + kGroup <= width; x += kGroup, pixel += 3 * kGroup) {
    const uint64_t p0 = bgrOf[line[x]], p1 = bgrOf[line[x + 1]], p2 = bgrOf[line[x + 2]], p3 = bgrOf[line[x + 3]],
                   p4 = bgrOf[line[x + 4]], p5 = bgrOf[line[x + 5]], p6 = bgrOf[line[x + 6]], p7 = bgrOf[line[x + 7]];
    const uint64_t first = p0 | p1 << 24 | p2 << 48;
    const uint64_t middle = p2 >> 16 | p3 << 8 | p4 << 32 | p5 << 56;
    const uint64_t last = p5 >> 8 | p6 << 16 | p7 << 40;
    std::memcpy(pixel, &first, 8);
    std::memcpy(pixel + 8, &middle, 8);
    std::memcpy(pixel + 16, &last, 8);
  }
  for (; x < width; ++x, pixel += 3) std::memcpy(pixel, &bgrOf[line[x]], 3);
}

// The picture, the logical screen grown where the first image reaches beyond it, row by row from
// the top as the file is read: white where the image does not cover it, the image's lines where it
// does. A plain image's lines are decoded as its rows are asked for; an interlaced one, whose
// lines come by passes, is decoded whole with its first row (one byte a pixel).
class GifRows : public OwnRows {
 public:
  GifRows(ByteSource& bytes, RowsFor use) : OwnRows(use, "GIF"), file_(source_) {
    source_.bytes = &bytes;
    source_.buffer.resize(kReadBytes);
    int error = 0;
    file_.gif = DGifOpen(&source_, GifRead, &error);
    if (!file_.gif) ThrowGifError(error, source_);
    image_.emplace(ReadFirstImage(file_));
    CheckFirstImage(*image_);
    const GifImageDesc& desc = image_->desc;
    const int64_t width = std::max<int64_t>(file_.gif->SWidth, int64_t{desc.Left} + desc.Width);
    const int64_t height = std::max<int64_t>(file_.gif->SHeight, int64_t{desc.Top} + desc.Height);
    CheckHeaderSize(use, width, height, "GIF");
    Width = static_cast<int32_t>(width);
    Height = static_cast<int32_t>(height);
    KeepPalette(*image_->colors, Palette);
    Transparent = image_->transparentIndex >= 0;
    bgrOf_ = MakeBgrTable(*image_);
    linesLeft_ = desc.Width > 0 && desc.Height > 0 ? desc.Height : 0;
    if (linesLeft_ == 0) return;
    const uint64_t lineBytes = static_cast<uint64_t>(desc.Width);
    Reserve(desc.Interlace ? lineBytes * static_cast<uint64_t>(desc.Height) : lineBytes);
    lines_.resize(static_cast<size_t>(lineBytes) * (desc.Interlace ? static_cast<size_t>(desc.Height) : 1));
  }

  void ReadRow(uint8_t* bgr) override {
    const GifImageDesc& desc = image_->desc;
    const int32_t y = next_++;
    if (lines_.empty() || y < desc.Top || y >= desc.Top + desc.Height) {
      std::memset(bgr, 255, 3 * static_cast<size_t>(Width));
      return;
    }
    const GifPixelType* line = lines_.data();
    if (!desc.Interlace) {
      DecodeLine(lines_.data());
    } else {
      if (y == desc.Top) DecodeFrame();
      line += static_cast<size_t>(y - desc.Top) * static_cast<size_t>(desc.Width);
    }
    std::memset(bgr, 255, 3 * static_cast<size_t>(desc.Left));
    PutIndexedLine(line, desc.Width, bgrOf_, bgr + 3 * static_cast<size_t>(desc.Left));
    const size_t right = 3 * (static_cast<size_t>(desc.Left) + static_cast<size_t>(desc.Width));
    std::memset(bgr + right, 255, 3 * static_cast<size_t>(Width) - right);
  }

 private:
  // The image's next line in stored order. The last may end the file without the blocks that should
  // follow it.
  void DecodeLine(GifPixelType* line) {
    source_.endMayBeMissing = --linesLeft_ == 0;
    file_.Check(DGifGetLine(file_.gif, line, image_->desc.Width));
  }

  // All lines of an interlaced image, pass by pass, into their places.
  void DecodeFrame() {
    const GifImageDesc& desc = image_->desc;
    for (int pass = 0; pass < kInterlacePasses; ++pass)
      for (int y = kPassStart[pass]; y < desc.Height; y += kPassStep[pass])
        DecodeLine(lines_.data() + static_cast<size_t>(y) * static_cast<size_t>(desc.Width));
  }

  GifSource source_;
  GifFile file_;  // closed before the source goes
  std::optional<FirstImage> image_;
  BgrTable bgrOf_;
  std::vector<GifPixelType> lines_;  // the line being decoded, or an interlaced image's lines
  int linesLeft_ = 0;
  int32_t next_ = 0;
};

std::unique_ptr<PictureRows> OpenGifRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<GifRows>(source);
}

TGraphic ReadGifFile(std::span<const uint8_t> file, const std::string&) { return ReadGif(file); }

}  // namespace

TGraphic ReadGif(std::span<const uint8_t> data) { return ReadOwnWhole<GifRows>(data); }

const PictureFormat GifFormat{"GIF", ReadGifFile,
                               [](const TBitmap& bitmap, std::span<const uint8_t>) { return BitmapToGif(bitmap); },
                               OpenGifRows};

// The GIF copy: the picture reduced to a 256-colour palette (the 20 static Windows colours around up
// to 236 octree colours), every pixel mapped to its nearest entry without dithering, LZW-coded by
// giflib. A transparent bitmap gets an optimised colour table with a transparent entry (GIF 89a).
namespace {

constexpr size_t kPaletteSize = 256;

// Entries 0-9 and 246-255: the Windows default palette; 10-245: the quantiser's colours, then black.
TPalette CopyPalette(const TBitmap& bitmap) {
  TColorQuantizer quantizer;
  quantizer.AddBitmap(bitmap);
  TPalette colors = quantizer.Colors();
  TPalette palette(kPaletteSize);
  std::copy(kWindowsDefaultPalette, kWindowsDefaultPalette + 10, palette.begin());
  std::copy(colors.begin(), colors.end(), palette.begin() + 10);
  std::copy(kWindowsDefaultPalette + 10, kWindowsDefaultPalette + 20, palette.begin() + 246);
  return palette;
}

// The palette index of every pixel, rows from the top.
std::vector<uint8_t> MapPixels(const TBitmap& bitmap, const TPalette& palette) {
  NearestColorSearch search(palette);
  std::vector<uint8_t> indices(static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(bitmap.Height()));
  uint8_t* out = indices.data();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, p += 3)
      *out++ = static_cast<uint8_t>(search.Find(p[2], p[1], p[0]));
  }
  return indices;
}

// Sorts the colour table by use, most used first, drops the entries no pixel uses and renumbers
// the pixels. Then, when there is room, appends a black entry for the transparent colour and gives
// its pixels that index. Returns the transparent index, or -1 when the table was full.
int ApplyTransparency(const TBitmap& bitmap, TPalette& palette, std::vector<uint8_t>& indices) {
  std::array<uint64_t, kPaletteSize> uses{};
  for (uint8_t index : indices) ++uses[index];
  std::array<uint8_t, kPaletteSize> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&uses](uint8_t a, uint8_t b) { return uses[a] > uses[b]; });
  std::array<uint8_t, kPaletteSize> renumbered{};
  TPalette optimised;
  for (uint8_t index : order) {
    if (uses[index] == 0) break;
    renumbered[index] = static_cast<uint8_t>(optimised.size());
    optimised.push_back(palette[index]);
  }
  for (uint8_t& index : indices) index = renumbered[index];
  palette = std::move(optimised);
  if (palette.size() >= kPaletteSize) return -1;

  const int transparent = static_cast<int>(palette.size());
  palette.push_back(TPaletteEntry{});
  const TColor key = bitmap.TransparentColor();
  const uint8_t keyPixel[3] = {BlueOf(key), GreenOf(key), RedOf(key)};
  uint8_t* index = indices.data();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x, p += 3, ++index)
      if (p[0] == keyPixel[0] && p[1] == keyPixel[1] && p[2] == keyPixel[2])
        *index = static_cast<uint8_t>(transparent);
  }
  return transparent;
}

int CollectBytes(GifFileType* gif, const GifByteType* data, int size) {
  try {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
struct ColorMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// A GIF colour table holds a power of two entries, at least 2; the rest is black.
std::unique_ptr<ColorMapObject, ColorMapDeleter> MakeColorMap(const TPalette& palette) {
  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  std::vector<GifColorType> colors(static_cast<size_t>(size), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i)
    colors[i] = GifColorType{palette[i].Red, palette[i].Green, palette[i].Blue};
  std::unique_ptr<ColorMapObject, ColorMapDeleter> map(GifMakeMapObject(size, colors.data()));
  if (!map) throw std::bad_alloc();
  return map;
}

}  // namespace

std::vector<uint8_t> BitmapToGif(const TBitmap& bitmap) {
  // An empty bitmap gives an empty file, as the BMP, JPEG and TGA writers do.
  if (bitmap.Empty()) return {};
  // The screen and image descriptors hold 16-bit sides.
  if (bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF)
    throw Exception(FormatText("A GIF copy can be at most 65535 x 65535 pixels, not %d x %d",
                               bitmap.Width(), bitmap.Height()));
  const int width = bitmap.Width();
  const int height = bitmap.Height();

  TPalette palette = CopyPalette(bitmap);
  std::vector<uint8_t> indices = MapPixels(bitmap, palette);
  const int transparent = bitmap.Transparent ? ApplyTransparency(bitmap, palette, indices) : -1;
  auto colorMap = MakeColorMap(palette);

  std::vector<uint8_t> out;
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, CollectBytes, &error));
  if (!gif) throw std::bad_alloc();
  // The optimised colour table of a transparent copy makes it a GIF 89a.
  EGifSetGifVersion(gif.get(), bitmap.Transparent);
  bool ok = EGifPutScreenDesc(gif.get(), width, height, 8, 0, nullptr) == GIF_OK;
  if (ok && transparent >= 0) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = transparent;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    ok = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif.get(), 0, 0, width, height, false, colorMap.get()) == GIF_OK;
  for (int y = 0; ok && y < height; ++y)
    ok = EGifPutLine(gif.get(), indices.data() + static_cast<size_t>(y) * width, width) == GIF_OK;
  if (ok) {
    ok = EGifCloseFile(gif.release(), &error) == GIF_OK;
  }
  if (!ok) throw EOutOfMemory("Out of memory");
  return out;
}

}  // namespace pictrim
