// pictrim-cli: the picture steps of the sizing job for pictures named on the command line, several at
// once, without prompt, clipboard or settings file.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "errors.h"
#include "options.h"
#include "registry.h"

namespace {

using pictrim::CliOptions;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Everything printed goes through here, one whole line at a time. The progress line lives on stderr
// when it is a terminal; every other line first clears it and then redraws it.
class Output {
 public:
  Output(size_t total, bool progress) : total_(total), progress_(progress) {}

  void Copied(const std::string& finalPath) { Line(stdout, finalPath, false); }
  void Failed(const std::string& file, const char* className, const std::string& message) {
    Line(stderr, file + ": " + className + ": " + message, true);
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearProgress();
  }

 private:
  void Line(FILE* stream, const std::string& text, bool failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearProgress();
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
    ++done_;
    failed_ += failed;
    if (progress_) {
      char line[80];
      int n = std::snprintf(line, sizeof line, "pictrim-cli: %zu of %zu done, %zu failed", done_, total_, failed_);
      progressLength_ = static_cast<size_t>(n);
      std::fprintf(stderr, "%s", line);
      std::fflush(stderr);
    }
  }
  void ClearProgress() {
    if (progressLength_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(progressLength_), "");
    std::fflush(stderr);
    progressLength_ = 0;
  }

  std::mutex mutex_;
  size_t total_;
  bool progress_;
  size_t done_ = 0;
  size_t failed_ = 0;
  size_t progressLength_ = 0;
};

// Makes one copy; reports its path or its error. True when the copy was written.
bool CopyOne(const std::string& file, const CliOptions& options, Output& output) {
  try {
    output.Copied(pictrim::MakeCopy(file, options.Size, options.Copy).FinalPath);
    return true;
  } catch (const pictrim::Exception& e) {
    output.Failed(file, e.ClassName(), e.Message());
  } catch (const std::bad_alloc&) {
    output.Failed(file, "EOutOfMemory", "Out of memory");
  } catch (const std::exception& e) {
    output.Failed(file, "Exception", e.what());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  try {
    options = pictrim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                        std::thread::hardware_concurrency());
  } catch (const pictrim::UsageError& e) {
    std::fprintf(stderr, "pictrim-cli: %s\n\n%s", e.what(), pictrim::UsageText());
    return 2;
  }
  if (options.Help) {
    std::fputs(pictrim::UsageText(), stdout);
    return 0;
  }

  std::error_code error;
  std::filesystem::create_directories(options.OutFolder, error);
  if (!std::filesystem::is_directory(options.OutFolder)) {
    std::fprintf(stderr, "pictrim-cli: cannot create the output folder \"%s\"%s%s\n", options.OutFolder.c_str(),
                 error ? ": " : "", error ? error.message().c_str() : "");
    return 1;
  }
  options.Copy.ImageFolder = options.OutFolder;
#ifndef _WIN32
  options.Copy.PosixFileNames = true;
#endif
  const char last = options.OutFolder.back();
  if (last != '/' && last != kSeparator) options.Copy.ImageFolder += kSeparator;

  pictrim::RegisterPictureTypes();
  const size_t count = options.Files.size();
  Output output(count, count > 1 && isatty(fileno(stderr)));
  std::atomic<size_t> next{0};
  std::atomic<bool> allCopied{true};
  auto work = [&] {
    for (size_t i; (i = next++) < count;)
      if (!CopyOne(options.Files[i], options, output)) allCopied = false;
  };
  std::vector<std::thread> workers;
  const size_t threads = std::min<size_t>(options.Jobs, count);
  for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  output.Finish();
  return allCopied ? 0 : 1;
}
