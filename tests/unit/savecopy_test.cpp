// Saving the copy: the writer table and final paths, and copies that fail without losing a file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "errors.h"
#include "fileio.h"
#include "savecopy.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(CopyPathFor, SevenExtensionsKeepTheirNameEverythingElseBecomesJpg) {
  struct Case {
    const char* target;
    const char* final;
  } cases[] = {
      {"/p/photo.jpg", "/p/photo.jpg"},    {"/p/photo.JPG", "/p/photo.JPG"},
      {"/p/a.Png", "/p/a.Png"},            {"/p/a.bmp", "/p/a.bmp"},
      {"/p/a.gif", "/p/a.gif"},            {"/p/a.emf", "/p/a.emf"},
      {"/p/a.jp2", "/p/a.jp2"},            {"/p/a.TGA", "/p/a.TGA"},
      {"/p/photo.jpeg", "/p/photo.jpg"},   {"/p/scan.tif", "/p/scan.jpg"},
      {"/p/icon.ico", "/p/icon.jpg"},      {"/p/drawing.wmf", "/p/drawing.jpg"},
      {"/p/image.j2k", "/p/image.jpg"},    {"/p/noext", "/p/noext.jpg"},
      {"/p.d/noext", "/p.d/noext.jpg"},    {"C:\\my.pics\\photo", "C:\\my.pics\\photo.jpg"},
      {"/p/photo.", "/p/photo.jpg"},       {"/p/a.b.gif", "/p/a.b.gif"},
      {"/p/a.gif.tif", "/p/a.gif.jpg"},    {"/p/a.jpg ", "/p/a.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(CopyPathFor(c.target), c.final) << c.target;
}

TEST(SaveCopy, WritesTheFormatTheExtensionSelects) {
  TempFolder folder;
  TBitmap bitmap = GradientBitmap(40, 40);
  struct Case {
    const char* name;
    const char* written;
    std::vector<uint8_t> magic;
  } cases[] = {
      {"a.bmp", "a.bmp", {'B', 'M'}},
      {"b.JPG", "b.JPG", {0xFF, 0xD8, 0xFF}},
      {"c.png", "c.png", {0x89, 'P', 'N', 'G'}},
      {"d.gif", "d.gif", {'G', 'I', 'F', '8', '7', 'a'}},
      {"e.jp2", "e.jp2", {0, 0, 0, 12, 'j', 'P', ' ', ' '}},
      {"f.tga", "f.tga", {0, 0, 10}},
      {"g.tiff", "g.jpg", {0xFF, 0xD8, 0xFF}},
      {"h", "h.jpg", {0xFF, 0xD8, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaveCopy(bitmap, folder.Path(c.name)), folder.Path(c.written));
    std::vector<uint8_t> bytes = FileBytes(folder.Path(c.written));
    ASSERT_GE(bytes.size(), c.magic.size()) << c.name;
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin())) << c.name;
  }
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bmp", "b.JPG", "c.png", "d.gif", "e.jp2",
                                                      "f.tga", "g.jpg", "h.jpg"}));
}

// Each copy is its format's converter at the settings copies always have; the extensions that keep no
// format of their own (also those of formats that can be read but not written) give JPEG.
TEST(SaveCopy, CopiesHaveTheBytesOfTheirConverterAtTheCopySettings) {
  TempFolder folder;
  TBitmap bitmap = GradientBitmap(24, 16);
  const std::vector<uint8_t> jpeg = BitmapToJpeg(bitmap, 90);
  struct Case {
    const char* name;
    const char* written;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"a.bmp", "a.bmp", BitmapToBmp(bitmap)},
      {"b.jpg", "b.jpg", jpeg},
      {"c.PNG", "c.PNG", BitmapToPng(bitmap, 8)},
      {"d.gif", "d.gif", BitmapToGif(bitmap)},
      {"e.jp2", "e.jp2", BitmapToJpeg2000(bitmap, false, 90)},
      {"f.tga", "f.tga", BitmapToTarga(bitmap)},
      {"photo.jpeg", "photo.jpg", jpeg},
      {"image.j2k", "image.jpg", jpeg},
      {"drawing.wmf", "drawing.jpg", jpeg},
      {"scan.dib", "scan.jpg", jpeg},
      {"IMG.heic", "IMG.jpg", jpeg},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaveCopy(bitmap, folder.Path(c.name)), folder.Path(c.written)) << c.name;
    EXPECT_TRUE(FileBytes(folder.Path(c.written)) == c.bytes) << c.name;
  }
}

TEST(SaveCopy, MetafilesNeedTheWindowsProgram) {
  TempFolder folder;
  try {
    SaveCopy(GradientBitmap(4, 4), folder.Path("drawing.emf"));
    FAIL() << "a metafile was written";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_NE(e.Message().find("Windows"), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(folder.Names().empty());
}

TEST(SaveCopy, ReplacesAnExistingCopyAndKeepsItWhenTheEncoderFails) {
  TempFolder folder;
  const std::string target = folder.Path("photo.jpg");
  WriteText(target, "an earlier copy");
  SaveCopy(GradientBitmap(3, 3), target);
  std::vector<uint8_t> copy = FileBytes(target);
  EXPECT_EQ(copy, BitmapToJpeg(GradientBitmap(3, 3), 90));

  TBitmap tooWide;
  tooWide.SetSize(70000, 1);
  EXPECT_THROW(SaveCopy(tooWide, target), EJPEG);
  EXPECT_EQ(FileBytes(target), copy);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"photo.jpg"});  // no temporary file left
}

TEST(SaveCopy, RefusedCreationNamesTheAbsolutePath) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path("taken.png"));
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(folder.Path());
  struct Case {
    std::string target;
    std::string message;
  } cases[] = {
      {folder.Path("missing/photo.png"),
       "Cannot create file \"" + folder.Path("missing/photo.png") + "\". No such file or directory."},
      {"missing/photo.png", "Cannot create file \"" + folder.Path("missing/photo.png") + "\". No such file or directory."},
      {"taken.png", "Cannot create file \"" + folder.Path("taken.png") + "\". Is a directory."},
  };
  for (const Case& c : cases) {
    try {
      SaveCopy(GradientBitmap(2, 2), c.target);
      ADD_FAILURE() << c.target << " was written";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "EFCreateError") << c.target;
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path("taken.png")));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"taken.png"});
}

// Runs body as an unprivileged user when the tests run as root, since root may write anywhere.
// Returns body's result, or false when the child failed otherwise.
bool AsUnprivilegedUser(const std::function<bool()>& body) {
  if (geteuid() != 0) return body();
  pid_t child = fork();
  if (child == 0) {
    bool ok = setgroups(0, nullptr) == 0 && setgid(4242) == 0 && setuid(4242) == 0 && body();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SaveCopy, ReadOnlyFolderAndReadOnlyCopyAreLeftAlone) {
  TempFolder folder;
  chmod(folder.Path().c_str(), 0755);
  const std::string locked = folder.Path("locked/");
  const std::string open = folder.Path("open/");
  std::filesystem::create_directory(locked);
  std::filesystem::create_directory(open);
  WriteText(locked + "old.png", "old");
  WriteText(open + "old.png", "old");
  chmod(locked.c_str(), 0555);
  chmod(open.c_str(), 0777);
  chmod((open + "old.png").c_str(), 0444);

  auto refused = [](const std::string& target) {
    try {
      SaveCopy(GradientBitmap(2, 2), target);
    } catch (const EFCreateError& e) {
      return e.Message() == "Cannot create file \"" + target + "\". Permission denied.";
    }
    return false;
  };
  EXPECT_TRUE(AsUnprivilegedUser([&] { return refused(locked + "new.png") && refused(locked + "old.png"); }));
  EXPECT_TRUE(AsUnprivilegedUser([&] { return refused(open + "old.png"); }));
  EXPECT_EQ(FileBytes(locked + "old.png"), std::vector<uint8_t>({'o', 'l', 'd'}));
  EXPECT_EQ(FileBytes(open + "old.png"), std::vector<uint8_t>({'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(open), {}), 1);
  chmod(locked.c_str(), 0755);
}

TEST(SaveCopy, AWriteRefusedHalfWayLeavesTheEarlierCopyAndNoPartialFile) {
  TempFolder folder;
  const std::string target = folder.Path("photo.bmp");
  WriteText(target, "an earlier copy");
  // A child process whose files may not grow beyond 1000 bytes stands in for a full disk.
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      SaveCopy(GradientBitmap(100, 100), target);
    } catch (const EWriteError& e) {
      if (e.Message() == "Stream write error on \"" + target + "\". File too large.") _exit(0);
      std::fprintf(stderr, "%s\n", e.Message().c_str());
      _exit(2);
    } catch (...) {
      _exit(3);
    }
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(FileBytes(target), std::vector<uint8_t>(std::begin("an earlier copy"), std::end("an earlier copy") - 1));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"photo.bmp"});
}

TEST(SaveCopy, AnEmptyPictureIsRefusedAndNothingWritten) {
  TempFolder folder;
  for (auto [w, h] : {std::pair{0, 250}, {250, 0}, {0, 0}}) {
    TBitmap empty;
    empty.SetSize(w, h);
    for (const char* name : {"a.bmp", "a.jpg", "a.tga", "a.png", "a.gif", "a.jp2", "a.tif"}) {
      try {
        SaveCopy(empty, folder.Path(name));
        ADD_FAILURE() << name << " " << w << "x" << h << " was written";
      } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), FormatText("Cannot save an empty picture (%d x %d pixels) as \"%s\"", w, h,
                                          CopyPathFor(folder.Path(name)).c_str()));
      }
    }
  }
  EXPECT_TRUE(folder.Names().empty());
}

// A JPEG file's size does not always grow with its quality. For pictures whose sizes are out of
// order (tiny ones over many qualities, larger ones over a few, some at the lowest qualities),
// every limit gets the highest quality that fits, and a limit is refused only when none fits.
TEST(BitmapToJpegWithin, TheHighestQualityThatFitsThoughSizesAreOutOfOrder) {
  std::vector<TBitmap> pictures;
  for (int32_t side = 6; side <= 40; side += 2)
    pictures.push_back(BitmapOf(side, side * 3 / 4, [](int32_t x, int32_t y) {
      return RGBToColor(static_cast<uint8_t>(x * 37 ^ y * 11), static_cast<uint8_t>(x * y), static_cast<uint8_t>(200 - 9 * y));
    }));
  // Above the pixels for which every quality is tried.
  pictures.push_back(BitmapOf(300, 230, [](int32_t x, int32_t y) {
    return RGBToColor(static_cast<uint8_t>(x * 37 ^ y * 11), static_cast<uint8_t>(x * y), static_cast<uint8_t>(200 - 9 * y));
  }));
  // Smaller at quality 2 than at 1.
  pictures.push_back(BitmapOf(48, 36, [](int32_t x, int32_t y) {
    return RGBToColor((x / 3 + y / 3) % 2 ? 255 : 0, static_cast<uint8_t>(x * 11), static_cast<uint8_t>(y * 13));
  }));
  int outOfOrder = 0, lowestOutOfOrder = 0;
  for (const TBitmap& bitmap : pictures) {
    const int32_t side = bitmap.Width();
    std::map<int, size_t> sizes;
    for (int q = 1; q <= 90; ++q) sizes[q] = BitmapToJpeg(bitmap, q).size();
    for (int q = 2; q <= 90; ++q) outOfOrder += sizes[q] < sizes[q - 1];
    lowestOutOfOrder += sizes[2] < sizes[1];
    std::set<size_t> limits;
    for (const auto& [q, size] : sizes) limits.insert({size - 1, size});
    for (size_t limit : limits) {
      int highest = 0;
      for (const auto& [q, size] : sizes)
        if (size <= limit) highest = q;
      SCOPED_TRACE(testing::Message() << side << " pixels, limit " << limit);
      try {
        EXPECT_EQ(BitmapToJpegWithin(bitmap, limit, "/p/a.jpg").Quality, highest);
      } catch (const Exception& e) {
        EXPECT_EQ(highest, 0) << e.Message();
      }
    }
  }
  EXPECT_GT(outOfOrder, 0) << "no picture shows the fault";
  EXPECT_GT(lowestOutOfOrder, 0) << "no picture is smaller at quality 2 than at 1";
}

TEST(BitmapToJpegWithin, TheHighestQualityThatFitsByBisection) {
  const TBitmap bitmap = NoiseBitmap(48, 40);
  const size_t smallest = BitmapToJpeg(bitmap, 1).size();
  const size_t usual = BitmapToJpeg(bitmap, 90).size();
  ASSERT_LT(smallest + 1000, usual);
  for (size_t limit : {usual + 5000, usual, usual - 1, (smallest + usual) / 2, smallest + 40, smallest}) {
    JpegWithinLimit copy = BitmapToJpegWithin(bitmap, limit, "/p/a.jpg");
    EXPECT_EQ(copy.Bytes, BitmapToJpeg(bitmap, copy.Quality)) << limit;
    EXPECT_LE(copy.Bytes.size(), limit);
    EXPECT_EQ(copy.Quality == 90, limit >= usual) << limit;
    // One step up no longer fits.
    if (copy.Quality < 90) {
      EXPECT_GT(BitmapToJpeg(bitmap, copy.Quality + 1).size(), limit) << copy.Quality;
    }
  }
  try {
    BitmapToJpegWithin(bitmap, smallest - 1, "/p/a.jpg");
    ADD_FAILURE() << "a limit below the lowest quality was met";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), FormatText("The JPEG copy \"/p/a.jpg\" cannot be made as small as %zu bytes: it has %zu "
                                      "bytes at the lowest quality",
                                      smallest - 1, smallest));
  }
}

// A limit that the picture would meet without its colour profile says that the profile is what
// stands in the way; one that it would not meet anyway does not blame the profile.
TEST(BitmapToJpegWithin, ALimitOnlyTheColourProfileMakesImpossibleSaysSo) {
  const TBitmap bitmap = NoiseBitmap(16, 16);
  const std::vector<uint8_t> profile(5000, 7);
  size_t smallest = SIZE_MAX;
  for (int q = 1; q <= 8; ++q) smallest = std::min(smallest, BitmapToJpeg(bitmap, q).size());
  const size_t withProfile = BitmapToJpeg(bitmap, 1, profile).size();
  const size_t profileBytes = withProfile - BitmapToJpeg(bitmap, 1).size();
  EXPECT_EQ(profileBytes, 5000u + 18u);  // one APP2 segment: marker, length, signature, number and count
  struct Case {
    size_t limit;
    std::string ending;
  } cases[] = {
      {smallest, FormatText(", %zu of them the picture's colour profile, without which it would fit", profileBytes)},
      {smallest - 1, ""},
  };
  for (const Case& c : cases) {
    try {
      BitmapToJpegWithin(bitmap, c.limit, "/p/a.jpg", profile);
      ADD_FAILURE() << c.limit << " was met";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), FormatText("The JPEG copy \"/p/a.jpg\" cannot be made as small as %zu bytes: it has %zu "
                                        "bytes at the lowest quality%s",
                                        c.limit, withProfile, c.ending.c_str()));
    }
  }
}

TEST(SaveCopy, ASizeLimitFitsJpegCopiesAndRefusesEverythingElse) {
  TempFolder folder;
  const TBitmap bitmap = NoiseBitmap(48, 40);
  const size_t limit = BitmapToJpeg(bitmap, 50).size();
  EXPECT_EQ(SaveCopy(bitmap, folder.Path("scan.tif"), ExistingFile::Replace, limit), folder.Path("scan.jpg"));
  EXPECT_EQ(FileBytes(folder.Path("scan.jpg")), BitmapToJpegWithin(bitmap, limit, "").Bytes);
  EXPECT_LE(FileBytes(folder.Path("scan.jpg")).size(), limit);

  struct Case {
    const char* name;
    uint64_t limit;
    const char* message;
  } refused[] = {
      {"a.png", limit, "A size limit applies to JPEG copies only, not to \"%s\""},
      {"a.jpg", 100, "The JPEG copy \"%s\" cannot be made as small as 100 bytes"},
  };
  for (const Case& c : refused) {
    try {
      SaveCopy(bitmap, folder.Path(c.name), ExistingFile::Replace, c.limit);
      ADD_FAILURE() << c.name << " was written";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "Exception");
      std::string expected = FormatText(c.message, folder.Path(c.name).c_str());
      EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
    }
  }
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"scan.jpg"});
}

TEST(WriteWholeFile, KeepingExistingFilesRefusesATakenNameOnly) {
  TempFolder folder;
  WriteText(folder.Path("taken.jpg"), "the user's own picture");
  try {
    WriteWholeFile(folder.Path("taken.jpg"), std::vector<uint8_t>{1, 2, 3}, ExistingFile::Keep);
    ADD_FAILURE() << "replaced";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + folder.Path("taken.jpg") + "\". File exists.");
  }
  WriteWholeFile(folder.Path("new.jpg"), std::vector<uint8_t>{1, 2, 3}, ExistingFile::Keep);
  const std::vector<uint8_t> kept = FileBytes(folder.Path("taken.jpg"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's own picture");
  EXPECT_EQ(FileBytes(folder.Path("new.jpg")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"new.jpg", "taken.jpg"}));
}

TEST(WriteWholeFile, AReplacementKeepsThePermissionsAndAReadOnlyFileStaysForEveryone) {
  TempFolder folder;
  struct Case {
    mode_t before, after;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0666, 0666}, {04755, 0755}};  // never a set-id bit
  for (const Case& c : cases) {
    const std::string target = folder.Path("copy.png");
    WriteText(target, "old");
    chmod(target.c_str(), c.before);
    WriteWholeFile(target, std::vector<uint8_t>{1, 2});
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
    EXPECT_EQ(FileBytes(target), (std::vector<uint8_t>{1, 2}));
    std::filesystem::remove(target);
  }
  // Read-only by its mode: refused for the user running the tests, root included.
  const std::string readOnly = folder.Path("kept.png");
  WriteText(readOnly, "old");
  chmod(readOnly.c_str(), 0444);
  try {
    WriteWholeFile(readOnly, std::vector<uint8_t>{1, 2});
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + readOnly + "\". Permission denied.");
  }
  EXPECT_EQ(FileBytes(readOnly), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"kept.png"});
}

// Writes 1 MiB to path in a child process that the file-size limit kills after killedAfter bytes,
// as a kill at that moment would; true when it ended so.
bool KilledWhileWriting(const std::string& path, rlim_t killedAfter) {
  pid_t child = fork();
  if (child == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(SIGXFSZ, SIG_DFL);
    rlimit limit{killedAfter, killedAfter};
    setrlimit(RLIMIT_FSIZE, &limit);
    WriteWholeFile(path, std::vector<uint8_t>(1 << 20, 7));
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

TEST(WriteWholeFile, ANewFileKilledHalfWayLeavesNothing) {
  // Killed in the middle of its write: no file of any name may stay behind.
  TempFolder folder;
  ASSERT_TRUE(KilledWhileWriting(folder.Path("photo.bmp"), 100000));
  EXPECT_TRUE(folder.Names().empty()) << folder.Names().front();
}

TEST(WriteWholeFile, AReplacementKilledWhileItWritesLeavesTheOldFileAndNothingElse) {
  // Killed after so many bytes of the replacement: the old file stays, alone.
  for (rlim_t killedAfter : {rlim_t{1}, rlim_t{4096}, rlim_t{300000}, rlim_t{(1 << 20) - 1}}) {
    SCOPED_TRACE(killedAfter);
    TempFolder folder;
    WriteText(folder.Path("photo.bmp"), "the old copy");
    ASSERT_TRUE(KilledWhileWriting(folder.Path("photo.bmp"), killedAfter));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"photo.bmp"});
    const std::vector<uint8_t> kept = FileBytes(folder.Path("photo.bmp"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old copy");
  }
}

TEST(WriteWholeFile, NewCopiesGetTheUsualPermissions) {
  TempFolder folder;
  mode_t mask = umask(022);
  WriteWholeFile(folder.Path("a.bin"), std::vector<uint8_t>{1, 2, 3});
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(folder.Path("a.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(FileBytes(folder.Path("a.bin")), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace pictrim
