/*
 * Keeps the picture types as one process-wide list of extension, description and format rows,
 * which only ever grows. RegisterPictureTypes appends the built-in table once, and
 * RegisterPictureType appends any other row. Reader lookups walk the list from its end, so a later
 * row for an extension hides earlier ones. The filter text, by contrast, lists every row, newest
 * first. The list is empty until something is registered, so registration must come before
 * FindPictureReader, PictureFilterText or IsPictureFile give useful answers.
 */
#include "registry.h"

#include <vector>

#include "autodesk.h"
#include "bmp.h"
#include "cut.h"
#include "eps.h"
#include "gif.h"
#include "heif.h"
#include "ico.h"
#include "jpeg.h"
#include "jpeg2000.h"
#include "metafile.h"
#include "paths.h"
#include "pcd.h"
#include "pcx.h"
#include "png_format.h"
#include "pnm.h"
#include "psd.h"
#include "psp.h"
#include "rla.h"
#include "sgi.h"
#include "tga.h"
#include "tiff_format.h"
#include "webp.h"

namespace pictrim {

namespace {

// The extension is lower-cased when stored, so lookups lower-case the wanted extension too. A row
// with an empty extension or a null format is left out of the filter text.
struct PictureType {
  std::string extension;  // lower-cased, without the dot
  std::string description;
  const PictureFormat* format;
};

// A function-local static is built on its first call, whatever order other files' statics start up
// in, and it lives for the whole run.
std::vector<PictureType>& Registry() {
  static std::vector<PictureType> registry;
  return registry;
}

// Holds string literals and descriptor pointers, which registration copies into PictureType rows.
struct BuiltInType {
  const char* extension;
  const char* description;
  const PictureFormat* format;
};

// In registration order. The first four rows are in every new registry; then the JPEG, PNG, GIF and
// JPEG 2000 units register theirs, then the pack of older formats (rows 12 to 51), whose
// descriptions come from its grouping of types, and last the newer formats read through their
// own libraries (HEIF and AVIF through libheif, WebP through libwebp). For a repeated extension
// the newest row wins. Each row points at its format's descriptor, which the format's header
// exports; repeated extensions name the same format.
const BuiltInType kBuiltInTypes[] = {
    {"wmf", "Metafiles", &MetafileFormat},
    {"emf", "Enhanced Metafiles", &MetafileFormat},
    {"ico", "Icons", &IcoFormat},
    {"bmp", "Bitmaps", &BmpFormat},
    {"jpeg", "JPEG Image File", &JpegFormat},
    {"jpg", "JPEG Image File", &JpegFormat},
    {"png", "Portable Network Graphics", &PngFormat},
    {"gif", "GIF Image", &GifFormat},
    {"jp2", "JPEG 2000 Image", &Jpeg2000Format},
    {"j2k", "JPEG 2000 Image", &Jpeg2000Format},
    {"jpc", "JPEG 2000 Image", &Jpeg2000Format},
    {"bmp", "Windows bitmaps", &BmpFormat},
    {"ico", "Windows icons", &IcoFormat},
    {"wmf", "Windows metafiles", &MetafileFormat},
    {"emf", "Windows enhanced meta files", &MetafileFormat},
    {"jfif", "JFIF images", &JpegFormat},
    {"jpg", "JPG images", &JpegFormat},
    {"jpe", "JPE images", &JpegFormat},
    {"jpeg", "JPEG images", &JpegFormat},
    {"rle", "Run length encoded Windows bitmaps", &BmpFormat},
    {"dib", "Device independant Windows bitmaps", &BmpFormat},
    {"win", "Truevision images", &TgaFormat},
    {"vst", "Truevision images", &TgaFormat},
    {"vda", "Truevision images", &TgaFormat},
    {"tga", "Truevision images", &TgaFormat},
    {"icb", "Truevision images", &TgaFormat},
    {"tiff", "Macintosh TIFF images", &TiffFormat},
    {"tif", "PC TIF images", &TiffFormat},
    {"fax", "GFI fax images", &TiffFormat},
    {"eps", "Encapsulated Postscript images", &EpsFormat},
    {"pcx", "ZSoft Paintbrush images", &PcxFormat},
    {"pcc", "ZSoft Paintbrush images", &PcxFormat},
    {"scr", "Word 5.x screen capture images", &PcxFormat},
    {"rpf", "Alias/Wavefront images", &RlaFormat},
    {"rla", "Alias/Wavefront images", &RlaFormat},
    {"sgi", "SGI true color images", &SgiFormat},
    {"rgba", "SGI true color images with alpha", &SgiFormat},
    {"rgb", "SGI true color images", &SgiFormat},
    {"bw", "SGI black/white images", &SgiFormat},
    {"psd", "Photoshop images", &PsdFormat},
    {"pdd", "Photoshop images", &PsdFormat},
    {"ppm", "Portable pixel map images", &PnmFormat},
    {"pgm", "Portable gray map images", &PnmFormat},
    {"pbm", "Portable bitmap images", &PnmFormat},
    {"cel", "Autodesk images", &AutodeskFormat},
    {"pic", "Autodesk images", &AutodeskFormat},
    {"pcd", "Kodak Photo-CD images", &PcdFormat},
    {"gif", "CompuServe images", &GifFormat},
    {"cut", "Dr. Halo images", &CutFormat},
    {"psp", "Paintshop Pro images", &PspFormat},
    {"png", "Portable network graphic images", &PngFormat},
    {"heic", "HEIC images", &HeifFormat},
    {"heif", "HEIF images", &HeifFormat},
    {"hif", "HEIF images", &HeifFormat},
    {"avif", "AVIF images", &AvifFormat},
    {"webp", "WebP images", &WebPFormat},
};

}  // namespace

// Appends without looking for an existing row. The new row then wins lookups for its extension,
// because they search from the end.
void RegisterPictureType(const std::string& extension, const std::string& description,
                         const PictureFormat* format) {
  Registry().push_back({LowerCaseAnsi(extension), description, format});
}

void RegisterPictureTypes() {
  // The static's initializer runs only on the first call, so repeated calls never add the table
  // twice. A row registered directly before this call is hidden by a built-in row with the same
  // extension; one registered after it hides the built-in row.
  static const bool registered = [] {
    for (const BuiltInType& type : kBuiltInTypes)
      RegisterPictureType(type.extension, type.description, type.format);
    return true;
  }();
  (void)registered;
}

std::string PictureFilterText() {
  std::string descriptions, patterns;
  int count = 0;
  const std::vector<PictureType>& registry = Registry();
  // Goes newest first. An extension registered twice, such as png in the built-in table, appears
  // twice, once for each row.
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
    if (it->extension.empty() || !it->format) continue;
    if (count > 0) {
      descriptions += '|';
      patterns += ';';
    }
    // Each entry is a description and a pattern separated by '|', and entries are joined by '|'.
    descriptions += it->description + " (*." + it->extension + ")|*." + it->extension;
    patterns += "*." + it->extension;
    ++count;
  }
  // Rows bmp "Bitmaps" then ico "Icons" give All (*.ico;*.bmp)|*.ico;*.bmp|Icons
  // (*.ico)|*.ico|Bitmaps (*.bmp)|*.bmp. One entry gets no All pair, and no entries give an empty
  // string.
  if (count > 1) return "All (" + patterns + ")|" + patterns + "|" + descriptions;
  return descriptions;
}

// Both sides are compared lower-cased. The result is null when no row matches, which is always the
// case before anything is registered.
const PictureFormat* FindPictureReader(const std::string& extension) {
  std::string wanted = LowerCaseAnsi(extension);
  const std::vector<PictureType>& registry = Registry();
  // The newest matching row decides which format is returned.
  for (auto it = registry.rbegin(); it != registry.rend(); ++it)
    if (it->extension == wanted) return it->format;
  return nullptr;
}

// Builds the whole filter text on every call and searches its lower-cased form for the extension
// as a substring; an empty extension always gives false.
bool IsPictureFile(const std::string& path) {
  std::string extension = LowerCaseAscii(ExtractFileExt(path));
  return !extension.empty() &&
         LowerCaseAscii(PictureFilterText()).find(extension) != std::string::npos;
}

}  // namespace pictrim
