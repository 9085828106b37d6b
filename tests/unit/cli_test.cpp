// pictrim-cli: its command line, and the built program run as a script would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "fileio.h"
#include "loader.h"
#include "options.h"
#include "progress.h"
#include "registry.h"
#include "savecopy.h"
#include "test_pictures.h"

namespace pictrim {
namespace {

using namespace test;

// ParseCommandLine takes the arguments after the program name and, as its second argument, the
// number of cores. That number becomes Jobs unless --jobs is given. The first call gives only the
// required --size and one picture, so every other field shows its default.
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
  EXPECT_EQ(o.Copy.MaxBytes, 0u);
  EXPECT_EQ(o.Jobs, 4u);
  EXPECT_EQ(o.Files, std::vector<std::string>{"a.png"});

  // This call uses every option in both the "--name value" and the "--name=value" form, with the
  // picture names placed before and after the options. A value is taken as is even when it starts
  // with a dash, as "-2" for --frame-size does.
  o = ParseCommandLine({"a.png", "--size=0", "--out", "copies", "--frame", "square", "--frame-size", "-2",
                        "--back-color", "#FF8000", "--border-color=255", "--kernel", "0", "--no-border",
                        "--as", "png", "--jobs=3", "--", "--odd-name.jpg", "b.tif"},
                       4);
  EXPECT_EQ(o.Size, 0);
  EXPECT_EQ(o.OutFolder, "copies");
  EXPECT_TRUE(o.Copy.AddFrame);
  EXPECT_TRUE(o.Copy.SquareFrame);
  EXPECT_EQ(o.Copy.FrameSize, -2);
  // The "#RRGGBB" form is read as red, green and blue bytes, and the result is compared through
  // RGBToColor rather than as a decimal TColor.
  EXPECT_EQ(o.Copy.BackColor, RGBToColor(0xFF, 0x80, 0x00));
  EXPECT_EQ(o.Copy.BorderColor, 255);
  EXPECT_EQ(o.Copy.Kernel, 0);
  EXPECT_FALSE(o.Copy.Border);
  // "png" given without a dot is stored as ".png".
  EXPECT_EQ(o.Copy.SaveAs, ".png");
  EXPECT_EQ(o.Jobs, 3u);
  // The first "--" ends the options, so "--odd-name.jpg" after it is a picture, and "b.tif" is one
  // too.
  EXPECT_EQ(o.Files, (std::vector<std::string>{"a.png", "--odd-name.jpg", "b.tif"}));

  // "--frame none" turns the frame off. "plain" keeps AddFrame on, and "square" also sets
  // SquareFrame.
  EXPECT_FALSE(ParseCommandLine({"--size", "1", "--frame", "none", "x"}, 1).Copy.AddFrame);
  // Every one of these gives a JPEG copy.
  EXPECT_EQ(ParseCommandLine({"--size", "1", "--max-bytes=50000", "a.JPG", "b.tif", "c", "d.png.jpeg", "12:30.x"}, 1)
                .Copy.MaxBytes,
            50000u);
  // --as jpg makes the PNG and GIF copies JPEG, so --max-bytes is allowed for them as well.
  EXPECT_EQ(ParseCommandLine({"--size", "1", "--max-bytes", "9", "--as", "jpg", "a.png", "b.gif"}, 1).Copy.MaxBytes, 9u);
  EXPECT_TRUE(ParseCommandLine({"--help"}, 1).Help);
  EXPECT_TRUE(ParseCommandLine({"--version"}, 1).Version);  // needs neither --size nor a picture
  // A core count of 0 still gives one job. A lone "-" is taken as a file name, not as an option or
  // as standard input.
  EXPECT_EQ(ParseCommandLine({"--size", "1", "-"}, 0).Jobs, 1u);  // unknown core count; "-" is a file
}

// Each case must raise UsageError with exactly this text. The parser reads the arguments in order
// and stops at the first bad one, so --help does not stop it from finding an unknown option after
// it. A '$' prefix and a minus sign are accepted by the integer rule, so "$8" and "-0x1" fail only
// the range check.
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
      {{"--size", "1", "--max-bytes", "0", "a"}, "--max-bytes: 0 is not a positive number of bytes"},
      {{"--size", "1", "--max-bytes", "1e5", "a"}, "--max-bytes: '1e5' is not a valid integer value"},
      {{"--size", "1", "--max-bytes", "9000", "a.jpg", "b.PNG", "c.gif"},
       "--max-bytes applies to JPEG copies only, and the copy of \"b.PNG\" would be a .PNG file (--as .jpg makes "
       "every copy JPEG)"},
      {{"--size", "1", "a.jpg", "--as", ".tga", "--max-bytes", "9000"},
       "--max-bytes applies to JPEG copies only, and the copy of \"a.jpg\" would be a .tga file (--as .jpg makes "
       "every copy JPEG)"},
      {{"--size", "1", "--back-color", "#12345", "a"}, "--back-color: '#12345' is not a colour (a decimal TColor or #RRGGBB)"},
      {{"--size", "1", "--border-color", "red", "a"}, "--border-color: 'red' is not a colour (a decimal TColor or #RRGGBB)"},
      {{"--size", "1", "--border-color", "$FF", "a"}, "--border-color: '$FF' is not a colour (a decimal TColor or #RRGGBB)"},
      {{"--size", "1", "--back-color", "#GG0000", "a"}, "--back-color: '#GG0000' is not a colour"},
      {{"--size", "1", "--as", "a/b", "a"}, "--as: 'a/b' is not an extension such as .png"},
      {{"--size", "1", "--as", ".", "a"}, "--as: '.' is not an extension such as .png"},
      {{"--size", "1", "--out=", "a"}, "--out needs a folder"},
      {{"--size", "1", "--colour", "a"}, "unknown option --colour"},
      {{"--size", "1", "--no-border=1", "a"}, "unknown option --no-border=1"},
      // The first fault in the order of the command line is the one reported.
      {{"--bogus", "--size", "big", "a"}, "unknown option --bogus"},
      {{"--size", "big", "--bogus", "a"}, "--size: 'big' is not a valid integer value"},
      {{"--help", "--colour"}, "unknown option --colour"},
      {{"a", "--jobs"}, "--jobs needs a value"},
      {{"--size=", "a"}, "--size: '' is not a valid integer value"},
      {{"--size", "1", "--help=yes"}, "unknown option --help=yes"},
      {{"--size", "1", "--no-border=true", "a"}, "unknown option --no-border=true"},
      {{"--size", "1", "--kernel", "$8", "a"}, "--kernel: $8 is not a kernel number from 0 to 7"},
      {{"--size", "1", "--jobs", "-0x1", "a"}, "--jobs: -0x1 is not a positive number"},
      // Options as this program has always read them, where option parsers differ.
      {{"--size", "1", "-5", "a"}, "unknown option -5"},
      {{"--size", "1", "-hx", "a"}, "unknown option -hx"},
      {{"--size", "1", "---size", "a"}, "unknown option ---size"},
      {{"--size", "1", "--no-border=", "a"}, "unknown option --no-border="},
  };
  // A case that parses without error is reported as a failure that names its expected message. An
  // exception other than UsageError is not caught here and so also fails the test.
  for (const Case& c : cases) {
    try {
      ParseCommandLine(c.args, 1);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The integer rule accepts "0x" and "$" hexadecimal, a leading '+', a minus sign and a leading
// blank. For example, "0x10" and "$10" both give 16, and "$FF" gives 255.
TEST(CliCommandLine, ValuesAreReadWithTheProgramsOwnIntegerRule) {
  CliOptions o = ParseCommandLine({"--size", "1", "--frame-size=0x10", "--jobs", "+3", "--max-bytes", "$10",
                                   "--border-color", "-1", "--back-color=+255", "--kernel", " 2", "--out", "--as=",
                                   "a.jpg", "--size", "$FF", "--", "--", "-"},
                                  4);
  // --size appears twice, and the later "$FF" replaces the earlier 1.
  EXPECT_EQ(o.Size, 255);  // the last one given
  EXPECT_EQ(o.Copy.FrameSize, 16);
  EXPECT_EQ(o.Jobs, 3u);
  EXPECT_EQ(o.Copy.MaxBytes, 16u);
  EXPECT_EQ(o.Copy.BorderColor, -1);
  EXPECT_EQ(o.Copy.BackColor, 255);
  EXPECT_EQ(o.Copy.Kernel, 2);
  // "--out" takes the next argument, "--as=", as its folder, so that argument is never parsed as
  // the --as option.
  EXPECT_EQ(o.OutFolder, "--as=");  // a value is the next argument, whatever it looks like
  // Only the first "--" ends the options. The second one and "-" after it are pictures.
  EXPECT_EQ(o.Files, (std::vector<std::string>{"a.jpg", "--", "-"}));
}

// Each expected piece starts with "\n", so it has to begin a line of the usage text, and the
// column layout is checked exactly.
TEST(CliCommandLine, HelpNamesEveryOptionWithItsValueAndDefault) {
  const std::string help = UsageText();
  // rfind(prefix, 0) == 0 checks that a string starts with prefix. The tests below use this check
  // often.
  EXPECT_EQ(help.rfind("Usage: pictrim-cli --size N [options] FILE...\nMakes a resized copy of each picture", 0), 0u);
  for (const char* line : {
           "\nOptions:\n  --size N              the longer side of the copies (required)\n",
           "\n  --out DIR             output folder, created if missing (default ./pictrim_Images/)\n",
           "\n  --frame none|plain|square   the frame around the picture (default plain)\n",
           "\n  --frame-size F        frame width in pixels (default 5)\n",
           "\n  --back-color C        frame background: a decimal TColor or #RRGGBB (default 16777215)\n",
           "\n  --border-color C      border and frame line colour (default 8421504)\n",
           "\n  --kernel K            resampling kernel 0..7 of the fitting step (default 5, Lanczos3)\n",
           "\n  --no-border           no one-pixel border around the resized picture\n",
           "\n  --as EXT              convert: write every copy in the format of EXT, e.g. --as .png\n",
           "\n  --max-bytes N         make each JPEG copy at most N bytes, at the highest quality up to 90\n"
           "                        that fits; a copy that would not be JPEG is a usage error\n",
           "\n  --jobs J              pictures processed at once (default: the number of cores)\n",
           "\n  -h, --help            this text\n",
           "\n  --version             the program's version\n\n",
           "\nExit code: 0 when every copy was written, 1 when any failed, 2 for a usage error.\n",
       })
    EXPECT_NE(help.find(line), std::string::npos) << line << "\nnot in:\n" << help;
  // The word "files" must not appear anywhere in the help text.
  EXPECT_EQ(help.find("files"), std::string::npos) << help;
}

// The exit code of a run of the program, together with all it wrote to stdout and to stderr.
struct CliRun {
  int ExitCode;
  std::string Out, Err;
};

// Runs the built pictrim-cli in folder with the arguments, as a shell script would.
CliRun RunCli(const TempFolder& folder, const std::vector<std::string>& args) {
  // Each argument is put in single quotes, so the shell passes colons, spaces and '$' through
  // unchanged.
  std::string command = "cd '" + folder.Path() + "' && '" PICTRIM_CLI "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  // The output goes to hidden files in the folder itself. Standard input is /dev/null, so the
  // program never waits for a reader there.
  command += " >'" + folder.Path(".out") + "' 2>'" + folder.Path(".err") + "' </dev/null";
  int status = std::system(command.c_str());
  // Each output file is read and then deleted. The folder then holds only what the program itself
  // created, which the folder.Names() check of the usage test relies on.
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return text;
  };
  // A run ended by a signal instead of exit reports -1.
  return CliRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(folder.Path(".out")), read(folder.Path(".err"))};
}

// With no arguments at all, the message "--size is required" comes first on stderr, followed by a
// blank line and the usage text. Nothing goes to stdout.
TEST(CliProgram, UsageErrorsExitWith2AndHelpAndVersionWith0) {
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

  // The project's version, as the build was configured.
  run = RunCli(folder, {"--version"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, "pictrim-cli " PICTRIM_PROJECT_VERSION "\n");
  EXPECT_EQ(run.Err, "");
  // The test folder is still empty after these four runs. No default output folder is made when
  // the command line fails or when only help or the version is asked for.
  EXPECT_TRUE(folder.Names().empty());  // nothing created for a usage error or help
}

// The run has two workers, so the three error lines can come in any order. They are sorted before
// they are checked.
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
  // Sorted, "gone.jpg" comes before "missing.png" and "notes.txt". The message gives the path in
  // full, made from the working folder.
  EXPECT_EQ(lines[0], "gone.jpg: EFOpenError: Cannot open file \"" + folder.Path("gone.jpg") +
                          "\". No such file or directory.");
  EXPECT_EQ(lines[1].rfind("missing.png: EFOpenError: Cannot open file", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "notes.txt: EInvalidGraphic: Unknown picture file extension (.txt)");
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path("pictrim_Images")));  // the default output folder
}

// "taken" is a regular file, so no folder can be made under it. This is a runtime failure with
// exit code 1, not a usage error, and it is reported before a.png is looked for at all.
TEST(CliProgram, AnOutputFolderThatCannotBeMadeEndsWith1) {
  TempFolder folder;
  std::ofstream(folder.Path("taken")) << "a file";
  CliRun run = RunCli(folder, {"--size", "100", "--out", "taken/copies", "a.png"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err.rfind("pictrim-cli: cannot create the output folder \"taken/copies\"", 0), 0u) << run.Err;
}

// Three readable pictures and one missing one go to the same output folder. The 12:30.bmp file
// checks that a colon in a name passes through to the copy's name.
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
  // Only the copies that were written are printed on stdout, each as the output folder joined with
  // the name. They are sorted because the workers finish in any order.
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
  // This compares ByteSize bytes starting at the first scan line, so every pixel row must match.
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
  // 64x48 fitted to 16 gives 16x12, and the frame adds 10 on each side, so the width is 26.
  EXPECT_EQ(LoadWorkingBitmap(folder.Path("sq/a.jpg")).Width(), 26);
}

// These helpers are declared here so the tests before their definitions can use them.
std::vector<std::string> Lines(const std::string& text);
std::string FileText(const std::string& path);

// The "--as .jpg" option comes after the pictures, which shows that options are read anywhere on
// the line.
TEST(CliProgram, MaxBytesFitsEachJpegCopyOrWritesNothing) {
  RegisterPictureTypes();
  TempFolder folder;
  WriteWholeFile(folder.Path("noise.bmp"), BitmapToBmp(NoiseBitmap(120, 90)));
  WriteWholeFile(folder.Path("smooth.png"), BitmapToPng(GradientBitmap(120, 90), 8));
  const std::vector<std::string> pictures{"--as", ".jpg", "noise.bmp", "smooth.png"};
  // Each run gets "--size 100 --jobs 1" first and the pictures last. With a single worker, stdout
  // and stderr follow the order of the command line.
  auto args = [&pictures](std::vector<std::string> options) {
    options.insert(options.begin(), {"--size", "100", "--jobs", "1"});
    options.insert(options.end(), pictures.begin(), pictures.end());
    return options;
  };
  CliRun run = RunCli(folder, args({"--out", "plain"}));
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::string plainNoise = FileText(folder.Path("plain/noise.jpg"));
  const std::string plainSmooth = FileText(folder.Path("plain/smooth.jpg"));
  // The limit is two thirds of the noise copy's size at quality 90. If that copy were 9000 bytes,
  // the limit would be 6000. The smooth copy must already be under the limit, or the next run
  // could not show that a fitting copy is left at quality 90.
  const size_t limit = plainNoise.size() * 2 / 3;
  ASSERT_LT(plainSmooth.size(), limit);

  // The noise needs a lower quality to fit; the smooth picture fits at quality 90 as it is.
  run = RunCli(folder, args({"--max-bytes", std::to_string(limit), "--out", "fit"}));
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "fit/noise.jpg\nfit/smooth.jpg\n");
  EXPECT_EQ(run.Err, "");
  EXPECT_LE(FileText(folder.Path("fit/noise.jpg")).size(), limit);
  // If the noise copy were 9000 bytes and the limit 6000, the fitted copy would have to be over
  // 4500 bytes. This checks that the quality is lowered no further than needed to fit.
  EXPECT_GT(FileText(folder.Path("fit/noise.jpg")).size(), limit * 3 / 4);  // no lower than needed
  // The smooth copy fits at quality 90, so it is byte for byte the copy written without a limit.
  EXPECT_EQ(FileText(folder.Path("fit/smooth.jpg")), plainSmooth);
  TBitmap fitted = LoadWorkingBitmap(folder.Path("fit/noise.jpg"));
  // 120x90 fitted to 100 gives 100x75, and the plain frame of 5 adds 10 to each side.
  EXPECT_EQ(fitted.Width(), 110);
  EXPECT_EQ(fitted.Height(), 85);

  // Too small even at the lowest quality (a JPEG file's tables alone take more): nothing written.
  run = RunCli(folder, args({"--max-bytes", "500", "--out", "tiny"}));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  std::vector<std::string> errors = Lines(run.Err);
  ASSERT_EQ(errors.size(), 2u) << run.Err;
  // With one worker, the error lines keep the command-line order, noise first and then smooth, so
  // they are not sorted.
  for (size_t i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "noise" : "smooth";
    const std::string refusal = name + (i == 0 ? ".bmp" : ".png") + ": Exception: The JPEG copy \"" +
                                folder.Path("tiny/" + name + ".jpg") + "\" cannot be made as small as 500 bytes: it has ";
    EXPECT_EQ(errors[i].substr(0, refusal.size()), refusal) << errors[i];
    EXPECT_TRUE(errors[i].ends_with(" bytes at the lowest quality")) << errors[i];
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path("tiny")));

  // A copy of the run that would not be JPEG: a usage error before anything is made.
  run = RunCli(folder, {"--size", "100", "--max-bytes", "99999", "--out", "mixed", "plain/noise.jpg", "smooth.png"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err.rfind("pictrim-cli: --max-bytes applies to JPEG copies only, and the copy of \"smooth.png\" "
                          "would be a .png file",
                          0),
            0u)
      << run.Err;
  EXPECT_FALSE(std::filesystem::exists(folder.Path("mixed")));
}

// With "--out ." the copy of a.png would get the path of a.png itself, so the copy is refused.
TEST(CliProgram, ACopyThatWouldReplaceItsPictureIsRefused) {
  TempFolder folder;
  WriteWholeFile(folder.Path("a.png"), BitmapToPng(GradientBitmap(8, 8), 8));
  // The expected bytes come from encoding the same bitmap again, so this needs BitmapToPng to give
  // the same bytes for the same input.
  const std::vector<uint8_t> before = BitmapToPng(GradientBitmap(8, 8), 8);
  CliRun run = RunCli(folder, {"--size", "4", "--out", ".", "a.png"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("a.png: Exception: The copy of \"a.png\" would replace the picture itself"), std::string::npos)
      << run.Err;
  std::ifstream in(folder.Path("a.png"), std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), before);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two checks: a copy may not replace a file in the picture's own folder, and two pictures of one
// run may not share a copy name.
TEST(CliProgram, NoFileOfThePicturesFolderIsReplacedAndNoCopyTwice) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Path("a"));
  std::filesystem::create_directories(folder.Path("b"));
  WriteWholeFile(folder.Path("photo.jpeg"), BitmapToJpeg(GradientBitmap(20, 10), 90));
  std::ofstream(folder.Path("photo.jpg")) << "another picture";
  WriteWholeFile(folder.Path("a/x.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  WriteWholeFile(folder.Path("b/x.png"), BitmapToPng(GradientBitmap(10, 20), 8));

  // The picture's own folder: photo.jpeg would become photo.jpg, which is the user's.
  CliRun run = RunCli(folder, {"--size", "8", "--out", ".", "photo.jpeg"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "photo.jpeg: Exception: The copy of \"photo.jpeg\" would replace \"./photo.jpg\" in the "
                     "picture's own folder; choose another image folder\n");
  EXPECT_EQ(FileText(folder.Path("photo.jpg")), "another picture");

  // Two pictures of one run with one copy name: the later one is refused, whichever worker
  // comes first, and the copy is the earlier one's.
  for (int round = 0; round < 3; ++round) {
    // x.png and x.tif do not exist. They fail on the name clash and not with EFOpenError, so the
    // copy's name is checked before the picture is read. With "--as .png", x.tif maps to
    // copies/x.png as well.
    run = RunCli(folder, {"--size", "0", "--frame", "none", "--jobs", "2", "--out", "copies", "a/x.png", "b/x.png",
                          "x.png", "x.tif", "--as", ".png"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "copies/x.png\n");
    std::vector<std::string> errors = Lines(run.Err);
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "b/x.png: Exception: The copy of \"b/x.png\" would replace the copy of \"a/x.png\" made by "
                          "this run, \"copies/x.png\"",
                          "x.png: Exception: The copy of \"x.png\" would replace the copy of \"a/x.png\" made by "
                          "this run, \"copies/x.png\"",
                          "x.tif: Exception: The copy of \"x.tif\" would replace the copy of \"a/x.png\" made by "
                          "this run, \"copies/x.png\""}));
    RegisterPictureTypes();
    // a/x.png is 20x10 and b/x.png is 10x20, so a width of 20 proves the copy kept is the earlier
    // picture's.
    EXPECT_EQ(LoadWorkingBitmap(folder.Path("copies/x.png")).Width(), 20);
  }
}

// out/x.png is both a picture of the run and the path its own copy, and a/x.png's copy, would
// take.
TEST(CliProgram, APictureOfTheRunInTheOutputFolderIsNeverReplaced) {
  TempFolder folder;
  std::filesystem::create_directories(folder.Path("a"));
  std::filesystem::create_directories(folder.Path("out"));
  WriteWholeFile(folder.Path("a/x.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  WriteWholeFile(folder.Path("out/x.png"), BitmapToPng(GradientBitmap(10, 20), 8));
  const std::string original = FileText(folder.Path("out/x.png"));
  // a/x.png is refused because its copy would overwrite a picture of the run. out/x.png is refused
  // because its copy's path is taken by a/x.png's copy, even though that copy was never written.
  // Both are refused, and the file is left as it was.
  CliRun run = RunCli(folder, {"--size", "0", "--jobs", "2", "--out", "out", "a/x.png", "out/x.png"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  std::vector<std::string> errors = Lines(run.Err);
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "a/x.png: Exception: The copy of \"a/x.png\" would replace \"out/x.png\", one of the pictures "
                        "of this run",
                        "out/x.png: Exception: The copy of \"out/x.png\" would replace the copy of \"a/x.png\" made "
                        "by this run, \"out/x.png\""}));
  EXPECT_EQ(FileText(folder.Path("out/x.png")), original);
}

// A BMP file header and information header for a 24-bit picture of the given size, no pixels.
std::vector<uint8_t> BmpHeaderOnly(int32_t width, int32_t height) {
  std::vector<uint8_t> b(54, 0);
  auto put32 = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  // Offset 2 holds the file size, 10 the pixel data offset, 14 the header size, 18 the width and
  // 22 the height.
  put32(2, 54), put32(10, 54), put32(14, 40), put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  // Offset 26 holds the number of planes and 28 the bits per pixel.
  b[26] = 1, b[28] = 24;
  return b;
}

// The first picture has no pixels but a huge height, to reach the limit on pixels a copy may have.
TEST(CliProgram, EveryCopyHasPixelsAndStaysWithinTheLimit) {
  RegisterPictureTypes();
  TempFolder folder;
  // An empty picture with a huge side: its plain frame would take gigabytes.
  WriteWholeFile(folder.Path("tall.bmp"), BmpHeaderOnly(0, 100000000));
  // --size 0 keeps the 0x100000000 size. The plain frame then adds 10 to each side, giving 10 x
  // 100000010 pixels, which is over the 268435456 limit.
  CliRun run = RunCli(folder, {"--size", "0", "tall.bmp"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err, "tall.bmp: EOutOfResources: A bitmap of 10 x 100000010 pixels is larger than the 268435456 "
                     "pixels a picture may have\n");
  // Without a frame it has nothing to save.
  run = RunCli(folder, {"--size", "0", "--frame", "none", "tall.bmp"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err, "tall.bmp: EInvalidGraphic: Cannot save an empty picture (0 x 100000000 pixels) as \"" +
                         folder.Path("pictrim_Images/tall.bmp") + "\"\n");
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path("pictrim_Images")));

  // A thin picture keeps a pixel of its thin side.
  WriteWholeFile(folder.Path("thin.bmp"), BitmapToBmp(GradientBitmap(1, 600)));
  // Fitting 1x600 to a longer side of 250 would scale the width to about 0.42. The width is kept
  // at one pixel.
  run = RunCli(folder, {"--size", "250", "--frame", "none", "thin.bmp"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  TBitmap copy = LoadWorkingBitmap(folder.Path("pictrim_Images/thin.bmp"));
  EXPECT_EQ(copy.Width(), 1);
  EXPECT_EQ(copy.Height(), 250);

  // A square frame wider than half the side says so.
  run = RunCli(folder, {"--size", "250", "--frame", "square", "--frame-size", "200", "thin.bmp"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err, "thin.bmp: EOutOfResources: A square frame of 200 pixels leaves no room for the picture on a "
                     "side of 250 pixels\n");
}

// out/a.png may be replaced and keeps its 0600 mode. out/b.png is read-only, so its copy fails
// with "Permission denied", while a.png's copy is still written and printed.
TEST(CliProgram, ReplacedCopiesKeepTheirModeAndReadOnlyOnesStay) {
  TempFolder folder;
  WriteWholeFile(folder.Path("a.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  WriteWholeFile(folder.Path("b.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  std::filesystem::create_directory(folder.Path("out"));
  std::ofstream(folder.Path("out/a.png")) << "private copy";
  std::ofstream(folder.Path("out/b.png")) << "read-only copy";
  chmod(folder.Path("out/a.png").c_str(), 0600);
  chmod(folder.Path("out/b.png").c_str(), 0444);
  CliRun run = RunCli(folder, {"--size", "8", "--out", "out", "a.png", "b.png"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "out/a.png\n");
  EXPECT_EQ(run.Err, "b.png: EFCreateError: Cannot create file \"" + folder.Path("out/b.png") +
                         "\". Permission denied.\n");
  struct stat st {};
  ASSERT_EQ(stat(folder.Path("out/a.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(FileText(folder.Path("out/a.png")), "private copy");
  EXPECT_EQ(FileText(folder.Path("out/b.png")), "read-only copy");
}

// "loop" is a symbolic link to itself, and a name of 5000 characters is too long for the system.
// Each reason is the system's error text, added after the folder name.
TEST(CliProgram, AnOutputFolderThatCannotBeLookedAtIsAnError) {
  TempFolder folder;
  std::filesystem::create_symlink("loop", folder.Path("loop"));
  struct Case {
    std::string out, reason;
  } cases[] = {
      {"loop/copies", "Too many levels of symbolic links"},
      {std::string(5000, 'o'), "File name too long"},
  };
  for (const Case& c : cases) {
    CliRun run = RunCli(folder, {"--size", "10", "--out", c.out, "a.png"});
    EXPECT_EQ(run.ExitCode, 1) << c.reason;
    EXPECT_EQ(run.Err, "pictrim-cli: cannot create the output folder \"" + c.out + "\": " + c.reason + "\n");
  }
}

// In a forked child: becomes pictrim-cli with args, or ends with 127.
[[noreturn]] void ExecCli(const std::vector<std::string>& args) {
  // execv takes non-const char pointers. The strings belong to args, which the caller keeps alive
  // until execv is called.
  std::vector<char*> argv{const_cast<char*>(PICTRIM_CLI)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(PICTRIM_CLI, argv.data());
  _exit(127);
}

// Runs the built pictrim-cli in folder with stdout on the given descriptor; returns the wait status
// and leaves stderr in folder/.err.
int RunCliWithStdout(const TempFolder& folder, const std::vector<std::string>& args, int out) {
  pid_t child = fork();
  if (child == 0) {
    int err = open(folder.Path(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(folder.Path().c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    // An ignored SIGPIPE is inherited through exec. Resetting it makes the program start with the
    // default action, so any handling of a broken pipe is the program's own.
    signal(SIGPIPE, SIG_DFL);
    ExecCli(args);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// Four pictures with one worker. Writing a path to stdout fails each time, yet every copy must
// still be made, and the program reports the write failure once.
TEST(CliProgram, AClosedOrFullStandardOutputDoesNotEndTheBatch) {
  TempFolder folder;
  std::vector<std::string> args{"--size", "8", "--jobs", "1"};
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
    WriteWholeFile(folder.Path(name), BitmapToPng(GradientBitmap(20, 10), 8));
    args.push_back(name);
  }
  int reader[2];
  ASSERT_EQ(pipe(reader), 0);
  // With the read end closed, each write to the pipe gets EPIPE, which the message calls "Broken
  // pipe".
  close(reader[0]);  // nobody reads: every write to the pipe fails
  // Every write to /dev/full fails with "No space left on device".
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  struct Case {
    int out;
    const char* reason;
  } cases[] = {{reader[1], "Broken pipe"}, {full, "No space left on device"}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder.Path("pictrim_Images"));
    int status = RunCliWithStdout(folder, args, c.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.reason << ": " << status;
    EXPECT_EQ(FileText(folder.Path(".err")), std::string("pictrim-cli: cannot write to standard output: ") + c.reason + "\n");
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
      EXPECT_TRUE(std::filesystem::exists(folder.Path("pictrim_Images/") + name)) << c.reason << " " << name;
  }
  close(reader[1]);
  close(full);
}

// A 300x300 BMP copy at its own size is far larger than the 1 KB limit, so writing it fails
// partway through.
TEST(CliProgram, AFullDiskNamesTheCopyAndTheReasonAndLeavesNothing) {
  TempFolder folder;
  WriteWholeFile(folder.Path("big.bmp"), BitmapToBmp(GradientBitmap(300, 300)));
  // A file-size limit of 1 KB stands in for a full disk; its signal is ignored, so the write fails.
  std::string command = "cd '" + folder.Path() + "' && trap '' XFSZ && ulimit -f 1 && exec '" PICTRIM_CLI
                        "' --size 0 --frame none big.bmp >.out 2>.err";
  // bash runs the command because the trap and the ulimit must apply to the shell that execs the
  // program. With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large")
  // instead of killing the process.
  int status = std::system(("bash -c \"" + command + "\"").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(FileText(folder.Path(".err")), "big.bmp: EWriteError: Stream write error on \"" +
                                               folder.Path("pictrim_Images/big.bmp") + "\". File too large.\n");
  // The partly written copy is not left in the output folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path("pictrim_Images")));
}

TEST(CliProgram, KilledWhileReplacingCopiesLeavesTheOldOrTheNewCopyAndNoTemporaryFile) {
  // Each run is killed by the file-size limit the moment it writes past the limit, which falls in
  // the replacement of a different copy each time (the copies grow in size), as by a kill at that
  // moment: the copies before it are new, the others old, and no other file is left.
  TempFolder folder;
  std::vector<std::string> args{"--size", "0", "--frame", "none", "--jobs", "1", "--out", "out"};
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back(FormatText("p%d.bmp", i));
    WriteWholeFile(folder.Path(names.back()), BitmapToBmp(NoiseBitmap(200 + 100 * i, 150)));
    args.push_back(names.back());
  }
  // Index 3 is the value of --frame, so "framed" makes copies that differ from those of "args".
  // Index 7 is the value of --out, so "whole" writes the expected new copies to "new".
  std::vector<std::string> framed = args, whole = args;
  framed[3] = "plain";
  whole[7] = "new";
  ASSERT_EQ(RunCli(folder, whole).ExitCode, 0);  // the new copies, made whole elsewhere
  for (size_t killed = 0; killed < names.size(); ++killed) {
    SCOPED_TRACE(testing::Message() << "killed while replacing " << names[killed]);
    ASSERT_EQ(RunCli(folder, framed).ExitCode, 0);  // the old copies
    // RLIMIT_FSIZE limits each file. The copies grow with i, so those before the chosen one are
    // smaller than its size minus one and get through, and the chosen one is the first write over
    // the limit.
    const rlim_t limit = std::filesystem::file_size(folder.Path("new/" + names[killed])) - 1;
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      // A core limit of 0 keeps the killed child from leaving a core file in the folder, which
      // would otherwise show up in the listing checks below.
      rlimit noCore{0, 0}, fileSize{limit, limit};
      if (chdir(folder.Path().c_str()) != 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
      setrlimit(RLIMIT_CORE, &noCore);
      setrlimit(RLIMIT_FSIZE, &fileSize);
      // The default action for SIGXFSZ ends the process at the write that passes the limit, which
      // is what a kill at that moment looks like.
      signal(SIGXFSZ, SIG_DFL);
      ExecCli(args);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("out")))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only the four copies are in "out", with no temporary file from the interrupted replacement.
    EXPECT_EQ(left, names);
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(FileText(folder.Path("out/" + names[i])) == FileText(folder.Path("new/" + names[i])), i < killed)
          << names[i];
  }
}

// Everything the program writes to a terminal of the given width: stdout and stderr both go to it,
// or stderr to folder/.err instead.
std::string RunOnTerminal(const TempFolder& folder, const std::vector<std::string>& args, unsigned short columns = 80,
                          bool stderrToFile = false) {
  int terminal = -1;
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = columns;
  pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    if (chdir(folder.Path().c_str()) != 0) _exit(127);
    // With stderrToFile, only stderr is moved to .err, and stdout stays on the terminal.
    if (stderrToFile && dup2(open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2) < 0) _exit(127);
    ExecCli(args);
  }
  std::string text;
  char buffer[4096];
  // The loop reads until read no longer returns data, which happens once the child has closed its
  // side of the terminal.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(terminal);
  waitpid(child, nullptr, 0);
  return text;
}

// The lines a terminal shows after text: "\r" goes back to the start of the line, "\n" on to the
// next, and each character overwrites the one under it. Trailing blanks and the last empty line
// are dropped.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : text) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      // A column past the end of the line is reached by padding the line with blanks up to that
      // column.
      if (lines.back().size() <= column) lines.back().resize(column + 1, ' ');
      lines.back()[column++] = c;
    }
  }
  // For a line of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole line
  // is erased.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  // A final "\n" opens an empty last line, which is removed. An empty text also gives no lines.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The texts drawn by the program between returns and line ends that begin with prefix.
std::vector<std::string> Drawn(const std::string& text, const std::string& prefix) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size();) {
    // If there is no further "\r" or "\n", find_first_of gives npos, and min cuts it down to the
    // end of the text.
    size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    if (text.compare(at, prefix.size(), prefix) == 0) pieces.push_back(text.substr(at, end - at));
    // After the last piece, end + 1 is past the end, which ends the loop.
    at = end + 1;
  }
  return pieces;
}

// With nothing done there is no rate and no time left. Otherwise the rate is done divided by
// seconds, and the time left is the pictures left at that rate. For 3 done in 1.2 s, the rate is
// 2.5 per second, and 9 left take 3.6 s, shown as 0:04. For 2 of 40 in 25 s, 38 left at 12.5 s
// each take 475 s, shown as 7:55.
TEST(CliProgress, TextWithRateAndTimeLeft) {
  struct Case {
    size_t done, total, failed;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 12, 0, 0.0, "pictrim-cli: 0 of 12 done, 0 failed"},
      {0, 12, 0, 5.0, "pictrim-cli: 0 of 12 done, 0 failed"},
      {3, 12, 1, 1.2, "pictrim-cli: 3 of 12 done, 1 failed, 2.5 pictures/s, 0:04 left"},
      {1, 3, 0, 0.0004, "pictrim-cli: 1 of 3 done, 0 failed, 2500.0 pictures/s, 0:01 left"},
      {2, 40, 0, 25.0, "pictrim-cli: 2 of 40 done, 0 failed, 12.5 s per picture, 7:55 left"},
      {1, 1000, 0, 4.0, "pictrim-cli: 1 of 1000 done, 0 failed, 4.0 s per picture, 1:06:36 left"},
      {5, 5, 5, 2.0, "pictrim-cli: 5 of 5 done, 5 failed, 2.5 pictures/s, 0:00 left"},
  };
  // The 1-of-3 case has 2 left at 2500 per second, 0.0008 s, shown as 0:01, so a partial second is
  // rounded up. At 0.08 and 0.25 pictures per second, the rate is shown as seconds per picture.
  // For 999 left at 4 s each, 3996 s gives 1:06:36.
  for (const Case& c : cases) EXPECT_EQ(ProgressText(c.done, c.total, c.failed, c.seconds), c.text);
}

// Only b.png exists, so a.png and c.png fail. With one worker, the progress line is drawn once at
// the start and once after each picture.
TEST(CliProgress, OnATerminalForSeveralPicturesRedrawnAroundWholeLinesAndClearedAtTheEnd) {
  TempFolder folder;
  WriteWholeFile(folder.Path("b.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  const std::vector<std::string> args{"--size", "9", "--jobs", "1", "a.png", "b.png", "c.png"};
  std::string shown = RunOnTerminal(folder, args);
  std::vector<std::string> drawn = Drawn(shown, "pictrim-cli: ");
  // The four drawn texts are the initial line plus one after each of the three pictures.
  ASSERT_EQ(drawn.size(), 4u) << shown;
  EXPECT_EQ(drawn[0], "pictrim-cli: 0 of 3 done, 0 failed");
  const std::regex rate(", [0-9]+\\.[0-9] (pictures/s|s per picture), [0-9]+:[0-9][0-9] left");
  for (auto [line, text] : {std::pair{1, "pictrim-cli: 1 of 3 done, 1 failed"},
                            {2, "pictrim-cli: 2 of 3 done, 1 failed"},
                            {3, "pictrim-cli: 3 of 3 done, 2 failed"}}) {
    EXPECT_EQ(drawn[line].rfind(text, 0), 0u) << drawn[line];
    EXPECT_TRUE(std::regex_match(drawn[line].substr(std::strlen(text)), rate)) << drawn[line];
  }
  // What stays on the screen is the error lines and the copy's path, whole, and no progress.
  std::vector<std::string> screen = Screen(shown);
  ASSERT_EQ(screen.size(), 3u) << shown;
  EXPECT_EQ(screen[0].rfind("a.png: EFOpenError: Cannot open file \"", 0), 0u) << screen[0];
  EXPECT_EQ(screen[1], "pictrim_Images/b.png");
  EXPECT_EQ(screen[2].rfind("c.png: EFOpenError: Cannot open file \"", 0), 0u) << screen[2];

  // A narrow terminal gets a shortened line that never wraps.
  shown = RunOnTerminal(folder, args, 30);
  drawn = Drawn(shown, "pictrim-cli: ");
  ASSERT_EQ(drawn.size(), 4u) << shown;
  // On a 30-column terminal, each progress text is cut to 29 characters. That is one less than the
  // width, so the cursor never moves to a new line.
  for (const std::string& line : drawn) EXPECT_EQ(line.size(), 29u) << line;
  EXPECT_EQ(Screen(shown).size(), 3u) << shown;

  // One picture: no progress.
  std::string one = RunOnTerminal(folder, {"--size", "9", "b.png"});
  // A single picture prints only its copy's path. The terminal turns "\n" into "\r\n".
  EXPECT_EQ(one, "pictrim_Images/b.png\r\n");
}

// a.png is missing, so the run has two pictures and one error. Since stderr is a file, no progress
// is drawn at all.
TEST(CliProgress, NoneWhenStderrIsNotATerminal) {
  TempFolder folder;
  WriteWholeFile(folder.Path("b.png"), BitmapToPng(GradientBitmap(20, 10), 8));
  // Standard output is the terminal here; the progress belongs to stderr alone.
  std::string shown = RunOnTerminal(folder, {"--size", "9", "--jobs", "1", "a.png", "b.png"}, 80, true);
  EXPECT_EQ(shown, "pictrim_Images/b.png\r\n");
  EXPECT_EQ(FileText(folder.Path(".err")), "a.png: EFOpenError: Cannot open file \"" + folder.Path("a.png") +
                                               "\". No such file or directory.\n");
}

}  // namespace
}  // namespace pictrim
