// The loader: finding the reader, reading the file, turning the picture into a working bitmap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_folder_support.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "failing_allocations.h"
#include "loader.h"
#include "picture_fixtures.h"
#include "registry.h"

namespace pictrim {
namespace {

using fixtures::Bytes;

// Registers the picture types before every load, so each case stands alone whatever ran before it,
// and turns a thrown Exception into "ClassName: Message" so that tests compare one string; a load
// that throws nothing gives "no error".
std::string ErrorOf(const std::string& path) {
  RegisterPictureTypes();
  try {
    LoadWorkingBitmap(path);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// A uniquely named folder under the system temporary directory, removed together with everything
// in it when the object goes out of scope.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the trailing six X characters in place, which is why the name is built in a
    // writable std::string and passed by data().
    std::string name = (std::filesystem::temp_directory_path() / "pictrim-loader-XXXXXX").string();
    path_ = mkdtemp(name.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  // The temporary ofstream is flushed and closed at the end of the full expression, so the file is
  // complete on disk before its path is returned and read.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(path_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
    return path_ + "/" + name;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The folder "/no/such/dir" does not exist, yet the error is about the extension, so the extension
// is checked before any open. "C:\my.pics\photo" counts as having no extension: a dot in the
// folder part does not count. The message keeps the extension's own case.
TEST(Loader, UnknownExtensionsAreRefusedBeforeTheFileIsOpened) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"photo.", ""},       {"photo", ""},          {"C:\\my.pics\\photo", ""}, {"photo.jp", "jp"},
      {"notes.ps", "ps"},   {"main.c", "c"},        {"photo.x", "x"},           {"photo.JP", "JP"},
      {"photo.txt", "txt"}, {"/no/such/dir/a.Raw", "Raw"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(c.path), std::string("EInvalidGraphic: Unknown picture file extension (.") + c.extension + ")")
        << c.path;
}

// The relative path is reported made absolute with the working directory; a directory with a
// picture extension gets its own reason, "Is a directory".
TEST(Loader, FilesThatCannotBeOpenedNameTheirAbsolutePath) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() + "/folder.png");
  EXPECT_EQ(ErrorOf(folder.Path() + "/missing.PNG"),
            "EFOpenError: Cannot open file \"" + folder.Path() + "/missing.PNG\". No such file or directory.");
  EXPECT_EQ(ErrorOf(folder.Path() + "/folder.png"),
            "EFOpenError: Cannot open file \"" + folder.Path() + "/folder.png\". Is a directory.");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ErrorOf("no-such-folder/photo.jpg"),
            "EFOpenError: Cannot open file \"" + std::string(cwd) + "/no-such-folder/photo.jpg\". No such file or "
            "directory.");
}

// Every fixture is 3 x 2 pixels, all zero, so the last pixel (2, 1) must come out black whichever
// reader decodes it.
TEST(Loader, EveryExtensionReachesItsReader) {
  fixtures::PngLayout png;
  png.width = 3, png.height = 2, png.colorType = PNG_COLOR_TYPE_GRAY, png.rows = Bytes(6, 0);
  fixtures::JpegLayout jpeg;
  jpeg.width = 3, jpeg.height = 2, jpeg.components = 1, jpeg.inputSpace = JCS_GRAYSCALE, jpeg.samples = Bytes(6, 0);
  fixtures::GifLayout gif;
  gif.width = 3, gif.height = 2, gif.globalColors = {0, 0, 0, 0, 0, 0};
  gif.frames.push_back({0, 0, 3, 2, false, {}, -1, Bytes(6, 0)});
  fixtures::TiffPage tiff{3, 2, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, 0, 0, 0, {}, Bytes(6, 0)};
  fixtures::J2kLayout j2k;
  j2k.width = 3, j2k.height = 2, j2k.components = {{1, 1, false, std::vector<int32_t>(6, 0)}};
  const Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 3, 0, 2, 0, 1, 0, 24, 0,
                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    Bytes file;
    std::vector<const char*> extensions;
  } cases[] = {
      {EncodePng(png), {"png", "PNG"}},
      {EncodeJpeg(jpeg), {"jpeg", "jpg", "jfif", "jpe", "JPG"}},
      {EncodeGif(gif), {"gif", "Gif"}},
      {fixtures::EncodeTiff({tiff}), {"tiff", "tif", "fax"}},
      {EncodeJ2k(j2k), {"jp2", "j2k", "jpc"}},
      {bmp, {"bmp", "rle", "dib"}},
  };
  TempFolder folder;
  // Each extension is written as its own file, and the types are registered again before each
  // load.
  for (const Case& c : cases)
    for (const char* extension : c.extensions) {
      const std::string path = folder.Write(std::string("picture.") + extension, c.file);
      RegisterPictureTypes();
      TBitmap bitmap = LoadWorkingBitmap(path);
      EXPECT_EQ(bitmap.Width(), 3) << extension;
      EXPECT_EQ(bitmap.Height(), 2) << extension;
      EXPECT_EQ(bitmap.Pixel(2, 1), clBlack) << extension;
    }
  // A picture in one format under another format's extension is that reader's error.
  EXPECT_EQ(fixtures::LoadErrorOf(EncodePng(png), "photo.gif"), "EInvalidGraphic: Cannot load GIF image: Data is not in GIF format");
}

// Four arbitrary bytes suffice: metafiles are refused by extension alone, on every platform this
// test builds on.
TEST(Loader, MetafilesNeedTheWindowsProgram) {
  for (const char* name : {"drawing.wmf", "drawing.EMF"})
    EXPECT_EQ(fixtures::LoadErrorOf(Bytes{1, 0, 9, 0}, name),
              "EInvalidGraphic: Cannot load metafile image: metafiles (.wmf, .emf) can only be read by the "
              "Windows program");
}

// The pixels are moved, not copied: the bitmap's first scan line is the very pointer that the
// picture held. The transparent colour is taken from the bottom-left pixel (0, 2), flagged with
// kReportedColorFlag, and not the clBlack that was set before.
TEST(BitmapFromPicture, MovesThePixelsAndSetsTransparencyInAutomaticMode) {
  TGraphic picture;
  picture.Image.SetSize(2, 3);
  picture.Image.SetPixel(0, 2, RGBToColor(1, 2, 3));
  picture.Image.Palette = {{1, 2, 3}, {4, 5, 6}};
  picture.Image.SetTransparentColor(clBlack);  // whatever a reader left there
  const uint8_t* pixels = picture.Image.ScanLine(0);
  picture.Transparent = true;
  TBitmap bitmap = BitmapFromPicture(std::move(picture));
  EXPECT_EQ(bitmap.ScanLine(0), pixels);  // no copy
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 3);
  EXPECT_EQ(bitmap.Palette.size(), 2u);
  EXPECT_TRUE(bitmap.Transparent);
  EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
  EXPECT_EQ(bitmap.TransparentColor(), RGBToColor(1, 2, 3) | kReportedColorFlag);  // bottom-left

  // A width of 0 with a height of 4 still counts as empty, and it leaves Transparent false and the
  // palette empty.
  TGraphic opaque;
  opaque.Image.SetSize(0, 4);  // a reader's empty picture
  bitmap = BitmapFromPicture(std::move(opaque));
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_FALSE(bitmap.Transparent);
  EXPECT_EQ(bitmap.TransparentMode(), tmAuto);
  EXPECT_TRUE(bitmap.Palette.empty());
}

#ifndef _WIN32  // pipes, devices and sparse files of the POSIX file access
// Both sparse files are at least 2^31 bytes. limit.bmp, at exactly 2^31, is refused as too large,
// so only files smaller than 2^31 bytes are read.
TEST(Loader, OnlyRegularFilesUpTo2GiBAreRead) {
  TempFolder folder;
  const std::string fifo = folder.Path() + "/pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", folder.Path() + "/zero.jpg");
  // Sparse files: nothing of them is on disk, and nothing of them may be read.
  for (auto [name, size] : {std::pair{"huge.jpg", off_t{3} << 30}, {"limit.bmp", off_t{1} << 31}})
    ASSERT_EQ(truncate(folder.Write(name, {}).c_str(), size), 0);

  // Were the pipe opened, this writer would let it open and end it at once; otherwise the pipe is
  // held open from this side (as reader and writer, which never waits) until the writer is through.
  std::thread writer([&] { close(open(fifo.c_str(), O_WRONLY)); });
  const std::string pipeError = ErrorOf(fifo);
  // Opening the pipe for reading and writing never blocks, and it releases the writer's blocked
  // open if the loader never opened the pipe. Without it, join would hang.
  int both = open(fifo.c_str(), O_RDWR);
  writer.join();
  close(both);

  EXPECT_EQ(pipeError, "EFOpenError: Cannot open file \"" + fifo + "\". Not a regular file.");
  EXPECT_EQ(ErrorOf(folder.Path() + "/zero.jpg"),
            "EFOpenError: Cannot open file \"" + folder.Path() + "/zero.jpg\". Not a regular file.");
  for (const char* name : {"huge.jpg", "limit.bmp"})
    EXPECT_EQ(ErrorOf(folder.Path() + "/" + name),
              "EFOpenError: Cannot open file \"" + folder.Path() + "/" + name + "\". File too large.");
}
#endif

// The bitmap takes 300 x 300 x 3 = 270000 bytes; the RGBA row buffer takes 300 x 300 x 4 = 360000.
TEST(Loader, RunningOutOfMemoryIsAClearError) {
  // An interlaced picture with alpha needs a buffer for all its rows besides the bitmap.
  fixtures::PngLayout png;
  png.width = png.height = 300, png.colorType = PNG_COLOR_TYPE_RGBA, png.interlaced = true;
  png.rows = Bytes(300 * 300 * 4, 200);
  const Bytes file = EncodePng(png);
  RegisterPictureTypes();
  std::string error;
  {
    // With a limit of 271000 bytes, the bitmap's 270000 fit and the 360000-byte row buffer does
    // not, so the failure comes from the reader's own buffer.
    test::FailingAllocations failing(300 * 300 * 3 + 1000);  // the bitmap fits, the row buffer does not
    error = fixtures::LoadErrorOf(file, "big.png");
  }
  EXPECT_EQ(error, "EOutOfMemory: Not enough memory for the picture \"big.png\".");
  // Once the scope has ended and the limit is gone, the same file loads, which shows that the
  // error came from the limit and not from the file.
  EXPECT_EQ(fixtures::LoadAs(file, "big.png").Width(), 300);
}

}  // namespace
}  // namespace pictrim
