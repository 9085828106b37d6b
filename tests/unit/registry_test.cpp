// The picture-type registry: its rows, the filter text and the picture test.
#include <gtest/gtest.h>

#include <string>

#include "registry.h"

namespace pictrim {
namespace {

struct Row {
  const char* extension;
  const char* description;
  const char* reader;
};

// The registry after start-up, oldest row first.
const Row kRows[] = {
    {"wmf", "Metafiles", "TMetafile"},
    {"emf", "Enhanced Metafiles", "TMetafile"},
    {"ico", "Icons", "TIcon"},
    {"bmp", "Bitmaps", "TBitmap"},
    {"jpeg", "JPEG Image File", "TJPEGImage"},
    {"jpg", "JPEG Image File", "TJPEGImage"},
    {"png", "Portable Network Graphics", "TPNGObject"},
    {"gif", "GIF Image", "TGIFImage"},
    {"jp2", "JPEG 2000 Image", "TJpeg2000Bitmap"},
    {"j2k", "JPEG 2000 Image", "TJpeg2000Bitmap"},
    {"jpc", "JPEG 2000 Image", "TJpeg2000Bitmap"},
    {"bmp", "Windows bitmaps", "TBitmap"},
    {"ico", "Windows icons", "TIcon"},
    {"wmf", "Windows metafiles", "TMetafile"},
    {"emf", "Windows enhanced meta files", "TMetafile"},
    {"jfif", "JFIF images", "TJPEGImage"},
    {"jpg", "JPG images", "TJPEGImage"},
    {"jpe", "JPE images", "TJPEGImage"},
    {"jpeg", "JPEG images", "TJPEGImage"},
    {"rle", "Run length encoded Windows bitmaps", "TBitmap"},
    {"dib", "Device independant Windows bitmaps", "TBitmap"},
    {"win", "Truevision images", "TTargaGraphic"},
    {"vst", "Truevision images", "TTargaGraphic"},
    {"vda", "Truevision images", "TTargaGraphic"},
    {"tga", "Truevision images", "TTargaGraphic"},
    {"icb", "Truevision images", "TTargaGraphic"},
    {"tiff", "Macintosh TIFF images", "TTIFFGraphic"},
    {"tif", "PC TIF images", "TTIFFGraphic"},
    {"fax", "GFI fax images", "TTIFFGraphic"},
    {"eps", "Encapsulated Postscript images", "TEPSGraphic"},
    {"pcx", "ZSoft Paintbrush images", "TPCXGraphic"},
    {"pcc", "ZSoft Paintbrush images", "TPCXGraphic"},
    {"scr", "Word 5.x screen capture images", "TPCXGraphic"},
    {"rpf", "Alias/Wavefront images", "TRLAGraphic"},
    {"rla", "Alias/Wavefront images", "TRLAGraphic"},
    {"sgi", "SGI true color images", "TSGIGraphic"},
    {"rgba", "SGI true color images with alpha", "TSGIGraphic"},
    {"rgb", "SGI true color images", "TSGIGraphic"},
    {"bw", "SGI black/white images", "TSGIGraphic"},
    {"psd", "Photoshop images", "TPSDGraphic"},
    {"pdd", "Photoshop images", "TPSDGraphic"},
    {"ppm", "Portable pixel map images", "TPPMGraphic"},
    {"pgm", "Portable gray map images", "TPPMGraphic"},
    {"pbm", "Portable bitmap images", "TPPMGraphic"},
    {"cel", "Autodesk images", "TAutodeskGraphic"},
    {"pic", "Autodesk images", "TAutodeskGraphic"},
    {"pcd", "Kodak Photo-CD images", "TPCDGraphic"},
    {"gif", "CompuServe images", "TGIFGraphic"},
    {"cut", "Dr. Halo images", "TCUTGraphic"},
    {"psp", "Paintshop Pro images", "TPSPGraphic"},
    {"png", "Portable network graphic images", "TPNGGraphic"},
    {"heic", "HEIC images", "THEIFGraphic"},
    {"heif", "HEIF images", "THEIFGraphic"},
    {"hif", "HEIF images", "THEIFGraphic"},
    {"avif", "AVIF images", "TAVIFGraphic"},
    {"webp", "WebP images", "TWebPGraphic"},
};

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { RegisterPictureTypes(); }
};

TEST_F(Registry, FilterTextListsAllRowsNewestFirst) {
  static_assert(std::size(kRows) == 56);
  std::string patterns, pairs;
  for (size_t i = std::size(kRows); i-- > 0;) {
    const Row& row = kRows[i];
    if (!patterns.empty()) patterns += ';', pairs += '|';
    patterns += std::string("*.") + row.extension;
    pairs += std::string(row.description) + " (*." + row.extension + ")|*." + row.extension;
  }
  const std::string text = PictureFilterText();
  EXPECT_EQ(text, "All (" + patterns + ")|" + patterns + "|" + pairs);
  // The shape, spelled out at both ends.
  EXPECT_EQ(text.rfind("All (*.webp;*.avif;*.hif;*.heif;*.heic;*.png;*.psp;*.cut;*.gif;", 0), 0u);
  EXPECT_NE(text.find(";*.bmp;*.ico;*.emf;*.wmf)|*.webp;*.avif;"), std::string::npos);
  EXPECT_NE(text.find("*.wmf|WebP images (*.webp)|*.webp|AVIF images (*.avif)|*.avif|HEIF images (*.hif)|*.hif|"
                      "HEIF images (*.heif)|*.heif|HEIC images (*.heic)|*.heic|"
                      "Portable network graphic images (*.png)|*.png|Paintshop Pro images (*.psp)|"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("|Icons (*.ico)|*.ico|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf"));
}

TEST_F(Registry, TheNewestRowOfAnExtensionWinsInAnyCase) {
  for (const Row& row : kRows) {
    const char* newest = nullptr;
    for (const Row& other : kRows)
      if (std::string(other.extension) == row.extension) newest = other.reader;
    const PictureReader* reader = FindPictureReader(row.extension);
    ASSERT_NE(reader, nullptr) << row.extension;
    EXPECT_STREQ(reader->ClassName, newest) << row.extension;
  }
  struct Case {
    const char* extension;
    const char* reader;
  } cases[] = {{"gif", "TGIFGraphic"}, {"png", "TPNGGraphic"}, {"JPG", "TJPEGImage"},
               {"Tiff", "TTIFFGraphic"}, {"JP2", "TJpeg2000Bitmap"}, {"eMf", "TMetafile"},
               {"HEIC", "THEIFGraphic"}, {"Avif", "TAVIFGraphic"}, {"WEBP", "TWebPGraphic"}};
  for (const Case& c : cases) {
    ASSERT_NE(FindPictureReader(c.extension), nullptr) << c.extension;
    EXPECT_STREQ(FindPictureReader(c.extension)->ClassName, c.reader) << c.extension;
  }
  for (const char* unknown : {"", "jp", "x", "c", "txt", "raw", ".png", "png ", "hei", "web", "avi"})
    EXPECT_EQ(FindPictureReader(unknown), nullptr) << '"' << unknown << '"';
}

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
  for (const Case& c : cases) EXPECT_EQ(IsPictureFile(c.path), c.picture) << c.path;
}

}  // namespace
}  // namespace pictrim
