// The picture-type registry: its rows, the filter text and the picture test.
#include <gtest/gtest.h>

#include <string>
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
#include "pcd.h"
#include "pcx.h"
#include "png_format.h"
#include "pnm.h"
#include "psd.h"
#include "psp.h"
#include "registry.h"
#include "rla.h"
#include "sgi.h"
#include "tga.h"
#include "tiff_format.h"
#include "webp.h"

namespace pictrim {
namespace {

// The whole filter text after start-up: the patterns of the 56 rows from the newest (WebP) to the
// oldest (the metafiles), twice, then each row's description with its pattern in the same order.
const char kFilterText[] =
    "All (*.webp;*.avif;*.hif;*.heif;*.heic;*.png;*.psp;*.cut;*.gif;*.pcd;*.pic;*.cel;*.pbm;*.pgm;"
    "*.ppm;*.pdd;*.psd;*.bw;*.rgb;*.rgba;*.sgi;*.rla;*.rpf;*.scr;*.pcc;*.pcx;*.eps;*.fax;*.tif;"
    "*.tiff;*.icb;*.tga;*.vda;*.vst;*.win;*.dib;*.rle;*.jpeg;*.jpe;*.jpg;*.jfif;*.emf;*.wmf;"
    "*.ico;*.bmp;*.jpc;*.j2k;*.jp2;*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|"
    "*.webp;*.avif;*.hif;*.heif;*.heic;*.png;*.psp;*.cut;*.gif;*.pcd;*.pic;*.cel;*.pbm;*.pgm;"
    "*.ppm;*.pdd;*.psd;*.bw;*.rgb;*.rgba;*.sgi;*.rla;*.rpf;*.scr;*.pcc;*.pcx;*.eps;*.fax;*.tif;"
    "*.tiff;*.icb;*.tga;*.vda;*.vst;*.win;*.dib;*.rle;*.jpeg;*.jpe;*.jpg;*.jfif;*.emf;*.wmf;"
    "*.ico;*.bmp;*.jpc;*.j2k;*.jp2;*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
    "WebP images (*.webp)|*.webp|AVIF images (*.avif)|*.avif|HEIF images (*.hif)|*.hif|"
    "HEIF images (*.heif)|*.heif|HEIC images (*.heic)|*.heic|"
    "Portable network graphic images (*.png)|*.png|Paintshop Pro images (*.psp)|*.psp|"
    "Dr. Halo images (*.cut)|*.cut|CompuServe images (*.gif)|*.gif|"
    "Kodak Photo-CD images (*.pcd)|*.pcd|Autodesk images (*.pic)|*.pic|"
    "Autodesk images (*.cel)|*.cel|Portable bitmap images (*.pbm)|*.pbm|"
    "Portable gray map images (*.pgm)|*.pgm|Portable pixel map images (*.ppm)|*.ppm|"
    "Photoshop images (*.pdd)|*.pdd|Photoshop images (*.psd)|*.psd|"
    "SGI black/white images (*.bw)|*.bw|SGI true color images (*.rgb)|*.rgb|"
    "SGI true color images with alpha (*.rgba)|*.rgba|SGI true color images (*.sgi)|*.sgi|"
    "Alias/Wavefront images (*.rla)|*.rla|Alias/Wavefront images (*.rpf)|*.rpf|"
    "Word 5.x screen capture images (*.scr)|*.scr|ZSoft Paintbrush images (*.pcc)|*.pcc|"
    "ZSoft Paintbrush images (*.pcx)|*.pcx|Encapsulated Postscript images (*.eps)|*.eps|"
    "GFI fax images (*.fax)|*.fax|PC TIF images (*.tif)|*.tif|"
    "Macintosh TIFF images (*.tiff)|*.tiff|Truevision images (*.icb)|*.icb|"
    "Truevision images (*.tga)|*.tga|Truevision images (*.vda)|*.vda|"
    "Truevision images (*.vst)|*.vst|Truevision images (*.win)|*.win|"
    "Device independant Windows bitmaps (*.dib)|*.dib|"
    "Run length encoded Windows bitmaps (*.rle)|*.rle|JPEG images (*.jpeg)|*.jpeg|"
    "JPE images (*.jpe)|*.jpe|JPG images (*.jpg)|*.jpg|JFIF images (*.jfif)|*.jfif|"
    "Windows enhanced meta files (*.emf)|*.emf|Windows metafiles (*.wmf)|*.wmf|"
    "Windows icons (*.ico)|*.ico|Windows bitmaps (*.bmp)|*.bmp|JPEG 2000 Image (*.jpc)|*.jpc|"
    "JPEG 2000 Image (*.j2k)|*.j2k|JPEG 2000 Image (*.jp2)|*.jp2|GIF Image (*.gif)|*.gif|"
    "Portable Network Graphics (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg|"
    "JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|"
    "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf";

// Each test registers the picture types first, since the filter text and lookups read the
// registry.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { RegisterPictureTypes(); }
};

// The text's fields between the "|", so that a difference is named by its place.
std::vector<std::string> FilterFields(const std::string& text) {
  // Starting from one empty field means text without any "|" gives one field, and "a||b" gives
  // three, the middle one empty.
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == '|')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

TEST_F(Registry, FilterTextListsAllRowsNewestFirst) {
  const std::vector<std::string> fields = FilterFields(PictureFilterText());
  const std::vector<std::string> expected = FilterFields(kFilterText);
  // Fields are compared one by one so that a failure names the first differing index; the sizes
  // are checked after the loop, so an extra or missing field shows up as well.
  for (size_t i = 0; i < fields.size() && i < expected.size(); ++i)
    EXPECT_EQ(fields[i], expected[i]) << "field " << i;
  EXPECT_EQ(fields.size(), expected.size());
}

TEST_F(Registry, EveryExtensionFindsItsFormatInAnyCase) {
  struct Case {
    const PictureFormat* format;
    std::vector<const char*> extensions;
  } cases[] = {
      {&MetafileFormat, {"wmf", "emf", "eMf"}},
      {&IcoFormat, {"ico"}},
      {&BmpFormat, {"bmp", "rle", "dib"}},
      {&JpegFormat, {"jpeg", "jpg", "jfif", "jpe", "JPG"}},
      {&PngFormat, {"png"}},
      {&GifFormat, {"gif"}},
      {&Jpeg2000Format, {"jp2", "j2k", "jpc", "JP2"}},
      {&TgaFormat, {"win", "vst", "vda", "tga", "icb"}},
      {&TiffFormat, {"tiff", "tif", "fax", "Tiff"}},
      {&EpsFormat, {"eps"}},
      {&PcxFormat, {"pcx", "pcc", "scr"}},
      {&RlaFormat, {"rpf", "rla"}},
      {&SgiFormat, {"sgi", "rgba", "rgb", "bw"}},
      {&PsdFormat, {"psd", "pdd"}},
      {&PnmFormat, {"ppm", "pgm", "pbm"}},
      {&AutodeskFormat, {"cel", "pic"}},
      {&PcdFormat, {"pcd"}},
      {&CutFormat, {"cut"}},
      {&PspFormat, {"psp"}},
      {&HeifFormat, {"heic", "heif", "hif", "HEIC"}},
      {&AvifFormat, {"avif", "Avif"}},
      {&WebPFormat, {"webp", "WEBP"}},
  };
  // Every listed extension must find its format regardless of letter case: "eMf", "JPG" and "WEBP"
  // match like their lower-case forms.
  for (const Case& c : cases)
    for (const char* extension : c.extensions)
      EXPECT_EQ(FindPictureReader(extension), c.format) << extension << " should be read as " << c.format->Name;
  // Lookup matches only a whole extension: a prefix such as "jp", a leading dot, a trailing space
  // and the empty text all give nullptr.
  for (const char* unknown : {"", "jp", "x", "c", "txt", "raw", ".png", "png ", "hei", "web", "avi"})
    EXPECT_EQ(FindPictureReader(unknown), nullptr) << '"' << unknown << '"';
}

// Unlike FindPictureReader, this test searches for the path's extension anywhere in the filter
// text, so fragments such as "hei" or "c" count as pictures.
TEST_F(Registry, PictureTestSearchesTheExtensionInTheFilterText) {
  struct Case {
    const char* path;
    bool picture;
  } cases[] = {
      {"C:\\Pics\\photo.JPG", true},     {"photo.jpeg", true},   {"photo.jfif", true},
      {"photo.tiff", true},               {"photo.pcx", true},    {"photo.jp2", true},
      {"anim.gif", true},                 {"logo.png", true},     {"C:/Pics/scan.Tif", true},
      {"IMG_0001.HEIC", true},            {"photo.heif", true},   {"photo.hif", true},
      {"photo.avif", true},               {"banner.webp", true},
      {"photo.hei", true},                // part of *.heic
      {"movie.avi", true},                // part of *.avif: the loader then refuses it
      {"photo.", true},                   // the dot alone occurs in the text
      {"photo.jp", true},                 // part of *.jpg
      {"notes.ps", true},                 // part of *.psd
      {"main.c", true},                   // part of *.cel
      {"photo.x", true},                  // in "Word 5.x screen capture images"
      {"photo", false},                   {"C:\\my.pics\\photo", false},
      {"D:photo", false},                 {"photo.txt", false},
      {"photo.raw", false},               {"", false},
      {"photo.PNG ", false},              {"archive.png.zip", false},
  };
  // A path counts only when its last part has an extension: the dot in "C:\my.pics" belongs to a
  // directory, "archive.png.zip" ends in "zip", and "photo.PNG " keeps its trailing space.
  for (const Case& c : cases) EXPECT_EQ(IsPictureFile(c.path), c.picture) << c.path;
}

}  // namespace
}  // namespace pictrim
