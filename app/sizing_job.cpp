#include "sizing_job.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "fileio.h"
#include "loader.h"
#include "memory_budget.h"
#include "orientation.h"
#include "paths.h"
#include "resample_internal.h"
#include "resample_rows.h"
#include "row_pump.h"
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

// The most that a streamed picture's resampling weights may take: about 9 million of them, a
// second or two of work. A photo's copy needs well under a megabyte.
constexpr double kMaxStreamedPlanBytes = 64 << 20;

// The copy's size for a picture of width x height: its longer side fitted to size (never more than
// the picture's own), a side that the fit takes to nothing kept at one pixel.
TRect FittedRect(int32_t width, int32_t height, int32_t size) {
  TRect rect = FitSize(width, height, FitLongerSide, size);
  // A copy of no pixels would be empty.
  if (rect.Right == 0 && width != 0) rect.Right = 1;
  if (rect.Bottom == 0 && height != 0) rect.Bottom = 1;
  return rect;
}

// The picture resampled to rect as its rows are read: ResizeBitmap's result, byte for byte. Nothing
// when it cannot stream (a kernel without weights, weights the fast loops cannot take or that
// would take more than the memory budget); rowsRead then says whether rows were taken from the
// picture already.
std::optional<TBitmap> ResampleRows(PictureRows& rows, const TRect& rect, int kernel, int threads,
                                    bool& rowsRead) {
  rowsRead = false;
  if (kernel < 0 || kernel > Mitchell) return std::nullopt;
  const int32_t width = OrientedWidth(rows.Orientation, rows.Width, rows.Height);
  const int32_t height = OrientedHeight(rows.Orientation, rows.Width, rows.Height);
  const size_t rowBytes = 3 * static_cast<size_t>(rows.Width);
  CheckMemoryBudget(PumpBytes(rowBytes, threads), rows.Format);
  // The weights of a picture a million times wider or taller than its copy would take long to
  // make before its first row is read, even for a damaged file that a few rows would refuse: such
  // a picture is read whole first, within the bitmap's limits, as ever.
  if (ResamplePlanBytes(DefaultKernelRadius[kernel], width, height, rect.Right, rect.Bottom) > kMaxStreamedPlanBytes)
    return std::nullopt;
  TBitmap target;
  target.SetSize(rect.Right, rect.Bottom, false);
  target.Palette = rows.Palette;

  // The plan is made while the first rows are decoded (on the other thread, when there are two).
  struct NoPlan {};
  ResampleOptions options;
  options.threads = 1;
  std::optional<ResamplePlan> plan;
  std::optional<RowResampler> resampler;
  auto prepare = [&] {
    plan = BuildResamplePlan(KernelFunctions[kernel], DefaultKernelRadius[kernel], width, height, rect.Right,
                             rect.Bottom, options);
    if (!plan) throw NoPlan();
    resampler.emplace(*plan, ResampleLoops(options), rows.Orientation, target, kDecodeMemoryBudget);
    CheckMemoryBudget(resampler->WorkingBytes() + PumpBytes(rowBytes, threads), rows.Format);
    resampler->Start();
  };
  int32_t read = 0;
  try {
    PumpRows(rows.Height, rowBytes, threads,
             [&](uint8_t* row) {
               rows.ReadRow(row);
               ++read;
             },
             prepare, [&](const uint8_t* row) { resampler->AddRow(row); });
  } catch (const NoPlan&) {
    rowsRead = read > 0;
    return std::nullopt;
  }
  rows.Finish();
  return target;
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
  TBitmap& bitmap = result.Bitmap;
  std::unique_ptr<PictureRows> rows;
  int32_t width = 0, height = 0;
  if (options.Stream) {
    rows = OpenPictureRows(path);
    colorProfile = rows->ColorProfile;
    width = OrientedWidth(rows->Orientation, rows->Width, rows->Height);
    height = OrientedHeight(rows->Orientation, rows->Width, rows->Height);
  } else {
    bitmap = LoadWorkingBitmap(path, &colorProfile);
    width = bitmap.Width();
    height = bitmap.Height();
  }

  // Never enlarge: a picture smaller on both sides keeps its longer side.
  if (width < size && height < size) size = std::max(width, height);
  const bool resampled = size > 0 && width > 0 && height > 0;
  std::optional<TBitmap> streamed;
  bool rowsRead = false;
  if (rows && resampled)
    streamed = ResampleRows(*rows, FittedRect(width, height, size), options.Kernel, options.Threads, rowsRead);
  if (streamed) {
    bitmap = std::move(*streamed);
  } else {
    // A picture whose rows went to a resampling that could not be made is read again.
    if (rows) bitmap = rowsRead ? LoadWorkingBitmap(path) : ReadWholeBitmap(*rows);
    rows.reset();
    // An empty picture with a huge side gets no further: a frame would give it pixels.
    CheckBitmapSize(bitmap.Width(), bitmap.Height());
    if (resampled) ResizeToRect(&bitmap, FittedRect(width, height, size), options.Kernel);
  }
  if (resampled && options.Border) DrawBorder(&bitmap, options.BorderColor);
  if (options.AddFrame) {
    if (options.SquareFrame)
      AddSquareFrame(&bitmap, options.BackColor, options.BorderColor, size, options.FrameSize);
    else
      AddPlainFrame(&bitmap, options.BackColor, options.BorderColor, options.FrameSize);
  }
  // Looked at above, and refused again by the write itself should the name be taken meanwhile.
  result.FinalPath = SaveCopy(bitmap, target, ownFolder ? ExistingFile::Keep : ExistingFile::Replace,
                              options.MaxBytes, colorProfile);
  return result;
}

}  // namespace pictrim
