// pictrim-cli: its command line, and the built program run as a script would run it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "fileio.h"
#include "loader.h"
#include "options.h"
#include "registry.h"
#include "savecopy.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

TEST(CliCommandLine, DefaultsAndEveryOption) {
  CliOptions o = ParseCommandLine({"--size", "250", "a.png"}, 4);
  EXPECT_EQ(o.Size, 250);
  EXPECT_EQ(o.OutFolder, "pictrim_Images");
  EXPECT_TRUE(o.Copy.AddFrame);
  EXPECT_FALSE(o.Copy.SquareFrame);
  EXPECT_EQ(o.Copy.FrameSize, 5);
  EXPECT_EQ(o.Copy.BackColor, 16777215);
  EXPECT_EQ(o.Copy.BorderColor, 8421504);
  EXPECT_EQ(o.Copy.Kernel, 5);
  EXPECT_TRUE(o.Copy.Border);
  EXPECT_EQ(o.Copy.SaveAs, "");
  EXPECT_EQ(o.Jobs, 4u);
  EXPECT_EQ(o.Files, std::vector<std::string>{"a.png"});

  o = ParseCommandLine({"a.png", "--size=0", "--out", "copies", "--frame", "square", "--frame-size", "-2",
                        "--back-color", "#FF8000", "--border-color=255", "--kernel", "0", "--no-border",
                        "--as", "png", "--jobs=3", "--", "--odd-name.jpg", "b.tif"},
                       4);
  EXPECT_EQ(o.Size, 0);
  EXPECT_EQ(o.OutFolder, "copies");
  EXPECT_TRUE(o.Copy.AddFrame);
  EXPECT_TRUE(o.Copy.SquareFrame);
  EXPECT_EQ(o.Copy.FrameSize, -2);
  EXPECT_EQ(o.Copy.BackColor, RGBToColor(0xFF, 0x80, 0x00));
  EXPECT_EQ(o.Copy.BorderColor, 255);
  EXPECT_EQ(o.Copy.Kernel, 0);
  EXPECT_FALSE(o.Copy.Border);
  EXPECT_EQ(o.Copy.SaveAs, ".png");
  EXPECT_EQ(o.Jobs, 3u);
  EXPECT_EQ(o.Files, (std::vector<std::string>{"a.png", "--odd-name.jpg", "b.tif"}));

  EXPECT_FALSE(ParseCommandLine({"--size", "1", "--frame", "none", "x"}, 1).Copy.AddFrame);
  EXPECT_TRUE(ParseCommandLine({"--help"}, 1).Help);
  EXPECT_EQ(ParseCommandLine({"--size", "1", "-"}, 0).Jobs, 1u);  // unknown core count; "-" is a file
}

TEST(CliCommandLine, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "--size is required"},
      {{"a.png"}, "--size is required"},
      {{"--size", "100"}, "no picture given"},
      {{"--size"}, "--size needs a value"},
      {{"--size", "big", "a.png"}, "--size: 'big' is not a valid integer value"},
      {{"--size", "1", "--frame", "round", "a"}, "--frame: 'round' is not one of none, plain, square"},
      {{"--size", "1", "--kernel", "8", "a"}, "--kernel: 8 is not a kernel number from 0 to 7"},
      {{"--size", "1", "--jobs", "0", "a"}, "--jobs: 0 is not a positive number"},
      {{"--size", "1", "--back-color", "#12345", "a"}, "--back-color: '#12345' is not a colour (a decimal TColor or #RRGGBB)"},
      {{"--size", "1", "--border-color", "red", "a"}, "--border-color: 'red' is not a colour (a decimal TColor or #RRGGBB)"},
      {{"--size", "1", "--border-color", "$FF", "a"}, "--border-color: '$FF' is not a colour (a decimal TColor or #RRGGBB)"},
      {{"--size", "1", "--back-color", "#GG0000", "a"}, "--back-color: '#GG0000' is not a colour"},
      {{"--size", "1", "--as", "a/b", "a"}, "--as: 'a/b' is not an extension such as .png"},
      {{"--size", "1", "--as", ".", "a"}, "--as: '.' is not an extension such as .png"},
      {{"--size", "1", "--out=", "a"}, "--out needs a folder"},
      {{"--size", "1", "--colour", "a"}, "unknown option --colour"},
      {{"--size", "1", "--no-border=1", "a"}, "unknown option --no-border=1"},
  };
  for (const Case& c : cases) {
    try {
      ParseCommandLine(c.args, 1);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

struct CliRun {
  int ExitCode;
  std::string Out, Err;
};

// Runs the built pictrim-cli in folder with the arguments, as a shell script would.
CliRun RunCli(const TempFolder& folder, const std::vector<std::string>& args) {
  std::string command = "cd '" + folder.Path() + "' && '" PICTRIM_CLI "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >'" + folder.Path(".out") + "' 2>'" + folder.Path(".err") + "' </dev/null";
  int status = std::system(command.c_str());
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return text;
  };
  return CliRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(folder.Path(".out")), read(folder.Path(".err"))};
}

TEST(CliProgram, UsageErrorsExitWith2AndHelpWith0) {
  TempFolder folder;
  CliRun run = RunCli(folder, {});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err.rfind("pictrim-cli: --size is required\n\nUsage: pictrim-cli --size N", 0), 0u) << run.Err;

  run = RunCli(folder, {"--size", "10", "--bogus", "a.png"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("unknown option --bogus"), std::string::npos);

  run = RunCli(folder, {"--help"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, UsageText());
  EXPECT_EQ(run.Err, "");
  EXPECT_TRUE(folder.Names().empty());  // nothing created for a usage error or help
}

TEST(CliProgram, EveryFileGetsItsOwnErrorLineAndTheExitCodeIs1) {
  TempFolder folder;
  std::ofstream(folder.Path("notes.txt")) << "not a picture";
  CliRun run = RunCli(folder, {"--size", "100", "--jobs", "2", "missing.png", "notes.txt", "gone.jpg"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  // One line per file, "FILE: CLASS: MESSAGE", in whatever order the workers finished.
  std::vector<std::string> lines;
  std::istringstream err(run.Err);
  for (std::string line; std::getline(err, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u) << run.Err;
  EXPECT_EQ(lines[0], "gone.jpg: EFOpenError: Cannot open file \"" + folder.Path("gone.jpg") +
                          "\". No such file or directory.");
  EXPECT_EQ(lines[1].rfind("missing.png: EFOpenError: Cannot open file", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "notes.txt: EInvalidGraphic: Unknown picture file extension (.txt)");
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path("pictrim_Images")));  // the default output folder
}

TEST(CliProgram, AnOutputFolderThatCannotBeMadeEndsWith1) {
  TempFolder folder;
  std::ofstream(folder.Path("taken")) << "a file";
  CliRun run = RunCli(folder, {"--size", "100", "--out", "taken/copies", "a.png"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err.rfind("pictrim-cli: cannot create the output folder \"taken/copies\"", 0), 0u) << run.Err;
}

TEST(CliProgram, SeveralPicturesWithEveryOptionAndOneFailure) {
  RegisterPictureTypes();  // for reading the copies back
  TempFolder folder;
  TBitmap picture = GradientBitmap(64, 48);
  WriteWholeFile(folder.Path("a.png"), BitmapToPng(picture, 8));
  WriteWholeFile(folder.Path("12:30.bmp"), BitmapToBmp(picture));
  WriteWholeFile(folder.Path("c.tga"), BitmapToTarga(GradientBitmap(30, 60)));

  // Defaults: longer side 32, a one-pixel border, the plain frame of 5 around it.
  CliRun run = RunCli(folder, {"--size", "32", "--out", "copies", "a.png", "12:30.bmp", "c.tga", "missing.gif"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err.rfind("missing.gif: EFOpenError: ", 0), 0u) << run.Err;
  std::vector<std::string> printed;
  std::istringstream out(run.Out);
  for (std::string line; std::getline(out, line);) printed.push_back(line);
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, (std::vector<std::string>{"copies/12:30.bmp", "copies/a.png", "copies/c.tga"}));
  struct Expected {
    const char* name;
    int32_t width, height;
  } expected[] = {{"a.png", 42, 34}, {"12:30.bmp", 42, 34}, {"c.tga", 26, 42}};
  for (const Expected& e : expected) {
    TBitmap copy = LoadWorkingBitmap(folder.Path("copies/") + e.name);
    EXPECT_EQ(copy.Width(), e.width) << e.name;
    EXPECT_EQ(copy.Height(), e.height) << e.name;
    EXPECT_EQ(copy.Pixel(0, 0), 8421504) << e.name;          // the frame's outer ring
    EXPECT_EQ(copy.Pixel(2, 2), 16777215) << e.name;         // its white band
    EXPECT_EQ(copy.Pixel(5, 5), 8421504) << e.name;          // the picture's border
  }

  // Size 0, no frame, no border: the very pixels, here as a PNG.
  run = RunCli(folder, {"--size=0", "--frame", "none", "--no-border", "--as", ".png", "--out", "same", "12:30.bmp"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "same/12:30.png\n");
  TBitmap same = LoadWorkingBitmap(folder.Path("same/12:30.png"));
  ASSERT_EQ(same.Width(), 64);
  ASSERT_EQ(same.Height(), 48);
  EXPECT_EQ(std::memcmp(same.ScanLine(0), picture.ScanLine(0), picture.ByteSize()), 0);

  // A square frame in chosen colours.
  run = RunCli(folder, {"--size", "40", "--frame", "square", "--frame-size", "4", "--back-color", "#0000FF",
                        "--border-color", "65280", "--kernel", "1", "--out", "sq", "a.png"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "sq/a.png\n");
  TBitmap square = LoadWorkingBitmap(folder.Path("sq/a.png"));
  EXPECT_EQ(square.Width(), 40);
  EXPECT_EQ(square.Height(), 40);
  EXPECT_EQ(square.Pixel(0, 20), RGBToColor(0, 255, 0));
  EXPECT_EQ(square.Pixel(2, 20), RGBToColor(0, 0, 255));

  // An extension without a writer of its own becomes JPEG.
  run = RunCli(folder, {"--size", "16", "--as", "tif", "--out", "sq", "a.png"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "sq/a.jpg\n");
  EXPECT_EQ(LoadWorkingBitmap(folder.Path("sq/a.jpg")).Width(), 26);
}

TEST(CliProgram, ACopyThatWouldReplaceItsPictureIsRefused) {
  TempFolder folder;
  WriteWholeFile(folder.Path("a.png"), BitmapToPng(GradientBitmap(8, 8), 8));
  const std::vector<uint8_t> before = BitmapToPng(GradientBitmap(8, 8), 8);
  CliRun run = RunCli(folder, {"--size", "4", "--out", ".", "a.png"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("a.png: Exception: The copy of \"a.png\" would replace the picture itself"), std::string::npos)
      << run.Err;
  std::ifstream in(folder.Path("a.png"), std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), before);
}

// Everything the program writes to a terminal (stdout and stderr both go to it).
std::string RunOnTerminal(const TempFolder& folder, const std::vector<std::string>& args) {
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(folder.Path().c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(PICTRIM_CLI)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(PICTRIM_CLI, argv.data());
    _exit(127);
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(terminal);
  waitpid(child, nullptr, 0);
  return text;
}

TEST(CliProgram, ProgressOnATerminalForSeveralFilesOnly) {
  TempFolder folder;
  std::string several = RunOnTerminal(folder, {"--size", "9", "--jobs", "1", "a.png", "b.png"});
  EXPECT_NE(several.find("pictrim-cli: 1 of 2 done, 1 failed"), std::string::npos) << several;
  EXPECT_NE(several.find("pictrim-cli: 2 of 2 done, 2 failed"), std::string::npos) << several;
  // The last progress line is wiped at the end.
  EXPECT_EQ(several.substr(several.rfind('\r')), "\r") << several;

  std::string one = RunOnTerminal(folder, {"--size", "9", "a.png"});
  EXPECT_EQ(one.find("done"), std::string::npos) << one;
}

}  // namespace
}  // namespace pictrim
