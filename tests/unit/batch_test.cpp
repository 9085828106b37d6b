// A batch of pictures: no copy takes the name of an earlier picture's copy or replaces a picture of
// the batch, whatever the image folder's spelling and however many pictures are copied at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "batch.h"
#include "fileio.h"
#include "loader.h"
#include "png_format.h"
#include "registry.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

// The pictures every batch may take, each of its own width so that a copy shows its picture.
void WritePictures(const TempFolder& folder) {
  // Each picture has its own width, from 20 to 25. x.bmp holds PNG bytes under a .bmp name,
  // out/x.png is a picture already in the image folder, and bad.png holds text, so loading it
  // fails.
  for (const char* name : {"a", "b", "c", "out"}) std::filesystem::create_directory(folder.Path(name));
  WriteWholeFile(folder.Path("a/x.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  WriteWholeFile(folder.Path("b/x.png"), BitmapToPng(GradientBitmap(21, 10), 8));
  WriteWholeFile(folder.Path("c/X.png"), BitmapToPng(GradientBitmap(22, 10), 8));
  WriteWholeFile(folder.Path("x.bmp"), BitmapToPng(GradientBitmap(23, 10), 8));
  WriteWholeFile(folder.Path("other.png"), BitmapToPng(GradientBitmap(24, 10), 8));
  WriteWholeFile(folder.Path("out/x.png"), BitmapToPng(GradientBitmap(25, 10), 8));  // a picture, no copy
  std::ofstream(folder.Path("bad.png")) << "no picture";
}

// Sorted so that comparisons do not depend on the order in which the directory is listed.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the whole file in binary mode so that its bytes compare exactly.
std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The failure of a picture refused for the name of an earlier picture's copy; {0} stands for the
// batch's folder.
std::string SameName(const std::string& refused, const std::string& earlier, const std::string& copy) {
  // {0} is replaced by the batch folder's path in the test's check loop, after the refused
  // picture's path and ": " are put in front.
  return "Exception: The copy of \"{0}" + refused + "\" would replace the copy of \"{0}" + earlier +
         "\" made by this run, \"{0}" + copy + "\"";
}

TEST(RunBatch, RefusesEveryCopyThatWouldReplaceACopyOrAPictureOfTheBatch) {
  RegisterPictureTypes();
  struct Case {
    const char* name;
    std::vector<std::string> pictures;
    std::string imageFolder, saveAs;
    // False makes names that differ only in case collide, as the "names in another case" case
    // expects.
    bool posixFileNames;
    std::vector<std::string> copies;                            // in out/
    std::vector<std::pair<std::string, std::string>> failures;  // picture, start of "CLASS: MESSAGE"
  } cases[] = {
      {"one name from two folders", {"a/x.png", "b/x.png", "other.png"}, "out/", "", true, {"x.png", "other.png"},
       {{"b/x.png", SameName("b/x.png", "a/x.png", "out/x.png")}}},
      {"the folder without its separator", {"a/x.png", "b/x.png", "other.png"}, "out", "", true,
       {"x.png", "other.png"}, {{"b/x.png", SameName("b/x.png", "a/x.png", "out/x.png")}}},
      {"names in another case", {"a/x.png", "c/X.png"}, "out/", "", false, {"x.png"},
       {{"c/X.png", SameName("c/X.png", "a/x.png", "out/X.png")}}},
      {"one name through --as", {"a/x.png", "x.bmp"}, "out/", ".png", true, {"x.png"},
       {{"x.bmp", SameName("x.bmp", "a/x.png", "out/x.png")}}},
      {"a picture in the image folder, last", {"a/x.png", "out/x.png"}, "out/", "", true, {},
       {{"a/x.png", "Exception: The copy of \"{0}a/x.png\" would replace \"{0}out/x.png\", one of the pictures "
                    "of this run"},
        {"out/x.png", SameName("out/x.png", "a/x.png", "out/x.png")}}},
      {"a picture in the image folder typed without its separator", {"a/x.png", "out/x.png"}, "out", "", true, {},
       {{"a/x.png", "Exception: The copy of \"{0}a/x.png\" would replace \"{0}out/x.png\", one of the pictures "
                    "of this run"},
        {"out/x.png", SameName("out/x.png", "a/x.png", "out/x.png")}}},
      {"a picture in the image folder, first", {"out/x.png", "a/x.png"}, "out/", "", true, {},
       {{"out/x.png", "Exception: The copy of \"{0}out/x.png\" would replace the picture itself"},
        {"a/x.png", SameName("a/x.png", "out/x.png", "out/x.png")}}},
      {"a failure in the middle", {"a/x.png", "bad.png", "other.png"}, "out/", "", true, {"x.png", "other.png"},
       {{"bad.png", ""}}},
#ifndef _WIN32
      // A file system that tells the cases apart keeps both.
      {"names in another case, POSIX names", {"a/x.png", "c/X.png"}, "out/", "", true, {"x.png", "X.png"}, {}},
#endif
  };

  // Each case runs with one job and with three, so the refusals must come out the same whether
  // pictures are copied one at a time or several at once.
  for (unsigned jobs : {1u, 3u})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      TempFolder folder;
      WritePictures(folder);
      // The image folder's own picture, kept to show it is unchanged when no copy is made.
      const std::string original = Text(folder.Path("out/x.png"));
      std::vector<std::string> pictures;
      for (const std::string& picture : c.pictures) pictures.push_back(folder.Path(picture));
      CopyOptions options;
      options.ImageFolder = folder.Path(c.imageFolder);
      options.SaveAs = c.saveAs;
      options.PosixFileNames = c.posixFileNames;
      options.AddFrame = false;
      BatchControl control;
      control.Jobs = jobs;
      // Asks for result.LastPicture, which is compared with the last copy below.
      control.KeepLastPicture = true;
      const BatchResult result = RunBatch(pictures, 0, options, control);

      std::vector<std::string> copies;
      for (const std::string& copy : c.copies) copies.push_back(folder.Path("out/" + copy));
      EXPECT_EQ(result.Copies, copies);
      EXPECT_EQ(result.Failures.size(), c.failures.size());
      for (size_t i = 0; i < std::min(c.failures.size(), result.Failures.size()); ++i) {
        std::string expected = folder.Path(c.failures[i].first) + ": " + c.failures[i].second;
        // Replaces each {0} with the folder's path, searching again from the start after each
        // replacement.
        for (size_t at; (at = expected.find("{0}")) != std::string::npos;) expected.replace(at, 3, folder.Path());
        // Only the start is compared, because the cases give just the beginning of "CLASS:
        // MESSAGE".
        EXPECT_TRUE(result.Failures[i].starts_with(expected)) << result.Failures[i] << "\nexpected " << expected;
      }
      EXPECT_EQ(result.Cancelled, 0u);
      // Each copy is its own picture's (its width tells), the kept picture is the last copy's, and
      // a picture in the image folder stays.
      if (c.copies.empty()) {
        EXPECT_EQ(Text(folder.Path("out/x.png")), original);
      } else {
        // Width 20 is a/x.png's, and every case with copies puts a/x.png first, so its copy must
        // be the one that won out/x.png.
        EXPECT_EQ(LoadWorkingBitmap(folder.Path("out/x.png")).Width(), 20);
        EXPECT_EQ(result.LastPicture.Width(), LoadWorkingBitmap(result.Copies.back()).Width());
      }
    }
}

TEST(RunBatch, ReportsEachPictureAndStopsWhenCancelled) {
  RegisterPictureTypes();
  TempFolder folder;
  WritePictures(folder);
  const std::vector<std::string> pictures{folder.Path("a/x.png"), folder.Path("bad.png"), folder.Path("other.png"),
                                          folder.Path("b/x.png")};
  CopyOptions options;
  options.ImageFolder = folder.Path("copies/");
  std::filesystem::create_directory(options.ImageFolder);

  // Every picture starts and ends, in order; nothing cancels.
  std::vector<std::string> events;
  BatchControl control;
  control.Progress = [&](const BatchEvent& event) {
    // A start event has Finished false. A finished event without a Copy counts as a failure.
    // Returning true lets the batch go on.
    events.push_back(std::to_string(event.Picture) + (!event.Finished ? " starts" : event.Copy.empty() ? " failed" : " copied"));
    EXPECT_TRUE(event.Copy.empty() || event.Failure.empty());
    return true;
  };
  BatchResult result = RunBatch(pictures, 8, options, control);
  EXPECT_EQ(events, (std::vector<std::string>{"0 starts", "0 copied", "1 starts", "1 failed", "2 starts", "2 copied",
                                              "3 starts", "3 failed"}));
  EXPECT_EQ(result.Copies.size(), 2u);
  EXPECT_TRUE(result.LastPicture.Empty());  // not asked for

  // Cancelled as a picture ends: the others never start. Cancelled as one starts: that one does not.
  struct Case {
    const char* name;
    bool atTheEnd;
    std::vector<std::string> copies;
    size_t cancelled;
  } cases[] = {{"as the first ends", true, {"x.png"}, 3}, {"as the third starts", false, {"x.png"}, 2}};
  for (const Case& c : cases) {
    // Clears the folder so that FileNames shows only this run's copies.
    std::filesystem::remove_all(options.ImageFolder);
    std::filesystem::create_directory(options.ImageFolder);
    control.Progress = [&](const BatchEvent& event) {
      // With atTheEnd, the first finished event returns false: picture 0 is copied and the other
      // three are cancelled. Otherwise starts of pictures 0 and 1 and all finished events go on,
      // and the start of picture 2 stops the batch, so 2 and 3 are cancelled. bad.png fails either
      // way, leaving one copy.
      return c.atTheEnd ? !event.Finished : event.Finished || event.Picture < 2;
    };
    result = RunBatch(pictures, 8, options, control);
    EXPECT_EQ(result.Cancelled, c.cancelled) << c.name;
    EXPECT_EQ(result.Copies, std::vector<std::string>{folder.Path("copies/x.png")}) << c.name;
    EXPECT_EQ(FileNames(options.ImageFolder), c.copies) << c.name;
  }
}

}  // namespace
}  // namespace pictrim
