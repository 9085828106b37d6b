#include "sizing_job.h"

#include <algorithm>

#include "fileio.h"
#include "loader.h"
#include "paths.h"
#include "savecopy.h"

namespace pictrim {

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

CopyResult MakeCopy(const std::string& path, int32_t size, const CopyOptions& options) {
  std::string name = options.PosixFileNames ? path.substr(path.rfind('/') + 1) : ExtractFileName(path);
  std::string target = options.ImageFolder + name;
  if (!options.SaveAs.empty()) target = ChangeFileExt(target, options.SaveAs);
  if (SameFile(path, CopyPathFor(target)))
    throw Exception(FormatText("The copy of \"%s\" would replace the picture itself; choose another "
                               "image folder",
                               path.c_str()));

  CopyResult result{LoadWorkingBitmap(path), std::string()};
  TBitmap& bitmap = result.Bitmap;

  // Never enlarge: a picture smaller on both sides keeps its longer side.
  if (bitmap.Width() < size && bitmap.Height() < size) size = std::max(bitmap.Width(), bitmap.Height());
  if (size > 0) {
    ResizeToRect(&bitmap, FitRect(bitmap, FitLongerSide, size), options.Kernel);
    if (options.Border) DrawBorder(&bitmap, options.BorderColor);
  }
  if (options.AddFrame) {
    if (options.SquareFrame)
      AddSquareFrame(&bitmap, options.BackColor, options.BorderColor, size, options.FrameSize);
    else
      AddPlainFrame(&bitmap, options.BackColor, options.BorderColor, options.FrameSize);
  }
  result.FinalPath = SaveCopy(bitmap, target);
  return result;
}

}  // namespace pictrim
