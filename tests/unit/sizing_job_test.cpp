// The picture steps of a sizing job: a copy never replaces its own picture, and memory running out
// anywhere is one clear error.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "failing_allocations.h"
#include "fileio.h"
#include "picture_fixtures.h"
#include "loader.h"
#include "registry.h"
#include "savecopy.h"
#include "sizing_job.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

TEST(MakeCopy, NeverReplacesItsOwnPictureWhateverTheSpelling) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path("pics"));
  std::filesystem::create_directory(folder.Path("copies"));
  const std::string picture = folder.Path("pics/photo.png");
  // The content is not a PNG, so each case below passes only if the refusal comes before the
  // picture is read; a decoding error would carry another message.
  std::ofstream(picture) << "the picture";
  // The same file in the image folder: a hard link.
  std::filesystem::create_hard_link(picture, folder.Path("copies/photo.png"));

  // One attempt: the picture to copy, the image folder to copy into, and the SaveAs extension,
  // where empty means the default.
  struct Case {
    const char* name;
    std::string path, folder, saveAs;
  } cases[] = {
      {"same folder", picture, folder.Path("pics/"), ""},
      {"another spelling of the folder", picture, folder.Path("copies/../pics/"), ""},
      {"the extension named again", picture, folder.Path("pics/"), ".png"},
      {"a hard link in the image folder", picture, folder.Path("copies/"), ""},
  };
  for (const Case& c : cases) {
    CopyOptions options;
    options.ImageFolder = c.folder;
    options.SaveAs = c.saveAs;
    try {
      MakeCopy(c.path, 100, options);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& e) {
      // The refusal must be the plain Exception class, not a subclass.
      EXPECT_STREQ(e.ClassName(), "Exception") << c.name;
      EXPECT_NE(e.Message().find("would replace the picture itself"), std::string::npos) << c.name << ": " << e.Message();
    }
  }
  // After all four refusals, the picture still holds its original text, so nothing was written
  // over it.
  std::ifstream in(picture);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the picture");
}

TEST(MakeCopy, PosixFileNamesKeepColonsAndBackslashes) {
  // The copy of pics/12:30.png in pics/ would be pics/12:30.png itself only when the name is kept
  // whole; with Windows' rules it would be pics/30.png.
  TempFolder folder;
  for (const char* name : {"12:30.png", "a\\b.png"}) {
    const std::string picture = folder.Path(name);
    std::ofstream(picture) << "the picture";
    CopyOptions options;
    options.ImageFolder = folder.Path();
    // The image folder ends with "/", so the copy's path equals the picture's own path only when
    // ":" and "\" stay part of the file name.
    options.PosixFileNames = true;
    try {
      MakeCopy(picture, 100, options);
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("would replace the picture itself"), std::string::npos) << name << ": " << e.Message();
    }
  }
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MakeCopy, AFileOfThePicturesOwnFolderOrOfTheRunIsNeverReplaced) {
  RegisterPictureTypes();
  TempFolder folder;
  std::filesystem::create_directory(folder.Path("copies"));
  WriteWholeFile(folder.Path("photo.jpeg"), BitmapToJpeg(GradientBitmap(20, 10), 90));
  WriteWholeFile(folder.Path("copies/scan.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  // photo.jpg is the name the JPEG copy of photo.jpeg takes in this folder, and copies/photo.jpg
  // is the same name in the image folder.
  std::ofstream(folder.Path("photo.jpg")) << "another picture";
  std::ofstream(folder.Path("copies/photo.jpg")) << "an earlier copy";
  const std::string scan = folder.Path("copies/scan.png");
  std::ofstream(folder.Path("scan.png")) << "a picture of the run";

  struct Case {
    const char* name;
    std::string picture, imageFolder, message;
  } cases[] = {
      {"own folder", folder.Path("photo.jpeg"), folder.Path(),
       "The copy of \"" + folder.Path("photo.jpeg") + "\" would replace \"" + folder.Path("photo.jpg") +
           "\" in the picture's own folder; choose another image folder"},
      {"own folder spelled otherwise", folder.Path("photo.jpeg"), folder.Path("copies/.."),
       "The copy of \"" + folder.Path("photo.jpeg") + "\" would replace \"" + folder.Path("copies/../photo.jpg") +
           "\" in the picture's own folder; choose another image folder"},
      {"a picture of the run", scan, folder.Path(),
       "The copy of \"" + scan + "\" would replace \"" + folder.Path("scan.png") +
           "\", one of the pictures of this run"},
  };
  for (const Case& c : cases) {
    CopyOptions options;
    options.ImageFolder = c.imageFolder;
    options.PosixFileNames = true;
    // Both scan files count as pictures of this run, so a copy that lands on either of them must
    // be refused.
    options.Sources = {*IdentifyFile(folder.Path("scan.png")), *IdentifyFile(scan)};
    try {
      MakeCopy(c.picture, 8, options);
      ADD_FAILURE() << c.name << ": copied";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "Exception") << c.name;
      // The message must match exactly, and it keeps the folder as the caller spelled it, as in
      // "copies/../photo.jpg".
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
  // Neither protected file was touched by the refused copies.
  EXPECT_EQ(Text(folder.Path("photo.jpg")), "another picture");
  EXPECT_EQ(Text(folder.Path("scan.png")), "a picture of the run");

  // An earlier copy in an image folder of its own is replaced, as is a file that is no picture of
  // the run; in the picture's own folder a free name is taken.
  CopyOptions options;
  options.ImageFolder = folder.Path("copies/");
  // copies/photo.jpg held only text before this call, so a width of 18 shows it now holds the new
  // copy.
  EXPECT_EQ(MakeCopy(folder.Path("photo.jpeg"), 8, options).FinalPath, folder.Path("copies/photo.jpg"));
  EXPECT_EQ(LoadWorkingBitmap(folder.Path("copies/photo.jpg")).Width(), 18);
  options.ImageFolder = folder.Path();
  options.SaveAs = ".bmp";
  // In the picture's own folder, photo.bmp is a name no file has yet, so the copy is allowed
  // there.
  EXPECT_EQ(MakeCopy(folder.Path("photo.jpeg"), 8, options).FinalPath, folder.Path("photo.bmp"));
}

TEST(MakeCopy, AFolderWithoutItsFinalSeparatorReceivesTheCopy) {
  RegisterPictureTypes();
  TempFolder folder;
  std::filesystem::create_directory(folder.Path("Pics"));
  WriteWholeFile(folder.Path("a.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  CopyOptions options;
  options.ImageFolder = folder.Path("Pics");
  options.PosixFileNames = true;
  // "Pics" gets a "/" before the file name rather than being joined into "Picsa.png".
  EXPECT_EQ(MakeCopy(folder.Path("a.png"), 10, options).FinalPath, folder.Path("Pics/a.png"));
  EXPECT_FALSE(std::filesystem::exists(folder.Path("Picsa.png")));
  // Windows' rules: "\\" is added; "/" and ":" already end a folder.
  struct Case {
    const char* folder;
    const char* copy;
  } cases[] = {{"C:\\Pics", "C:\\Pics\\a.jpg"}, {"C:\\Pics\\", "C:\\Pics\\a.jpg"}, {"C:", "C:a.jpg"},
               {"C:/Pics", "C:/Pics\\a.jpg"}, {"C:/Pics/", "C:/Pics/a.jpg"}, {"", "a.jpg"}};
  // These options leave PosixFileNames unset, so Windows rules apply; the copy's name takes the
  // .jpg extension, and an empty folder gives the bare name.
  for (const Case& c : cases) {
    CopyOptions windows;
    windows.ImageFolder = c.folder;
    EXPECT_EQ(CopyPathOf("D:\\photos\\a.jpeg", windows), c.copy) << c.folder;
  }
}

// Worked numbers for a 600-pixel side fitted to 250: a short side of 4 gives 4 * 250 / 600 = 1.67,
// rounded to 2; 3 gives 1.25, rounded to 1; 1 gives 0.42, which would round to 0 and is kept at 1.
TEST(MakeCopy, ASideFittedToNothingKeepsOnePixel) {
  RegisterPictureTypes();
  TempFolder folder;
  struct Case {
    int32_t width, height, size;
    int32_t copyWidth, copyHeight;
  } cases[] = {{1, 600, 250, 1, 250}, {600, 1, 250, 250, 1}, {3, 600, 250, 1, 250}, {4, 600, 250, 2, 250}};
  for (const Case& c : cases) {
    WriteWholeFile(folder.Path("thin.bmp"), BitmapToBmp(GradientBitmap(c.width, c.height)));
    CopyOptions options;
    options.ImageFolder = folder.Path("out/");
    // Without a frame, the copy's size is the fitted picture alone.
    options.AddFrame = false;
    // create_directory only returns false when the folder exists, so repeating it on each case is
    // harmless.
    std::filesystem::create_directory(options.ImageFolder);
    TBitmap copy = LoadWorkingBitmap(MakeCopy(folder.Path("thin.bmp"), c.size, options).FinalPath);
    EXPECT_EQ(copy.Width(), c.copyWidth) << c.width << "x" << c.height;
    EXPECT_EQ(copy.Height(), c.copyHeight) << c.width << "x" << c.height;
  }
}

TEST(MakeCopy, ACopyUnderAnotherNameInThePicturesFolderIsAllowed) {
  RegisterPictureTypes();
  TempFolder folder;
  const std::string picture = folder.Path("scan.tif");
  fixtures::TiffPage page;
  page.width = 4;
  page.height = 3;
  page.rows = fixtures::Bytes(4 * 3 * 3, 0x80);
  const fixtures::Bytes tiff = fixtures::EncodeTiff({page});
  WriteWholeFile(picture, tiff);
  CopyOptions options;
  options.ImageFolder = folder.Path();
  // The source is a TIFF and the copy a JPEG, so scan.jpg differs from the picture's own name and
  // is accepted in its folder.
  EXPECT_EQ(MakeCopy(picture, 100, options).FinalPath, folder.Path("scan.jpg"));
  const fixtures::Bytes copy = ReadWholeFile(folder.Path("scan.jpg"));
  // A JPEG file starts with the bytes FF D8.
  EXPECT_TRUE(copy.size() > 2 && copy[0] == 0xFF && copy[1] == 0xD8) << "a JPEG copy";
  // The source TIFF is still byte for byte as written.
  EXPECT_EQ(ReadWholeFile(picture), tiff);
}

TEST(MakeCopy, MemoryRunningOutWhileRowsStreamIsTheOneErrorAndWritesNothing) {
  RegisterPictureTypes();
  test::TempFolder folder;
  // The PNG reader takes its row of blue, green, red and alpha (4 x 1237 bytes) with the first row,
  // on the decoding thread.
  fixtures::PngLayout png;
  png.width = 1237, png.height = 100, png.colorType = PNG_COLOR_TYPE_RGBA;
  png.rows = fixtures::Bytes(1237 * 100 * 4, 90);
  WriteWholeFile(folder.Path("alpha.png"), fixtures::EncodePng(png));
  std::filesystem::create_directory(folder.Path("copies"));
  CopyOptions options;
  options.ImageFolder = folder.Path("copies/");
  // With two threads, the allocation that fails happens on the decoding thread, and its error must
  // still reach this caller as the one exception.
  options.Threads = 2;
  std::string error;
  {
    test::FailingAllocations failing(SIZE_MAX, 4 * 1237);
    try {
      MakeCopy(folder.Path("alpha.png"), 250, options);
    } catch (const Exception& e) {
      error = std::string(e.ClassName()) + ": " + e.Message();
    }
  }
  // The failure arrives as EOutOfMemory and names the picture, and no other error replaces it.
  EXPECT_EQ(error, "EOutOfMemory: Not enough memory for the picture \"" + folder.Path("alpha.png") + "\".");
  // No partial copy is left behind in the image folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path("copies")));
  // Once allocations work again, the same job succeeds, so the failure left no lasting state
  // behind.
  EXPECT_NO_THROW(MakeCopy(folder.Path("alpha.png"), 250, options));
}

}  // namespace
}  // namespace pictrim
