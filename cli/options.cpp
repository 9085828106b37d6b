#include "options.h"

#include <cctype>
#include <optional>

#include "parse_integer.h"
#include "paths.h"
#include "savecopy.h"

namespace pictrim {

namespace {

int32_t IntegerValue(const std::string& option, const std::string& text) {
  std::optional<int32_t> value = ParseInteger(text);
  if (!value) throw UsageError(option + ": '" + text + "' is not a valid integer value");
  return *value;
}

// A decimal TColor (0x00BBGGRR) or #RRGGBB.
TColor ColorValue(const std::string& option, const std::string& text) {
  if (text.size() == 7 && text[0] == '#') {
    uint32_t rgb = 0;
    for (char c : text.substr(1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) throw UsageError(option + ": '" + text + "' is not a colour");
      rgb = rgb * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return RGBToColor(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
  }
  size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
  if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos ||
      !ParseInteger(text))
    throw UsageError(option + ": '" + text + "' is not a colour (a decimal TColor or #RRGGBB)");
  return *ParseInteger(text);
}

}  // namespace

CliOptions ParseCommandLine(const std::vector<std::string>& args, unsigned defaultJobs) {
  CliOptions options;
  options.Jobs = defaultJobs > 0 ? defaultJobs : 1;
#ifndef _WIN32
  options.Copy.PosixFileNames = true;  // "12:30.png" is a file name here
#endif
  bool sizeGiven = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.Files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.Help = true;
      continue;
    }
    if (arg == "--no-border") {
      options.Copy.Border = false;
      continue;
    }
    // The other options take a value: "--name value" or "--name=value".
    std::string value;
    std::string::size_type equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else if (arg == "--size" || arg == "--out" || arg == "--frame" || arg == "--frame-size" ||
               arg == "--back-color" || arg == "--border-color" || arg == "--kernel" || arg == "--as" ||
               arg == "--jobs" || arg == "--max-bytes") {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      value = args[++i];
    }
    if (arg == "--size") {
      options.Size = IntegerValue(arg, value);
      sizeGiven = true;
    } else if (arg == "--out") {
      if (value.empty()) throw UsageError("--out needs a folder");
      options.OutFolder = value;
    } else if (arg == "--frame") {
      if (value != "none" && value != "plain" && value != "square")
        throw UsageError("--frame: '" + value + "' is not one of none, plain, square");
      options.Copy.AddFrame = value != "none";
      options.Copy.SquareFrame = value == "square";
    } else if (arg == "--frame-size") {
      options.Copy.FrameSize = IntegerValue(arg, value);
    } else if (arg == "--back-color") {
      options.Copy.BackColor = ColorValue(arg, value);
    } else if (arg == "--border-color") {
      options.Copy.BorderColor = ColorValue(arg, value);
    } else if (arg == "--kernel") {
      int32_t kernel = IntegerValue(arg, value);
      if (kernel < 0 || kernel > 7) throw UsageError("--kernel: " + value + " is not a kernel number from 0 to 7");
      options.Copy.Kernel = kernel;
    } else if (arg == "--as") {
      std::string extension = !value.empty() && value[0] == '.' ? value : "." + value;
      if (extension.size() < 2 || extension.find_first_of("/\\:.", 1) != std::string::npos)
        throw UsageError("--as: '" + value + "' is not an extension such as .png");
      options.Copy.SaveAs = extension;
    } else if (arg == "--jobs") {
      int32_t jobs = IntegerValue(arg, value);
      if (jobs < 1) throw UsageError("--jobs: " + value + " is not a positive number");
      options.Jobs = static_cast<unsigned>(jobs);
    } else if (arg == "--max-bytes") {
      int32_t bytes = IntegerValue(arg, value);
      if (bytes < 1) throw UsageError("--max-bytes: " + value + " is not a positive number of bytes");
      options.Copy.MaxBytes = static_cast<uint64_t>(bytes);
    } else {
      throw UsageError("unknown option " + args[i]);
    }
  }
  if (options.Help) return options;
  if (!sizeGiven) throw UsageError("--size is required");
  if (options.Files.empty()) throw UsageError("no picture given");
  // Only a JPEG copy can trade quality for size: any other copy of the run ends it before it starts.
  if (options.Copy.MaxBytes > 0)
    for (const std::string& file : options.Files) {
      std::string copy = CopyPathOf(file, options.Copy);
      if (!IsJpegCopy(copy))
        throw UsageError("--max-bytes applies to JPEG copies only, and the copy of \"" + file + "\" would be a " +
                         ExtractFileExt(copy) + " file (--as .jpg makes every copy JPEG)");
    }
  return options;
}

const char* UsageText() {
  return "Usage: pictrim-cli --size N [options] FILE...\n"
         "Makes a resized copy of each picture: scaled with a Lanczos3 kernel so that its longer side\n"
         "is N (never enlarged; 0 keeps the size), bordered, framed, and written into the output folder\n"
         "under its own name (.bmp .jpg .png .gif .jp2 .tga keep their format, others become .jpg).\n"
         "Prints the path of each copy.\n"
         "\n"
         "Options:\n"
         "  --size N              the longer side of the copies (required)\n"
         "  --out DIR             output folder, created if missing (default ./pictrim_Images/)\n"
         "  --frame none|plain|square   the frame around the picture (default plain)\n"
         "  --frame-size F        frame width in pixels (default 5)\n"
         "  --back-color C        frame background: a decimal TColor or #RRGGBB (default 16777215)\n"
         "  --border-color C      border and frame line colour (default 8421504)\n"
         "  --kernel K            resampling kernel 0..7 of the fitting step (default 5, Lanczos3)\n"
         "  --no-border           no one-pixel border around the resized picture\n"
         "  --as EXT              convert: write every copy in the format of EXT, e.g. --as .png\n"
         "  --max-bytes N         make each JPEG copy at most N bytes, at the highest quality up to 90\n"
         "                        that fits; a copy that would not be JPEG is a usage error\n"
         "  --jobs J              pictures processed at once (default: the number of cores)\n"
         "  -h, --help            this text\n"
         "\n"
         "With several pictures, a progress line on stderr when it is a terminal.\n"
         "Exit code: 0 when every copy was written, 1 when any failed, 2 for a usage error.\n";
}

}  // namespace pictrim
