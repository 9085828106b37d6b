#include "registry.h"

#include <vector>

#include "paths.h"
#include "readers.h"

namespace pictrim {

namespace {

struct PictureType {
  std::string extension;  // lower-cased, without the dot
  std::string description;
  const PictureReader* reader;
};

std::vector<PictureType>& Registry() {
  static std::vector<PictureType> registry;
  return registry;
}

struct BuiltInType {
  const char* extension;
  const char* description;
  const PictureReader* reader;
};

// In registration order. The first four rows are in every new registry; then the JPEG, PNG, GIF and
// JPEG 2000 units register theirs, then the pack of older formats (rows 12 to 51), whose
// descriptions come from its grouping of types, and last the newer formats read through their
// own libraries (HEIF and AVIF through libheif, WebP through libwebp). For a repeated extension
// the newest row wins.
const BuiltInType kBuiltInTypes[] = {
    {"wmf", "Metafiles", &MetafileReader},
    {"emf", "Enhanced Metafiles", &MetafileReader},
    {"ico", "Icons", &IconReader},
    {"bmp", "Bitmaps", &BitmapReader},
    {"jpeg", "JPEG Image File", &JPEGImageReader},
    {"jpg", "JPEG Image File", &JPEGImageReader},
    {"png", "Portable Network Graphics", &PNGObjectReader},
    {"gif", "GIF Image", &GIFImageReader},
    {"jp2", "JPEG 2000 Image", &Jpeg2000Reader},
    {"j2k", "JPEG 2000 Image", &Jpeg2000Reader},
    {"jpc", "JPEG 2000 Image", &Jpeg2000Reader},
    {"bmp", "Windows bitmaps", &BitmapReader},
    {"ico", "Windows icons", &IconReader},
    {"wmf", "Windows metafiles", &MetafileReader},
    {"emf", "Windows enhanced meta files", &MetafileReader},
    {"jfif", "JFIF images", &JPEGImageReader},
    {"jpg", "JPG images", &JPEGImageReader},
    {"jpe", "JPE images", &JPEGImageReader},
    {"jpeg", "JPEG images", &JPEGImageReader},
    {"rle", "Run length encoded Windows bitmaps", &BitmapReader},
    {"dib", "Device independant Windows bitmaps", &BitmapReader},
    {"win", "Truevision images", &TargaReader},
    {"vst", "Truevision images", &TargaReader},
    {"vda", "Truevision images", &TargaReader},
    {"tga", "Truevision images", &TargaReader},
    {"icb", "Truevision images", &TargaReader},
    {"tiff", "Macintosh TIFF images", &TIFFReader},
    {"tif", "PC TIF images", &TIFFReader},
    {"fax", "GFI fax images", &TIFFReader},
    {"eps", "Encapsulated Postscript images", &EPSReader},
    {"pcx", "ZSoft Paintbrush images", &PCXReader},
    {"pcc", "ZSoft Paintbrush images", &PCXReader},
    {"scr", "Word 5.x screen capture images", &PCXReader},
    {"rpf", "Alias/Wavefront images", &RLAReader},
    {"rla", "Alias/Wavefront images", &RLAReader},
    {"sgi", "SGI true color images", &SGIReader},
    {"rgba", "SGI true color images with alpha", &SGIReader},
    {"rgb", "SGI true color images", &SGIReader},
    {"bw", "SGI black/white images", &SGIReader},
    {"psd", "Photoshop images", &PSDReader},
    {"pdd", "Photoshop images", &PSDReader},
    {"ppm", "Portable pixel map images", &PPMReader},
    {"pgm", "Portable gray map images", &PPMReader},
    {"pbm", "Portable bitmap images", &PPMReader},
    {"cel", "Autodesk images", &AutodeskReader},
    {"pic", "Autodesk images", &AutodeskReader},
    {"pcd", "Kodak Photo-CD images", &PCDReader},
    {"gif", "CompuServe images", &GIFGraphicReader},
    {"cut", "Dr. Halo images", &CUTReader},
    {"psp", "Paintshop Pro images", &PSPReader},
    {"png", "Portable network graphic images", &PNGGraphicReader},
    {"heic", "HEIC images", &HEIFReader},
    {"heif", "HEIF images", &HEIFReader},
    {"hif", "HEIF images", &HEIFReader},
    {"avif", "AVIF images", &AVIFReader},
    {"webp", "WebP images", &WebPReader},
};

}  // namespace

void RegisterPictureType(const std::string& extension, const std::string& description,
                         const PictureReader* reader) {
  Registry().push_back({LowerCaseAnsi(extension), description, reader});
}

void RegisterPictureTypes() {
  static const bool registered = [] {
    for (const BuiltInType& type : kBuiltInTypes)
      RegisterPictureType(type.extension, type.description, type.reader);
    return true;
  }();
  (void)registered;
}

std::string PictureFilterText() {
  std::string descriptions, patterns;
  int count = 0;
  const std::vector<PictureType>& registry = Registry();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
    if (it->extension.empty() || !it->reader) continue;
    if (count > 0) {
      descriptions += '|';
      patterns += ';';
    }
    descriptions += it->description + " (*." + it->extension + ")|*." + it->extension;
    patterns += "*." + it->extension;
    ++count;
  }
  if (count > 1) return "All (" + patterns + ")|" + patterns + "|" + descriptions;
  return descriptions;
}

const PictureReader* FindPictureReader(const std::string& extension) {
  std::string wanted = LowerCaseAnsi(extension);
  const std::vector<PictureType>& registry = Registry();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it)
    if (it->extension == wanted) return it->reader;
  return nullptr;
}

bool IsPictureFile(const std::string& path) {
  std::string extension = LowerCaseAscii(ExtractFileExt(path));
  return !extension.empty() &&
         LowerCaseAscii(PictureFilterText()).find(extension) != std::string::npos;
}

}  // namespace pictrim
