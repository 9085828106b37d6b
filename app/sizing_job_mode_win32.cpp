// The sizing-job mode: the pictures named on the command line, and those of the instances that
// Explorer started for the same selection, become copies in the image folder.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "errors.h"
#include "front_end.h"
#include "parse_integer.h"
#include "paths.h"
#include "program_win32.h"
#include "registry.h"
#include "savecopy.h"
#include "selection_win32.h"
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

bool SamePathText(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// One line of the failures' message: FILE: CLASS: MESSAGE.
std::string FailureLine(const std::string& path, const char* className,
                        const std::string& message) {
  return path + ": " + className + ": " + message;
}

void ShowFailures(size_t pictures, const std::vector<std::string>& failures) {
  std::string text =
      FormatText("%llu of %llu pictures could not be copied:",
                 static_cast<unsigned long long>(failures.size()), static_cast<unsigned long long>(pictures));
  for (const std::string& line : failures) text += "\r\n" + line;
  MessageBoxA(nullptr, text.c_str(), ApplicationTitle().c_str(),
              MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

// Several pictures with one size: every copy that can be made is made, in order; the failures
// are shown together at the end. Exit code 0 when at least one copy was written.
int RunSelectionJob(const std::vector<std::string>& pictures, const Settings& settings) {
  const CopyOptions options = CopyOptionsFromSettings(settings);
  std::vector<std::string> written;
  TBitmap lastPicture;  // the last copy's: one finished picture at a time
  std::vector<std::string> failures;
  for (const std::string& path : pictures) {
    try {
      // Two pictures of one name in different folders: the second copy would replace the first.
      const std::string target = CopyPathFor(settings.ImageFolder + ExtractFileName(path));
      if (std::any_of(written.begin(), written.end(),
                      [&](const std::string& copy) { return SamePathText(copy, target); }))
        throw Exception(FormatText("The copy \"%s\" was already made from another picture of this "
                                   "selection; it is not replaced",
                                   target.c_str()));
      CopyResult copy = MakeCopy(path, settings.ImageSize, options);
      written.push_back(copy.FinalPath);
      lastPicture = std::move(copy.Bitmap);
    } catch (const Exception& error) {
      failures.push_back(FailureLine(path, error.ClassName(), error.Message()));
    } catch (const std::bad_alloc&) {
      failures.push_back(FailureLine(path, "EOutOfMemory", "Out of memory"));
    } catch (const std::exception& error) {
      failures.push_back(FailureLine(path, "Exception", error.what()));
    }
  }
  if (!written.empty()) PublishToClipboard(lastPicture, written);
  if (!failures.empty()) ShowFailures(pictures.size(), failures);
  if (written.empty()) return 1;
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
