#include "sizing_job.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fileio.h"
#include "job_plan.h"
#include "loader.h"
#include "paths.h"
#include "savecopy.h"

namespace pictrim {

namespace {

bool EndsWithSeparator(const std::string& folder, bool posixFileNames) {
  char last = folder.back();
  return posixFileNames ? last == '/' : last == '\\' || last == '/' || last == ':';
}

// The image folder followed by the picture's file name, with the extension asked for.
std::string TargetPathOf(const std::string& path, const CopyOptions& options) {
  std::string name = options.PosixFileNames ? path.substr(path.rfind('/') + 1) : ExtractFileName(path);
  // A folder typed without its final separator still receives the copy, not its parent.
  std::string folder = options.ImageFolder;
  if (!folder.empty() && !EndsWithSeparator(folder, options.PosixFileNames))
    folder += options.PosixFileNames ? '/' : '\\';
  std::string target = folder + name;
  if (!options.SaveAs.empty()) target = ChangeFileExt(target, options.SaveAs);
  return target;
}

// The folder that holds path, spelled so that it can be looked up: "." for a bare name, and
// without its final separator unless that is all there is of it (the root, "C:\").
std::string FolderHolding(const std::string& path, bool posixFileNames) {
  std::string folder = posixFileNames ? path.substr(0, path.rfind('/') + 1) : ExtractFilePath(path);
  if (folder.empty()) return ".";
  if (folder.size() > 1 && (folder.back() == '/' || (!posixFileNames && folder.back() == '\\')) &&
      !(!posixFileNames && folder[folder.size() - 2] == ':'))
    folder.pop_back();
  return folder;
}

// The copy of path, made by makePicture (which also gives the colour profile), written after the
// checks that keep every file that must stay.
CopyResult WriteCopy(const std::string& path, const CopyOptions& options,
                     const std::function<TBitmap(std::vector<uint8_t>& colorProfile)>& makePicture) {
  try {
    const std::string target = TargetPathOf(path, options);
    const std::string copyPath = CopyPathFor(target);
    if (SameFile(path, copyPath))
      throw Exception(FormatText("The copy of \"%s\" would replace the picture itself; choose another "
                                 "image folder",
                                 path.c_str()));
    // In the picture's own folder a file of the copy's name is the user's, never an earlier copy:
    // it stays, there and when it is one of the run's pictures.
    const bool ownFolder = SameFile(FolderHolding(path, options.PosixFileNames),
                                    FolderHolding(copyPath, options.PosixFileNames));
    if (std::optional<FileIdentity> existing = IdentifyFile(copyPath)) {
      if (ownFolder)
        throw Exception(FormatText("The copy of \"%s\" would replace \"%s\" in the picture's own folder; "
                                   "choose another image folder",
                                   path.c_str(), copyPath.c_str()));
      if (std::find(options.Sources.begin(), options.Sources.end(), *existing) != options.Sources.end())
        throw Exception(FormatText("The copy of \"%s\" would replace \"%s\", one of the pictures of this run",
                                   path.c_str(), copyPath.c_str()));
    }
    // The picture's colour profile goes into the copy unchanged, as its pixels keep their values.
    std::vector<uint8_t> colorProfile;
    CopyResult result;
    result.Bitmap = makePicture(colorProfile);
    // Looked at above, and refused again by the write itself should the name be taken meanwhile.
    result.FinalPath = SaveCopy(result.Bitmap, target, ownFolder ? ExistingFile::Keep : ExistingFile::Replace,
                                options.MaxBytes, colorProfile);
    return result;
  } catch (const std::bad_alloc&) {
    // Wherever it ran out (the file is written last, whole or not at all).
    ThrowOutOfMemory(path);
  }
}

}  // namespace

CopyOptions CopyOptionsFromSettings(const Settings& settings) {
  CopyOptions options;
  options.ImageFolder = settings.ImageFolder;
  options.AddFrame = settings.AddFrame;
  options.SquareFrame = settings.SquareFrame;
  options.FrameSize = settings.FrameSize;
  options.BackColor = settings.BackColor;
  options.BorderColor = settings.BorderColor;
  return options;
}

std::string CopyPathOf(const std::string& path, const CopyOptions& options) {
  return CopyPathFor(TargetPathOf(path, options));
}

CopyResult MakeCopy(const std::string& path, int32_t size, const CopyOptions& options) {
  return WriteCopy(path, options, [&](std::vector<uint8_t>& colorProfile) {
    std::unique_ptr<PictureRows> picture = OpenPictureRows(path);
    colorProfile = picture->ColorProfile;
    JobPlan plan = PlanJob(*picture, size, options);
    return MakeCopyPicture(*picture, plan, options);
  });
}

CopyResult MakeCopyFromWholePicture(const std::string& path, int32_t size, const CopyOptions& options) {
  return WriteCopy(path, options, [&](std::vector<uint8_t>& colorProfile) {
    return MakeCopyPictureWhole(LoadWorkingBitmap(path, &colorProfile), size, options);
  });
}

}  // namespace pictrim
