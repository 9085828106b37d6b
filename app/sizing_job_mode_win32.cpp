// The sizing-job mode: the pictures named on the command line, and those of the instances that
// Explorer started for the same selection, become copies in the image folder.
#include <windows.h>

#include <optional>

#include "errors.h"
#include "front_end.h"
#include "parse_integer.h"
#include "program_win32.h"
#include "registry.h"
#include "selection_win32.h"
#include "sizing_job.h"
#include "win32_text.h"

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

// A copy's path as the file system compares names: the system's upper case of its characters,
// whatever the program's code page.
std::string FileNameKey(const std::string& path) {
  std::wstring wide = WideText(path);
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

using Count = unsigned long long;

// How the job ended, when not with every copy made: how many were made and that the rest were
// cancelled, then the failures, FILE: CLASS: MESSAGE with a blank line between them so that a
// line that wraps stays apart from the next. Nothing to say: an empty text.
std::string EndMessage(size_t pictures, const BatchResult& result) {
  std::string text;
  if (result.Cancelled > 0)
    text = result.Failures.empty()
               ? FormatText("%llu of %llu pictures were copied; the rest were cancelled.",
                            Count{result.Copies.size()}, Count{pictures})
               : FormatText("%llu of %llu pictures were copied; %llu were cancelled.", Count{result.Copies.size()},
                            Count{pictures}, Count{result.Cancelled});
  if (!result.Failures.empty()) {
    if (!text.empty()) text += "\r\n\r\n";
    text += FormatText("%llu of %llu pictures could not be copied:", Count{result.Failures.size()}, Count{pictures});
    for (size_t i = 0; i < result.Failures.size(); ++i) text += (i == 0 ? "\r\n" : "\r\n\r\n") + result.Failures[i];
  }
  return text;
}

// Several pictures with one size: every copy that can be made is made, in order, by the batch
// (its progress shown when it takes a while); the copies go on the clipboard, and the failures
// and a cancel are told together at the end. Exit code 0 when at least one copy was written.
int RunSelectionJob(const std::vector<std::string>& pictures, const Settings& settings) {
  BatchControl control;
  control.CopyNameKey = FileNameKey;
  control.KeepLastPicture = true;
  BatchResult result =
      RunBatchShowingProgress(pictures, settings.ImageSize, CopyOptionsFromSettings(settings), control);
  if (!result.Copies.empty()) PublishToClipboard(result.LastPicture, result.Copies);
  const std::string message = EndMessage(pictures.size(), result);
  if (!message.empty())
    MessageBoxA(nullptr, message.c_str(), ApplicationTitle().c_str(),
                MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | (result.Failures.empty() ? MB_ICONINFORMATION : MB_ICONERROR));
  if (result.Copies.empty()) return 1;
  SaveImageSize(settings);
  return 0;
}

}  // namespace

void RunSizingJob(const std::string& path, int32_t size, const Settings& settings) {
  CopyResult copy = MakeCopy(path, size, CopyOptionsFromSettings(settings));
  PublishToClipboard(copy.Bitmap, copy.FinalPath);
}  // the working bitmap is released here, as it is when an error passes through

int RunSizingJobMode(const std::vector<std::string>& arguments) {
  // Every argument that is a picture joins the job (files dropped on the program, "Send to");
  // the others are skipped.
  std::vector<std::string> pictures;
  for (const std::string& argument : arguments)
    if (IsPictureFile(argument)) pictures.push_back(argument);
  std::optional<Selection> selection;
  if (!pictures.empty()) {
    selection.emplace(SettingsFilePath(), pictures);
    if (selection->GetRole() == Selection::Role::HandedOver) return 0;
  }

  Settings settings;
  LoadSettings(settings);
  EnsureImageFolder(settings.ImageFolder);
  std::string answer = std::to_string(settings.ImageSize);

  if (pictures.empty()) {
    SaveImageSize(settings);
    return 0;
  }
  const bool confirmed = AskImageSize(answer);
  pictures = selection->Finish();  // Cancel too takes the latecomers along: they are cancelled
  if (!confirmed) return 0;
  std::optional<int32_t> size = ParseInteger(answer);
  if (!size) {
    ShowPlainMessage(FormatText("'%s' is not a valid integer value", answer.c_str()));
    return 0;
  }
  settings.ImageSize = *size;
  if (pictures.size() > 1) return RunSelectionJob(pictures, settings);
  RunSizingJob(pictures.front(), settings.ImageSize, settings);
  SaveImageSize(settings);
  return 0;
}

}  // namespace pictrim
