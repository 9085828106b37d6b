// The own picture readers as a user meets them: pictrim-cli run on damaged and unusual files, its
// error lines, its exit code and the copies it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fileio.h"
#include "loader.h"
#include "reader_test_support.h"
#include "registry.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using test::TempFolder;

struct CliResult {
  int ExitCode;
  std::string Err;
};

// Runs the built pictrim-cli in folder at size 0 without border or frame, so that a copy holds the
// very pixels of its picture.
CliResult CopyPictures(const TempFolder& folder, const std::vector<std::string>& files) {
  std::string command = "cd '" + folder.Path() + "' && '" PICTRIM_CLI "' --size 0 --no-border --frame none --as .bmp";
  for (const std::string& file : files) command += " '" + file + "'";
  command += " >/dev/null 2>'" + folder.Path(".err") + "' </dev/null";
  int status = std::system(command.c_str());
  std::ifstream in(folder.Path(".err"));
  std::string err((std::istreambuf_iterator<char>(in)), {});
  in.close();
  std::filesystem::remove(folder.Path(".err"));
  return CliResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// A BMP file header and 40-byte information header; the colour table and pixels follow.
Bytes BmpHeaders(int32_t width, int32_t height, int bits, int compression, int colors, size_t pixelBytes,
                 uint32_t pixelOffset = 0) {
  Bytes b;
  const uint32_t offset = pixelOffset ? pixelOffset : 14 + 40 + 4 * static_cast<uint32_t>(colors);
  b.Text("BM").U32LE(static_cast<uint32_t>(14 + 40 + 4 * colors + pixelBytes)).U32LE(0).U32LE(offset);
  b.U32LE(40).U32LE(static_cast<uint32_t>(width)).U32LE(static_cast<uint32_t>(height)).U16LE(1).U16LE(bits);
  b.U32LE(compression).U32LE(static_cast<uint32_t>(pixelBytes)).U32LE(2835).U32LE(2835).U32LE(colors).U32LE(0);
  return b;
}

// Red, green, blue, black.
Bytes& FourColours(Bytes& b) { return b.U8s({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}); }

TEST(OwnReadersThroughTheProgram, DamagedFilesAreRefusedWithClearErrorLines) {
  TempFolder folder;
  // RLE8, 64 x 64: a run of 64 pixels and a line end per row, then the end of the picture; cut
  // in the middle of its rows.
  Bytes stream;
  for (int y = 0; y < 64; ++y) stream.U8s({64, static_cast<uint32_t>(y % 4), 0, 0});
  stream.U8s({0, 1});
  Bytes rle = BmpHeaders(64, 64, 8, 1, 4, stream.Size());
  FourColours(rle).Append(stream.data);
  WriteWholeFile(folder.Path("whole.bmp"), rle.data);
  rle.data.erase(rle.data.end() - static_cast<std::ptrdiff_t>(stream.Size() / 2), rle.data.end());
  WriteWholeFile(folder.Path("cut.bmp"), rle.data);
  // A BMP holding PNG data leaves its bit count 0.
  Bytes png = BmpHeaders(1, 1, 0, 5, 0, 8);
  png.U8s({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  WriteWholeFile(folder.Path("png.bmp"), png.data);
  // A portable anymap of an unknown type, named by a byte that is not printable ASCII.
  WriteWholeFile(folder.Path("odd.ppm"), Bytes().Text("P").U8(0xE3).Text(" 1 1 255\n").U8s({1, 2, 3}).data);

  CliResult run = CopyPictures(folder, {"whole.bmp"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  for (const char* name : {"cut.bmp", "png.bmp", "odd.ppm"}) {
    run = CopyPictures(folder, {name});
    EXPECT_EQ(run.ExitCode, 1) << name;
  }
  run = CopyPictures(folder, {"cut.bmp"});
  EXPECT_EQ(run.Err, "cut.bmp: EInvalidGraphic: Cannot load BMP image: the file is truncated\n");
  run = CopyPictures(folder, {"png.bmp"});
  EXPECT_EQ(run.Err, "png.bmp: EInvalidGraphic: Cannot load BMP image: bitmaps holding PNG data are not supported\n");
  run = CopyPictures(folder, {"odd.ppm"});
  EXPECT_EQ(run.Err, "odd.ppm: EInvalidGraphic: Cannot load PNM image: type P\\xe3 is not supported\n");
  // Only the whole picture was copied.
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path("pictrim_Images")))
    copies.push_back(entry.path().filename().string());
  EXPECT_EQ(copies, std::vector<std::string>{"whole.bmp"});
}

TEST(OwnReadersThroughTheProgram, CopiesShowThePicturesPixels) {
  RegisterPictureTypes();  // for reading the copies back
  TempFolder folder;
  // A BMP whose pixel offset points at its colour table: blue, green after the table.
  Bytes offset = BmpHeaders(2, 1, 8, 0, 4, 4, 14 + 40);
  FourColours(offset).U8s({2, 1, 0, 0});
  WriteWholeFile(folder.Path("offset.bmp"), offset.data);
  // A Photoshop file: a red square on transparency, 3 x 3, whose transparent pixels are red too.
  Bytes psd;
  psd.Text("8BPS").U16BE(1).Fill(6).U16BE(4).U32BE(3).U32BE(3).U16BE(8).U16BE(3);
  psd.U32BE(0).U32BE(0).U32BE(0).U16BE(0);  // no mode data, resources or layers; raw planes
  psd.Fill(9, 255).Fill(9, 0).Fill(9, 0);
  psd.U8s({0, 0, 0, 0, 255, 0, 0, 0, 0});
  WriteWholeFile(folder.Path("square.psd"), psd.data);

  CliResult run = CopyPictures(folder, {"offset.bmp", "square.psd"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  TBitmap bmp = LoadWorkingBitmap(folder.Path("pictrim_Images/offset.bmp"));
  ExpectPixels(bmp, 2, 1, {kBlue, kGreen}, "offset.bmp");
  TBitmap square = LoadWorkingBitmap(folder.Path("pictrim_Images/square.bmp"));
  ExpectPixels(square, 3, 3, {kWhite, kWhite, kWhite, kWhite, kRed, kWhite, kWhite, kWhite, kWhite}, "square.psd");
}

}  // namespace
}  // namespace pictrim
