// pictrim-cli: the picture steps of the sizing job for pictures named on the command line, several at
// once, without prompt, clipboard or settings file.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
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

#include "batch.h"
#include "codec_messages.h"
#include "fileio.h"
#include "options.h"
#include "progress.h"
#include "registry.h"

namespace {

using pictrim::CliOptions;

// Everything printed goes through here, one whole line at a time: the copies' paths to stdout,
// failures and the progress line to `messages` (the program's standard error). The progress line
// is there when it is a terminal; every other line first clears it and then redraws it. Standard
// output that can no longer be written (a reader gone, a full disk) is reported once and the batch
// goes on without it.
class Output {
 public:
  Output(std::FILE* messages, size_t total, bool progress) : messages_(messages), total_(total), progress_(progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    DrawProgress();
  }

  void Copied(const std::string& finalPath) { Line(stdout, finalPath, false); }
  void Failed(const std::string& failure) { Line(messages_, failure, true); }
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
    std::fputs(line.c_str(), messages_);
    std::fflush(messages_);
  }
  size_t TerminalWidth() const {
#ifndef _WIN32
    struct winsize size {};
    if (ioctl(fileno(messages_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
#endif
    return 80;
  }
  void StdoutFailed(int error) {
    stdoutFailed_ = true;
    std::fprintf(messages_, "pictrim-cli: cannot write to standard output: %s\n",
                 error ? std::strerror(error) : "write error");
    std::fflush(messages_);
  }
  void ClearProgress() {
    if (progressLength_ == 0) return;
    std::fprintf(messages_, "\r%*s\r", static_cast<int>(progressLength_), "");
    std::fflush(messages_);
    progressLength_ = 0;
  }

  std::mutex mutex_;
  std::FILE* const messages_;
  const size_t total_;
  const bool progress_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  size_t done_ = 0;
  size_t failed_ = 0;
  size_t progressLength_ = 0;
  bool stdoutFailed_ = false;
};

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

}  // namespace

int main(int argc, char** argv) {
  // From here on the program's own lines go to `messages`; what a codec prints goes nowhere.
  std::FILE* const messages = pictrim::SilenceCodecMessages();
  CliOptions options;
  try {
    options = pictrim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                        std::thread::hardware_concurrency());
  } catch (const pictrim::UsageError& e) {
    std::fprintf(messages, "pictrim-cli: %s\n\n%s", e.what(), pictrim::UsageText().c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(pictrim::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::fputs(pictrim::VersionText().c_str(), stdout);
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
    std::fprintf(messages, "pictrim-cli: cannot create the output folder \"%s\"%s%s\n", options.OutFolder.c_str(),
                 error ? ": " : "", error ? error.message().c_str() : "");
    return 1;
  }
  options.Copy.ImageFolder = options.OutFolder;  // the job adds the final separator

  pictrim::RegisterPictureTypes();
  const size_t count = options.Files.size();
  // Threads the run does not need for pictures of their own go to the pictures: one decodes while
  // the other resamples. --jobs 1 keeps everything on one thread.
  const size_t perCopy = count > 0 && count < options.Jobs ? options.Jobs / count : 1;
  options.Copy.Threads = static_cast<int>(std::min<size_t>(perCopy, 8));
  Output output(messages, count, count > 1 && isatty(fileno(messages)));
  pictrim::BatchControl control;
  control.Jobs = options.Jobs;
  control.Progress = [&output](const pictrim::BatchEvent& event) {
    if (event.Finished && event.Failure.empty()) output.Copied(event.Copy);
    if (event.Finished && !event.Failure.empty()) output.Failed(event.Failure);
    return true;
  };
  const pictrim::BatchResult result = pictrim::RunBatch(options.Files, options.Size, options.Copy, control);
  const bool printed = output.Finish();
  return result.Failures.empty() && printed ? 0 : 1;
}
