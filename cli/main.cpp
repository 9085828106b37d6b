// pictrim-cli: the picture steps of the sizing job for pictures named on the command line, several at
// once, without prompt, clipboard or settings file.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "errors.h"
#include "fileio.h"
#include "options.h"
#include "paths.h"
#include "progress.h"
#include "registry.h"

namespace {

using pictrim::CliOptions;

// Everything printed goes through here, one whole line at a time. The progress line lives on stderr
// when it is a terminal; every other line first clears it and then redraws it. Standard output
// that can no longer be written (a reader gone, a full disk) is reported once and the batch goes
// on without it.
class Output {
 public:
  Output(size_t total, bool progress) : total_(total), progress_(progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    DrawProgress();
  }

  void Copied(const std::string& finalPath) { Line(stdout, finalPath, false); }
  void Failed(const std::string& file, const char* className, const std::string& message) {
    Line(stderr, file + ": " + className + ": " + message, true);
  }
  // Ends the progress line; false when standard output lost a line.
  bool Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearProgress();
    if (!stdoutFailed_ && (std::fflush(stdout) != 0 || std::ferror(stdout))) StdoutFailed(errno);
    return !stdoutFailed_;
  }

 private:
  void Line(FILE* stream, const std::string& text, bool failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearProgress();
    if (stream != stdout || !stdoutFailed_) {
      errno = 0;
      bool written = std::fprintf(stream, "%s\n", text.c_str()) >= 0;
      written = std::fflush(stream) == 0 && written;
      if (!written && stream == stdout) StdoutFailed(errno);
    }
    ++done_;
    failed_ += failed;
    DrawProgress();
  }
  void DrawProgress() {
    if (!progress_) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    std::string line = pictrim::ProgressText(done_, total_, failed_, elapsed.count());
    // Short of the last column, so that the terminal never wraps it onto a line of its own.
    line.resize(std::min(line.size(), TerminalWidth() - 1));
    progressLength_ = line.size();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  static size_t TerminalWidth() {
#ifndef _WIN32
    struct winsize size {};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
#endif
    return 80;
  }
  void StdoutFailed(int error) {
    stdoutFailed_ = true;
    std::fprintf(stderr, "pictrim-cli: cannot write to standard output: %s\n",
                 error ? std::strerror(error) : "write error");
    std::fflush(stderr);
  }
  void ClearProgress() {
    if (progressLength_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(progressLength_), "");
    std::fflush(stderr);
    progressLength_ = 0;
  }

  std::mutex mutex_;
  const size_t total_;
  const bool progress_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  size_t done_ = 0;
  size_t failed_ = 0;
  size_t progressLength_ = 0;
  bool stdoutFailed_ = false;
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

#ifndef _WIN32
// Ctrl-C, kill and a closed terminal stop the run as they would, but its temporary files go
// first. The signals are taken by a thread of their own, so that the removal runs outside a
// signal handler; every thread started afterwards keeps them blocked. A signal the caller had
// ignored stays ignored.
void RemoveTemporaryFilesOnStop() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(stop, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&stops, stop);
  }
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int stop = 0;
    if (sigwait(&stops, &stop) != 0) return;
    pictrim::RemoveTemporaryFiles();
    signal(stop, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, stop);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(stop);
    _exit(128 + stop);
  }).detach();
}
#endif

// For each file, the index of an earlier file whose copy has the same name, or -1: the later one
// is refused, whatever order the workers take them in.
std::vector<long> EarlierCopyOfTheSameName(const std::vector<std::string>& files, const pictrim::CopyOptions& copy) {
  std::map<std::string, long> first;
  std::vector<long> earlier(files.size(), -1);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string name = pictrim::CopyPathOf(files[i], copy);
#ifdef _WIN32
    name = pictrim::LowerCaseAnsi(name);  // one file whatever the case
#endif
    auto [it, inserted] = first.emplace(name, static_cast<long>(i));
    if (!inserted) earlier[i] = it->second;
  }
  return earlier;
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  try {
    options = pictrim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                        std::thread::hardware_concurrency());
  } catch (const pictrim::UsageError& e) {
    std::fprintf(stderr, "pictrim-cli: %s\n\n%s", e.what(), pictrim::UsageText().c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(pictrim::UsageText().c_str(), stdout);
    return 0;
  }

#ifndef _WIN32
  // A reader that goes away must not end the batch: writes to it fail and are reported instead.
  signal(SIGPIPE, SIG_IGN);
  RemoveTemporaryFilesOnStop();
#endif

  // Neither call throws: a folder that cannot even be looked at (no search permission, a link
  // loop, a name too long) is reported like one that cannot be made.
  std::error_code error, lookError;
  std::filesystem::create_directories(options.OutFolder, error);
  if (!std::filesystem::is_directory(options.OutFolder, lookError)) {
    if (!error) error = lookError;
    std::fprintf(stderr, "pictrim-cli: cannot create the output folder \"%s\"%s%s\n", options.OutFolder.c_str(),
                 error ? ": " : "", error ? error.message().c_str() : "");
    return 1;
  }
  options.Copy.ImageFolder = options.OutFolder;  // the job adds the final separator
  // No copy replaces a picture named on the command line, wherever it lies.
  for (const std::string& file : options.Files)
    if (std::optional<pictrim::FileIdentity> identity = pictrim::IdentifyFile(file))
      options.Copy.Sources.push_back(*identity);
  const std::vector<long> earlier = EarlierCopyOfTheSameName(options.Files, options.Copy);

  pictrim::RegisterPictureTypes();
  const size_t count = options.Files.size();
  // Threads the run does not need for pictures of their own go to the pictures: one decodes while
  // the other resamples. --jobs 1 keeps everything on one thread.
  const size_t perCopy = count > 0 && count < options.Jobs ? options.Jobs / count : 1;
  options.Copy.Threads = static_cast<int>(std::min<size_t>(perCopy, 8));
  Output output(count, count > 1 && isatty(fileno(stderr)));
  std::atomic<size_t> next{0};
  std::atomic<bool> allCopied{true};
  auto work = [&] {
    for (size_t i; (i = next++) < count;) {
      if (earlier[i] >= 0) {
        const std::string& first = options.Files[static_cast<size_t>(earlier[i])];
        output.Failed(options.Files[i], "Exception",
                      pictrim::FormatText("The copy of \"%s\" would replace the copy of \"%s\" made by this run, "
                                          "\"%s\"",
                                          options.Files[i].c_str(), first.c_str(),
                                          pictrim::CopyPathOf(options.Files[i], options.Copy).c_str()));
        allCopied = false;
      } else if (!CopyOne(options.Files[i], options, output)) {
        allCopied = false;
      }
    }
  };
  std::vector<std::thread> workers;
  const size_t threads = std::min<size_t>(options.Jobs, count);
  for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  const bool printed = output.Finish();
  return allCopied && printed ? 0 : 1;
}
