#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "parse_integer.h"
#include "paths.h"
#include "savecopy.h"

namespace pictrim {

namespace {

// The column where the options' descriptions begin in the help text.
constexpr size_t kDescriptionColumn = 24;

// The help text, made from the options as they are declared: a usage line, the description, the
// options with their value names and descriptions in one column, and the footer. Positionals are
// named in the usage line only.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string text = "Usage: " + app->get_name() + " --size N [options] FILE...\n" + app->get_description() +
                       "\nOptions:\n";
    for (const CLI::Option* option : app->get_options()) {
      if (option->get_positional()) continue;
      std::string line = "  ";
      for (const std::string& name : option->get_snames()) line += "-" + name + ", ";
      for (const std::string& name : option->get_lnames()) line += "--" + name + ", ";
      line.resize(line.size() - 2);
      if (!option->get_type_name().empty()) line += " " + option->get_type_name();
      line.resize(std::max(kDescriptionColumn, line.size() + 3), ' ');
      for (char c : option->get_description()) {
        line += c;
        if (c == '\n') line.append(kDescriptionColumn, ' ');
      }
      text += line + "\n";
    }
    return text + "\n" + app->get_footer();
  }
};

std::string NotAnInteger(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

// A value read with the program's own integer rule (decimal, $FF, 0x, negatives) and, when
// accepted by check (which returns a message otherwise), handed on in decimal.
CLI::Validator IntegerValue(std::function<std::string(int32_t value, const std::string& text)> check = nullptr) {
  return CLI::Validator(
      [check](std::string& text) -> std::string {
        std::optional<int32_t> value = ParseInteger(text);
        if (!value) return NotAnInteger(text);
        if (check) {
          std::string message = check(*value, text);
          if (!message.empty()) return message;
        }
        text = std::to_string(*value);
        return "";
      },
      "");
}

// A check of a value; the message names what is wrong, and CLI11 puts the option's name before it.
CLI::Validator Check(std::function<std::string(const std::string&)> check) {
  return CLI::Validator([check](std::string& text) { return check(text); }, "");
}

// A decimal TColor (0x00BBGGRR) or #RRGGBB, handed on as a decimal TColor.
CLI::Validator ColorValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.size() == 7 && text[0] == '#') {
          uint32_t rgb = 0;
          for (char c : text.substr(1)) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return "'" + text + "' is not a colour";
            rgb = rgb * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                               : (c | 0x20) - 'a' + 10);
          }
          text = std::to_string(
              RGBToColor(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)));
          return "";
        }
        size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
        std::optional<int32_t> value = ParseInteger(text);
        if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos || !value)
          return "'" + text + "' is not a colour (a decimal TColor or #RRGGBB)";
        text = std::to_string(*value);
        return "";
      },
      "");
}

// The whole command line as CLI11 sees it, bound to options.
class CommandLine {
 public:
  explicit CommandLine(CliOptions& options) : app_(Description(), "pictrim-cli") {
    app_.formatter(std::make_shared<HelpFormatter>());
    app_.footer(
        "With several pictures, a progress line on stderr when it is a terminal.\n"
        "Exit code: 0 when every copy was written, 1 when any failed, 2 for a usage error.\n");
    app_.set_help_flag();  // --help is an option like the others, answered by the caller
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // Every value is checked the moment it is read, in the order of the command line.
    app_.add_option("--size", options.Size, "the longer side of the copies (required)")
        ->type_name("N")
        ->transform(IntegerValue())
        ->trigger_on_parse();
    app_.add_option("--out", options.OutFolder, "output folder, created if missing (default ./pictrim_Images/)")
        ->type_name("DIR")
        ->check(Check(
            [](const std::string& folder) -> std::string {
              if (folder.empty()) throw UsageError("--out needs a folder");
              return "";
            }))
        ->trigger_on_parse();
    app_.add_option_function<std::string>(
            "--frame",
            [&options](const std::string& frame) {
              options.Copy.AddFrame = frame != "none";
              options.Copy.SquareFrame = frame == "square";
            },
            "the frame around the picture (default plain)")
        ->type_name("none|plain|square")
        ->check(Check(
            [](const std::string& frame) -> std::string {
              if (frame == "none" || frame == "plain" || frame == "square") return "";
              return "'" + frame + "' is not one of none, plain, square";
            }))
        ->trigger_on_parse();
    app_.add_option("--frame-size", options.Copy.FrameSize, "frame width in pixels (default 5)")
        ->type_name("F")
        ->transform(IntegerValue())
        ->trigger_on_parse();
    app_.add_option("--back-color", options.Copy.BackColor,
                    "frame background: a decimal TColor or #RRGGBB (default 16777215)")
        ->type_name("C")
        ->transform(ColorValue())
        ->trigger_on_parse();
    app_.add_option("--border-color", options.Copy.BorderColor, "border and frame line colour (default 8421504)")
        ->type_name("C")
        ->transform(ColorValue())
        ->trigger_on_parse();
    app_.add_option("--kernel", options.Copy.Kernel, "resampling kernel 0..7 of the fitting step (default 5, Lanczos3)")
        ->type_name("K")
        ->transform(IntegerValue([](int32_t kernel, const std::string& text) {
          return kernel < 0 || kernel > 7 ? text + " is not a kernel number from 0 to 7" : "";
        }))
        ->trigger_on_parse();
    app_.add_flag_callback("--no-border", [&options] { options.Copy.Border = false; },
                           "no one-pixel border around the resized picture");
    app_.add_option_function<std::string>(
            "--as",
            [&options](const std::string& extension) {
              options.Copy.SaveAs = extension[0] == '.' ? extension : "." + extension;
            },
            "convert: write every copy in the format of EXT, e.g. --as .png")
        ->type_name("EXT")
        ->check(Check(
            [](const std::string& value) -> std::string {
              std::string extension = !value.empty() && value[0] == '.' ? value : "." + value;
              if (extension.size() < 2 || extension.find_first_of("/\\:.", 1) != std::string::npos)
                return "'" + value + "' is not an extension such as .png";
              return "";
            }))
        ->trigger_on_parse();
    app_.add_option("--max-bytes", options.Copy.MaxBytes,
                    "make each JPEG copy at most N bytes, at the highest quality up to 90\n"
                    "that fits; a copy that would not be JPEG is a usage error")
        ->type_name("N")
        ->transform(IntegerValue([](int32_t bytes, const std::string& text) {
          return bytes < 1 ? text + " is not a positive number of bytes" : "";
        }))
        ->trigger_on_parse();
    app_.add_option("--jobs", options.Jobs, "pictures processed at once (default: the number of cores)")
        ->type_name("J")
        ->transform(IntegerValue([](int32_t jobs, const std::string& text) {
          return jobs < 1 ? text + " is not a positive number" : "";
        }))
        ->trigger_on_parse();
    app_.add_flag_callback("-h,--help", [&options] { options.Help = true; }, "this text");
    app_.add_flag_callback("--version", [&options] { options.Version = true; }, "the program's version");
    app_.add_option("files", options.Files);
  }

  // Parses args (without the program's name); throws UsageError for anything that cannot be run.
  // Only the options are checked here, not whether they make a run together.
  void Parse(const std::vector<std::string>& args) {
    std::string stop;  // why the command line cannot be run beyond what CLI11 is given
    std::vector<std::string> given = ReadableArguments(args, stop);
    // CLI11 takes the arguments from the back of the list.
    std::vector<std::string> reversed(given.rbegin(), given.rend());
    try {
      app_.parse(reversed);
    } catch (const CLI::ParseError& e) {
      throw UsageError(e.what());
    }
    if (!stop.empty()) throw UsageError(stop);
  }

  bool Given(const std::string& option) const { return app_.count(option) > 0; }

  std::string Help() const { return app_.help(); }

 private:
  static std::string Description() {
    return "Makes a resized copy of each picture: scaled with a Lanczos3 kernel so that its longer side\n"
           "is N (never enlarged; 0 keeps the size), bordered, framed, and written into the output folder\n"
           "under its own name (.bmp .jpg .png .gif .jp2 .tga keep their format, others become .jpg).\n"
           "Prints the path of each copy.\n";
  }

  // The arguments up to the first one that is no option of this program, as CLI11 is to read
  // them; stop tells what is wrong with that one. The program's rule: up to "--", an argument of
  // two characters or more that begins with "-" is an option; an option's value follows an "=" in
  // it (even when empty) or is the next argument, whatever that looks like. CLI11 reads such
  // values the same way, but takes "-5" for a file, splits "-hx" into -h and -x, takes "--out="
  // as --out with the next argument and lets a flag take a value: those stop here instead.
  std::vector<std::string> ReadableArguments(const std::vector<std::string>& args, std::string& stop) const {
    std::vector<std::string> readable;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg == "--") {  // files only from here on, which CLI11 knows too
        readable.insert(readable.end(), args.begin() + static_cast<ptrdiff_t>(i), args.end());
        break;
      }
      if (arg.size() < 2 || arg[0] != '-' || IsFlag(arg)) {
        readable.push_back(arg);
        continue;
      }
      std::string::size_type equals = arg.find('=');
      std::string name = arg.substr(0, equals);
      const CLI::Option* option = name.rfind("--", 0) == 0 ? app_.get_option_no_throw(name) : nullptr;
      if (!option || option->get_positional() || option->get_expected_min() == 0) {
        stop = "unknown option " + arg;
        break;
      }
      readable.push_back(name);
      if (equals != std::string::npos) {
        readable.push_back(arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        readable.push_back(args[++i]);
      } else {
        readable.pop_back();
        stop = name + " needs a value";
      }
    }
    return readable;
  }

  bool IsFlag(const std::string& arg) const {
    const CLI::Option* option = app_.get_option_no_throw(arg);
    return option && !option->get_positional() && option->get_expected_min() == 0;
  }

  CLI::App app_;
};

}  // namespace

CliOptions ParseCommandLine(const std::vector<std::string>& args, unsigned defaultJobs) {
  CliOptions options;
  options.Jobs = defaultJobs > 0 ? defaultJobs : 1;
#ifndef _WIN32
  options.Copy.PosixFileNames = true;  // "12:30.png" is a file name here
#endif
  bool sizeGiven = false;
  {
    CommandLine commandLine(options);
    commandLine.Parse(args);
    sizeGiven = commandLine.Given("--size");
  }
  if (options.Help || options.Version) return options;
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

std::string UsageText() {
  CliOptions options;
  return CommandLine(options).Help();
}

std::string VersionText() { return "pictrim-cli " PICTRIM_VERSION "\n"; }

}  // namespace pictrim
