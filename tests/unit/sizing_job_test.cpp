// The picture steps of a sizing job: a copy never replaces its own picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
  std::ofstream(picture) << "the picture";
  // The same file in the image folder: a hard link.
  std::filesystem::create_hard_link(picture, folder.Path("copies/photo.png"));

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
      EXPECT_STREQ(e.ClassName(), "Exception") << c.name;
      EXPECT_NE(e.Message().find("would replace the picture itself"), std::string::npos) << c.name << ": " << e.Message();
    }
  }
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
    options.PosixFileNames = true;
    try {
      MakeCopy(picture, 100, options);
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("would replace the picture itself"), std::string::npos) << name << ": " << e.Message();
    }
  }
}

TEST(MakeCopy, ACopyUnderAnotherNameInThePicturesFolderIsAllowed) {
  TempFolder folder;
  const std::string picture = folder.Path("scan.tif");
  std::ofstream(picture) << "not really a picture";
  CopyOptions options;
  options.ImageFolder = folder.Path();  // the copy would be scan.jpg
  try {
    MakeCopy(picture, 100, options);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().find("would replace"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace pictrim
