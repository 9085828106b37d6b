#include "batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "errors.h"
#include "fileio.h"
#include "paths.h"

namespace pictrim {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

std::string FailureLine(const std::string& path, const char* className, const std::string& message) {
  return path + ": " + className + ": " + message;
}

// For each picture, the earlier picture whose copy has the same path, or kNone.
std::vector<size_t> EarlierPictureOfTheSameCopy(const std::vector<std::string>& copyPaths, const CopyOptions& options,
                                                const BatchControl& control) {
  std::map<std::string, size_t> first;
  std::vector<size_t> earlier(copyPaths.size(), kNone);
  for (size_t i = 0; i < copyPaths.size(); ++i) {
    const std::string& path = copyPaths[i];
    std::string key = control.CopyNameKey     ? control.CopyNameKey(path)
                      : options.PosixFileNames ? path
                                               : LowerCaseAnsi(path);
    auto [it, inserted] = first.emplace(std::move(key), i);
    if (!inserted) earlier[i] = it->second;
  }
  return earlier;
}

struct Outcome {
  bool Started = false;
  std::string Copy;
  std::string Failure;
};

}  // namespace

BatchResult RunBatch(const std::vector<std::string>& pictures, int32_t size, CopyOptions options,
                     const BatchControl& control) {
  const size_t count = pictures.size();
  // Taken before any copy is written: no copy replaces a picture of the batch, wherever it lies.
  for (const std::string& picture : pictures)
    if (std::optional<FileIdentity> identity = IdentifyFile(picture)) options.Sources.push_back(*identity);
  std::vector<std::string> copyPaths;
  for (const std::string& picture : pictures) copyPaths.push_back(CopyPathOf(picture, options));
  const std::vector<size_t> earlier = EarlierPictureOfTheSameCopy(copyPaths, options, control);

  std::vector<Outcome> outcomes(count);
  BatchResult result;
  size_t lastKept = kNone;  // the picture whose copy's bitmap result.LastPicture holds
  std::mutex mutex;         // one event at a time; the kept picture
  std::atomic<size_t> next{0};
  std::atomic<bool> cancelled{false};
  auto report = [&](const BatchEvent& event) {
    std::lock_guard<std::mutex> lock(mutex);
    if (control.Progress && !control.Progress(event)) cancelled = true;
  };

  auto copy = [&](size_t i) {
    Outcome& outcome = outcomes[i];
    const std::string& picture = pictures[i];
    try {
      if (earlier[i] != kNone)
        throw Exception(FormatText("The copy of \"%s\" would replace the copy of \"%s\" made by this run, \"%s\"",
                                   picture.c_str(), pictures[earlier[i]].c_str(), copyPaths[i].c_str()));
      CopyResult made = MakeCopy(picture, size, options);
      outcome.Copy = made.FinalPath;
      if (control.KeepLastPicture) {
        std::lock_guard<std::mutex> lock(mutex);
        if (lastKept == kNone || i > lastKept) {
          result.LastPicture = std::move(made.Bitmap);
          lastKept = i;
        }
      }
    } catch (const Exception& error) {
      outcome.Failure = FailureLine(picture, error.ClassName(), error.Message());
    } catch (const std::bad_alloc&) {
      outcome.Failure = FailureLine(picture, "EOutOfMemory", "Out of memory");
    } catch (const std::exception& error) {
      outcome.Failure = FailureLine(picture, "Exception", error.what());
    }
  };

  std::exception_ptr error;  // from a progress call, raised again once every worker has stopped
  auto work = [&] {
    try {
      for (size_t i; !cancelled && (i = next++) < count;) {
        report(BatchEvent{i, false, {}, {}});
        if (cancelled) return;
        outcomes[i].Started = true;
        copy(i);
        report(BatchEvent{i, true, outcomes[i].Copy, outcomes[i].Failure});
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!error) error = std::current_exception();
      cancelled = true;
    }
  };
  std::vector<std::thread> workers;
  const size_t threads = std::min<size_t>(std::max(control.Jobs, 1u), count);
  for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  if (error) std::rethrow_exception(error);

  for (const Outcome& outcome : outcomes) {
    if (!outcome.Started)
      ++result.Cancelled;
    else if (outcome.Failure.empty())
      result.Copies.push_back(outcome.Copy);
    else
      result.Failures.push_back(outcome.Failure);
  }
  return result;
}

}  // namespace pictrim
