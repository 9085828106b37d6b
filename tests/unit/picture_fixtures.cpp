/*
 * Test fixtures that build picture files in memory with the reference libraries (libjpeg, libpng,
 * giflib, libtiff, OpenJPEG and Little CMS) from layout structs, and run them through the
 * program's own loaders. Each loading helper calls RegisterPictureTypes first, so a test may use
 * them in any order. A failure becomes the text "ClassName: Message" from the program's Exception,
 * so tests can compare outcomes as strings. StreamedOutcome and WholeOutcome load the same bytes
 * row by row and whole, and Outcome::operator== lets a test check that both paths agree. CopyOf
 * runs a sizing copy inside a temporary folder.
 */
#include "picture_fixtures.h"

#include "temp_folder_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <algorithm>

#include "fileio.h"
#include "loader.h"
#include "registry.h"
#include "sizing_job.h"
#include "test_pictures.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <lcms2.h>
#include <gif_lib.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

namespace pictrim::fixtures {

// Registering first means a test needs no setup of its own before loading; the name is passed on
// to the loader together with the bytes.
TBitmap LoadAs(const Bytes& file, const std::string& name) {
  RegisterPictureTypes();
  return LoadWorkingBitmapFromMemory(file, name);
}

// Yields "no error" when the load succeeds, so an expected failure and an unexpected success both
// show up as a string mismatch.
std::string LoadErrorOf(const Bytes& file, const std::string& name) {
  return ErrorOf([&] { LoadAs(file, name); });
}

// Only the program's Exception type is caught and turned into text; any other exception still
// propagates and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// Two outcomes match when their error texts match and their bitmaps agree in size, palette,
// transparency and row bytes. Both failing with the same text therefore compares two default
// bitmaps.
bool Outcome::operator==(const Outcome& other) const {
  if (error != other.error) return false;
  const TBitmap &a = bitmap, &b = other.bitmap;
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Palette != b.Palette ||
      a.Transparent != b.Transparent)
    return false;
  // Each row compares a.Stride() bytes; a zero stride skips the memcmp entirely.
  for (int32_t y = 0; y < a.Height(); ++y)
    if (a.Stride() && std::memcmp(a.ScanLine(y), b.ScanLine(y), a.Stride()) != 0) return false;
  return true;
}

Outcome StreamedOutcome(const Bytes& file, const std::string& name) {
  RegisterPictureTypes();
  Outcome outcome;
  try {
    // The reader is chosen by the text after the last '.', so "x.pcx" gives "pcx". With no dot,
    // rfind yields npos, and npos + 1 wraps to 0, so the whole name is used.
    const PictureFormat* format = FindPictureReader(name.substr(name.rfind('.') + 1));
    std::unique_ptr<ByteSource> source = std::make_unique<MemorySource>(file);
    std::unique_ptr<PictureRows> rows = format->OpenRows(source, name);
    // A format without a row reader returns no rows. "decoded whole" marks that case, so it is
    // never mistaken for a successful streamed decode.
    if (!rows) {
      outcome.error = "decoded whole";
      return outcome;
    }
    outcome.bitmap = ReadWholeBitmap(*rows);
  } catch (const Exception& e) {
    outcome.error = std::string(e.ClassName()) + ": " + e.Message();
  }
  return outcome;
}

// This is the whole-picture counterpart of StreamedOutcome, with the same error format, so the two
// results can be compared with ==.
Outcome WholeOutcome(const Bytes& file, const std::string& name) {
  Outcome outcome;
  try {
    outcome.bitmap = LoadAs(file, name);
  } catch (const Exception& e) {
    outcome.error = std::string(e.ClassName()) + ": " + e.Message();
  }
  return outcome;
}

// ---- JPEG ---------------------------------------------------------------------------------------

Bytes EncodeJpeg(const JpegLayout& layout) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output buffer itself; it is copied out and released with free once
  // compression finishes.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(layout.width);
  info.image_height = static_cast<JDIMENSION>(layout.height);
  // libjpeg requires input_components and in_color_space to be set before jpeg_set_defaults,
  // because the defaults are chosen from the input colour space.
  info.input_components = layout.components;
  info.in_color_space = static_cast<J_COLOR_SPACE>(layout.inputSpace);
  jpeg_set_defaults(&info);
  // A storedSpace of zero (JCS_UNKNOWN) keeps the default stored space. write_Adobe_marker is
  // assigned afterwards because jpeg_set_colorspace resets it.
  if (layout.storedSpace) jpeg_set_colorspace(&info, static_cast<J_COLOR_SPACE>(layout.storedSpace));
  info.write_Adobe_marker = layout.adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&info, layout.quality, TRUE);
  if (layout.progressive) jpeg_simple_progression(&info);
  info.restart_in_rows = layout.restartRows;
  // This gives three sequential scans, one component each, over the full spectrum 0..63 with no
  // successive approximation. The table is static because libjpeg keeps the pointer until
  // compression ends. When chosen, it replaces any progressive script set above.
  static const jpeg_scan_info kScanPerComponent[3] = {
      {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  if (layout.scanPerComponent) info.scan_info = kScanPerComponent, info.num_scans = 3;
  jpeg_start_compress(&info, TRUE);
  // Markers must be written after jpeg_start_compress and before the first scanline. The APP1
  // payload is the six-byte "Exif\0\0" header followed by the TIFF data.
  if (!layout.exif.empty()) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), layout.exif.begin(), layout.exif.end());
    jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (!layout.iccProfile.empty())
    jpeg_write_icc_profile(&info, layout.iccProfile.data(), static_cast<unsigned>(layout.iccProfile.size()));
  // samples must hold height packed rows of width × components bytes; rows are fed one per call in
  // order.
  const size_t stride = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.components);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(layout.samples.data()) + stride * info.next_scanline;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// This builds a minimal TIFF block for Exif: byte-order mark, 42, and first directory offset 8. A
// two-entry directory follows, and a zero next-directory offset ends it, for 38 bytes in all. Each
// entry is a 12-byte SHORT with count 1, its value in the first two bytes of the four-byte field.
Bytes ExifWithOrientation(int orientation, bool bigEndian) {
  auto u16 = [&](Bytes& b, unsigned v) {
    if (bigEndian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto u32 = [&](Bytes& b, unsigned v) {
    // For big-endian the high half goes first, so 8 becomes 00 00 00 08; little-endian gives 08 00
    // 00 00.
    if (bigEndian) { u16(b, v >> 16); u16(b, v & 0xFFFF); }
    else { u16(b, v & 0xFFFF); u16(b, v >> 16); }
  };
  Bytes b = bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  u16(b, 42);
  u32(b, 8);
  u16(b, 2);  // two entries: a resolution unit first, then the orientation
  // Tag 0x0128 (ResolutionUnit) is set to 2 and comes first because directory entries are kept in
  // ascending tag order ahead of 0x0112.
  u16(b, 0x0128), u16(b, 3), u32(b, 1), u16(b, 2), u16(b, 0);
  u16(b, 0x0112), u16(b, 3), u32(b, 1), u16(b, static_cast<unsigned>(orientation)), u16(b, 0);
  u32(b, 0);
  return b;
}

// ---- PNG ----------------------------------------------------------------------------------------

namespace {
// libpng write callback: the io pointer is the output vector given to png_set_write_fn. Flushing
// has nothing to do for a vector.
void PngWriteToVector(png_structp png, png_bytep data, size_t size) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void PngFlushNothing(png_structp) {}
}  // namespace

Bytes EncodePng(const PngLayout& layout) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWriteToVector, PngFlushNothing);
  // The compression buffer size bounds each IDAT chunk, so a small idatSize splits the pixel data
  // over many chunks.
  if (layout.idatSize) png_set_compression_buffer_size(png, layout.idatSize);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // palette is flat RGB triples; a trailing partial triple is dropped by the i + 2 < size test.
  for (size_t i = 0; i + 2 < layout.palette.size(); i += 3)
    palette.push_back({layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_color_16 color{};
  // Only one tRNS form is written, chosen in this order: palette alpha, then gray key, then RGB
  // key. A negative key value means none.
  if (!layout.paletteAlpha.empty())
    png_set_tRNS(png, info, layout.paletteAlpha.data(), static_cast<int>(layout.paletteAlpha.size()), nullptr);
  else if (layout.transparentGray >= 0) {
    color.gray = static_cast<png_uint_16>(layout.transparentGray);
    png_set_tRNS(png, info, nullptr, 0, &color);
  } else if (layout.transparentRgb[0] >= 0) {
    color.red = static_cast<png_uint_16>(layout.transparentRgb[0]);
    color.green = static_cast<png_uint_16>(layout.transparentRgb[1]);
    color.blue = static_cast<png_uint_16>(layout.transparentRgb[2]);
    png_set_tRNS(png, info, nullptr, 0, &color);
  }
  if (!layout.iccProfile.empty())
    png_set_iCCP(png, info, layout.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, layout.iccProfile.data(),
                 static_cast<png_uint_32>(layout.iccProfile.size()));
  png_write_info(png, info);
  // rows must hold height rows of equal length, and height must be nonzero for this division.
  // png_write_image performs the Adam7 passes itself when interlacing is on.
  const size_t stride = layout.rows.size() / layout.height;
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < layout.height; ++y) rows.push_back(const_cast<uint8_t*>(layout.rows.data()) + stride * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- GIF ----------------------------------------------------------------------------------------

namespace {
// giflib output function; returning size reports every byte as written.
int GifWriteToVector(GifFileType* gif, const GifByteType* data, int size) {
  Bytes* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// The colour count is rgb.size() / 3, and the table size is rounded up to a power of two, at least
// 2, as GIF needs. For example, 5 colours give 8 entries, and the last 3 stay zero. Empty input
// yields nullptr, meaning no colour table.
ColorMapObject* ColorMap(const std::vector<uint8_t>& rgb) {
  if (rgb.empty()) return nullptr;
  int count = static_cast<int>(rgb.size() / 3), size = 2;
  while (size < count) size *= 2;
  std::vector<GifColorType> colors(static_cast<size_t>(size));
  for (int i = 0; i < count; ++i)
    colors[static_cast<size_t>(i)] = {rgb[3 * static_cast<size_t>(i)], rgb[3 * static_cast<size_t>(i) + 1],
                                      rgb[3 * static_cast<size_t>(i) + 2]};
  return GifMakeMapObject(size, colors.data());
}
}  // namespace

Bytes EncodeGif(const GifLayout& layout) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWriteToVector, &error);
  // GIF89 is needed for the graphic control extension written below.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = ColorMap(layout.globalColors);
  EGifPutScreenDesc(gif, layout.width, layout.height, 8, 0, global);
  for (const GifFrame& frame : layout.frames) {
    // A four-byte graphic control extension carrying only the transparent index precedes the image
    // descriptor it applies to.
    if (frame.transparentIndex >= 0) {
      GraphicsControlBlock control{};
      control.TransparentColor = frame.transparentIndex;
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    ColorMapObject* local = ColorMap(frame.localColors);
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local);
    std::vector<int> order;
    // EGifPutLine takes rows in file order, so interlaced frames are fed in pass order. With
    // height 5 that order is 0, 4, 2, 1, 3.
    if (frame.interlaced) {
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < frame.height; y += step[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < frame.height; ++y) order.push_back(y);
    }
    for (int y : order)
      EGifPutLine(gif, const_cast<uint8_t*>(frame.indices.data()) + static_cast<size_t>(y * frame.width),
                  frame.width);
    GifFreeMapObject(local);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  return out;
}

// ---- TIFF ---------------------------------------------------------------------------------------

Bytes EncodeTiff(const std::vector<TiffPage>& pages, const Bytes& iccProfile) {
  // libtiff writes to a path, so a private folder comes from mkdtemp, which replaces the XXXXXX in
  // the writable string. The file is read back and the folder removed before returning.
  std::string folder = (std::filesystem::temp_directory_path() / "pictrim-fixture-XXXXXX").string();
  if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
  const std::string path = folder + "/fixture.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // Each page's tags and data are followed by TIFFWriteDirectory, which closes that page and
  // starts the next one. The same ICC profile goes on every page.
  for (const TiffPage& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (!iccProfile.empty())
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(iccProfile.size()), iccProfile.data());
    if (page.extraSample) {
      uint16_t extra = page.extraSample;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!page.colormap.empty()) {
      // colormap is split into three equal thirds, used as the red, green and blue tables.
      const size_t n = page.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                   page.colormap.data() + 2 * n);
    }
    const size_t stride = page.rows.size() / page.height;
    // Tiles are copied pixel by pixel into a zeroed buffer, so edge tiles are zero-padded. For
    // example, width 5 with tile 4 gives tiles at x 0 and 4, and the second holds one real column.
    if (page.tileSize) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileSize);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileSize);
      const size_t bytesPerPixel = page.samples * page.bits / 8u;
      Bytes tile(static_cast<size_t>(page.tileSize) * page.tileSize * bytesPerPixel);
      for (uint32_t ty = 0; ty < page.height; ty += page.tileSize)
        for (uint32_t tx = 0; tx < page.width; tx += page.tileSize) {
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t y = 0; y < page.tileSize && ty + y < page.height; ++y)
            for (uint32_t x = 0; x < page.tileSize && tx + x < page.width; ++x)
              std::memcpy(&tile[(y * page.tileSize + x) * bytesPerPixel],
                          &page.rows[(ty + y) * stride + (tx + x) * bytesPerPixel], bytesPerPixel);
          TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
        }
    } else {
      // A rowsPerStrip of zero puts the whole image in one strip.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip ? page.rowsPerStrip : page.height);
      for (uint32_t y = 0; y < page.height; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t*>(page.rows.data()) + stride * y, y, 0);
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove_all(folder);
  return file;
}

// This rewrites a little-endian TIFF so its first directory sits at offset 8. Out-of-line values
// follow it, then every strip or tile, packed in order. The last strip or tile is shortened by
// shortenLast bytes, and its byte count updated. The next-directory offset is written as 0, so
// later pages are dropped.
Bytes TiffDirectoryFirst(const Bytes& file, uint32_t shortenLast) {
  auto u16 = [&](size_t at) { return uint32_t{file.at(at)} | uint32_t{file.at(at + 1)} << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (u16(0) != 0x4949 || u16(2) != 42) throw std::runtime_error("not a little-endian TIFF");
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;
  };
  // Byte sizes of TIFF field types 1..12 (BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED,
  // SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE). Unknown types count one byte per value.
  static const uint32_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  const size_t directory = u32(4);
  std::vector<Entry> entries;
  for (uint32_t i = 0, n = u16(directory); i < n; ++i) {
    const size_t at = directory + 2 + 12 * i;
    Entry e{uint16_t(u16(at)), uint16_t(u16(at + 2)), u32(at + 4), {}};
    const size_t size = size_t{e.count} * (e.type < 13 ? kTypeSize[e.type] : 1);
    // Values of four bytes or fewer sit inside the entry itself; larger ones are found at the
    // offset stored there.
    const size_t from = size <= 4 ? at + 8 : u32(at + 8);
    e.value.assign(file.begin() + static_cast<ptrdiff_t>(from), file.begin() + static_cast<ptrdiff_t>(from + size));
    entries.push_back(std::move(e));
  }
  auto find = [&](uint16_t a, uint16_t b) -> Entry& {
    for (Entry& e : entries)
      if (e.tag == a || e.tag == b) return e;
    throw std::runtime_error("no strip or tile offsets");
  };
  // Tags 273/324 are StripOffsets/TileOffsets and 279/325 their byte counts. Whichever of each
  // pair comes first in the directory is used.
  Entry& offsets = find(273, 324);
  Entry& counts = find(279, 325);
  // Offsets and counts may be SHORT (type 3) or LONG; both are read little-endian.
  auto valueOf = [](const Entry& e, uint32_t i) {
    return e.type == 3 ? uint32_t{e.value[2 * i]} | uint32_t{e.value[2 * i + 1]} << 8
                       : uint32_t{e.value[4 * i]} | uint32_t{e.value[4 * i + 1]} << 8 |
                             uint32_t{e.value[4 * i + 2]} << 16 | uint32_t{e.value[4 * i + 3]} << 24;
  };
  std::vector<uint32_t> oldOffsets;
  for (uint32_t i = 0; i < offsets.count; ++i) oldOffsets.push_back(valueOf(offsets, i));
  // Offsets become LONG so the new positions fit in any case. This changes the entry's size to 4 ×
  // count, so it must happen before out-of-line places are assigned; one offset stays inline.
  offsets.type = 4;
  offsets.value.assign(4 * size_t{offsets.count}, 0);  // filled in below
  // Directory, then the values that do not fit in their entries, then the pixel data.
  size_t end = 8 + 2 + 12 * entries.size() + 4;
  std::vector<size_t> placeOf(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].value.size() > 4) placeOf[i] = end, end += (entries[i].value.size() + 1) & ~size_t{1};
  Bytes pixels;
  std::vector<uint32_t> newOffsets;
  for (uint32_t i = 0; i < counts.count; ++i) {
    uint32_t from = oldOffsets.at(i), size = valueOf(counts, i);
    if (i + 1 == counts.count) {
      // The min clamps the cut, so a 100-byte strip with shortenLast 150 becomes 0 rather than
      // wrapping. The new count is written back in the entry's own width.
      size -= std::min(size, shortenLast);
      for (int k = 0; k < (counts.type == 3 ? 2 : 4); ++k)
        counts.value[(counts.type == 3 ? 2 : 4) * i + k] = uint8_t(size >> (8 * k));
    }
    // New offsets point into the pixel area, which follows all out-of-line values.
    newOffsets.push_back(static_cast<uint32_t>(end + pixels.size()));
    pixels.insert(pixels.end(), file.begin() + from, file.begin() + from + size);
  }
  for (uint32_t i = 0; i < offsets.count; ++i)
    for (int k = 0; k < 4; ++k) offsets.value[4 * i + k] = uint8_t(newOffsets[i] >> (8 * k));
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    put16(e.tag), put16(e.type), put32(e.count);
    if (e.value.size() > 4) {
      put32(static_cast<uint32_t>(placeOf[i]));
    } else {
      // Inline values are zero-padded to fill the four-byte field.
      Bytes inline4 = e.value;
      inline4.resize(4);
      out.insert(out.end(), inline4.begin(), inline4.end());
    }
  }
  put32(0);
  for (const Entry& e : entries)
    if (e.value.size() > 4) {
      out.insert(out.end(), e.value.begin(), e.value.end());
      if (e.value.size() % 2) out.push_back(0);
    }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// ---- JPEG 2000 ----------------------------------------------------------------------------------

namespace {
// This is a growable output with its own write position, since OpenJPEG may skip or seek as well
// as write. Skip and seek past the end extend the data with zeros.
struct MemoryOut {
  Bytes data;
  size_t position = 0;
};
OPJ_SIZE_T J2kWrite(void* buffer, OPJ_SIZE_T size, void* user) {
  MemoryOut* out = static_cast<MemoryOut*>(user);
  if (out->position + size > out->data.size()) out->data.resize(out->position + size);
  std::memcpy(out->data.data() + out->position, buffer, size);
  out->position += size;
  return size;
}
OPJ_OFF_T J2kSkip(OPJ_OFF_T count, void* user) {
  MemoryOut* out = static_cast<MemoryOut*>(user);
  out->position += static_cast<size_t>(count);
  if (out->position > out->data.size()) out->data.resize(out->position);
  return count;
}
OPJ_BOOL J2kSeek(OPJ_OFF_T position, void* user) {
  MemoryOut* out = static_cast<MemoryOut*>(user);
  out->position = static_cast<size_t>(position);
  if (out->position > out->data.size()) out->data.resize(out->position);
  return OPJ_TRUE;
}
}  // namespace

// OpenJPEG runs a lossless single-layer encode of the given components; failure throws only after
// everything is released.
Bytes EncodeJ2k(const J2kLayout& layout) {
  std::vector<opj_image_cmptparm_t> parameters(layout.components.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    opj_image_cmptparm_t& p = parameters[i];
    p.dx = layout.components[i].dx;
    p.dy = layout.components[i].dy;
    // Component size rounds up: width 5 with dx 2 gives 3 samples per row.
    p.w = (layout.width + p.dx - 1) / p.dx;
    p.h = (layout.height + p.dy - 1) / p.dy;
    p.prec = static_cast<OPJ_UINT32>(layout.precision);
    p.sgnd = layout.components[i].isSigned;
  }
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(parameters.size()), parameters.data(),
                                        static_cast<OPJ_COLOR_SPACE>(layout.colorSpace));
  image->x0 = image->y0 = 0;
  image->x1 = layout.width;
  image->y1 = layout.height;
  for (size_t i = 0; i < parameters.size(); ++i) {
    // Each component's samples must hold w × h values for its subsampled size. With alphaLast, the
    // last component is flagged as alpha.
    std::copy(layout.components[i].samples.begin(), layout.components[i].samples.end(), image->comps[i].data);
    if (layout.alphaLast && i + 1 == parameters.size()) image->comps[i].alpha = 1;
  }
  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  settings.tcp_numlayers = 1;
  settings.tcp_rates[0] = 0;  // lossless
  settings.cp_disto_alloc = 1;
  // A single resolution level means no wavelet decomposition levels. tcp_mct 0 disables the
  // multi-component transform, so samples are coded as given.
  settings.numresolution = 1;
  settings.tcp_mct = 0;
  if (layout.tileSize) {
    settings.tile_size_on = OPJ_TRUE;
    settings.cp_tdx = settings.cp_tdy = static_cast<int>(layout.tileSize);
  }
  opj_codec_t* codec = opj_create_compress(layout.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &settings, image);
  MemoryOut out;
  // OPJ_FALSE makes this an output stream; writes go through J2kWrite into out.
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, J2kWrite);
  opj_stream_set_skip_function(stream, J2kSkip);
  opj_stream_set_seek_function(stream, J2kSeek);
  bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
            opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("OpenJPEG could not encode the fixture");
  return out.data;
}

// Little CMS is called twice: first with a null buffer to learn the size, then to fill it. The
// profile handle is closed here, so the caller gives it up.
Bytes SavedProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

Bytes SrgbProfile() { return SavedProfile(cmsCreate_sRGBProfile()); }

// The picture is written into a fresh temporary folder, and the copy made into its "copies/"
// subfolder. stream chooses MakeCopy with two threads; otherwise MakeCopyFromWholePicture runs
// with one. The result is the copy's bytes as a string, or the error text.
std::string CopyOf(const Bytes& file, const std::string& name, int32_t size, bool stream,
                   const std::string& saveAs) {
  RegisterPictureTypes();
  test::TempFolder folder;
  WriteWholeFile(folder.Path(name), file);
  std::filesystem::create_directory(folder.Path("copies"));
  CopyOptions options;
  options.ImageFolder = folder.Path("copies/");
  options.SaveAs = saveAs;
  options.Threads = stream ? 2 : 1;
  try {
    const std::string path = folder.Path(name);
    const Bytes copy = ReadWholeFile(
        (stream ? MakeCopy(path, size, options) : MakeCopyFromWholePicture(path, size, options)).FinalPath);
    return std::string(copy.begin(), copy.end());
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

}  // namespace pictrim::fixtures
