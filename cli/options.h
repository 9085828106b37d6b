// The command line of pictrim-cli.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sizing_job.h"

namespace pictrim {

struct CliOptions {
  int32_t Size = 0;
  std::string OutFolder = "pictrim_Images";
  CopyOptions Copy;  // ImageFolder is filled in from OutFolder once the folder exists
  unsigned Jobs = 1;
  std::vector<std::string> Files;
  bool Help = false;
  bool Version = false;
};

// A command line that cannot be run; the message says why.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. defaultJobs is the number of cores.
CliOptions ParseCommandLine(const std::vector<std::string>& args, unsigned defaultJobs);

// The help text: every option with its value and default, and the exit codes.
std::string UsageText();

// "pictrim-cli VERSION" and a line end, VERSION being the project's version.
std::string VersionText();

}  // namespace pictrim
