// The sizing-job mode: one picture named on the command line becomes a copy in the image folder.
#include <windows.h>

#include <optional>

#include "errors.h"
#include "front_end.h"
#include "parse_integer.h"
#include "registry.h"
#include "sizing_job.h"

namespace pictrim {

namespace {

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder as read, used verbatim; only its last level is ever created.
void EnsureImageFolder(const std::string& folder) {
  if (!FolderExists(folder) && !CreateDirectoryA(folder.c_str(), nullptr))
    throw Exception("Cannot create image folder");
}

}  // namespace

void RunSizingJob(const std::string& path, int32_t size, const Settings& settings) {
  CopyResult copy = MakeCopy(path, size, CopyOptionsFromSettings(settings));
  PublishToClipboard(copy.Bitmap, copy.FinalPath);
}  // the working bitmap is released here, as it is when an error passes through

void RunSizingJobMode(const std::vector<std::string>& arguments) {
  Settings settings;
  LoadSettings(settings);
  EnsureImageFolder(settings.ImageFolder);
  std::string answer = std::to_string(settings.ImageSize);

  if (arguments.empty() || !IsPictureFile(arguments[0])) {
    SaveImageSize(settings);
    return;
  }
  const std::string& path = arguments[0];
  if (!AskImageSize(answer)) return;
  std::optional<int32_t> size = ParseInteger(answer);
  if (!size) {
    ShowPlainMessage(FormatText("'%s' is not a valid integer value", answer.c_str()));
    return;
  }
  settings.ImageSize = *size;
  RunSizingJob(path, settings.ImageSize, settings);
  SaveImageSize(settings);
}

}  // namespace pictrim
