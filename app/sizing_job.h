// The picture steps of a sizing job, shared by the Windows program and pictrim-cli.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmapstuff.h"
#include "fileio.h"
#include "settings.h"

namespace pictrim {

struct CopyOptions {
  std::string ImageFolder;  // the copy's folder; a final separator is added when it has none
  bool AddFrame = true;
  bool SquareFrame = false;
  int32_t FrameSize = 5;
  TColor BackColor = 16777215;
  TColor BorderColor = 8421504;
  int Kernel = Lanczos3;    // kernel of the fitting step (the square frame refits with Lanczos3)
  bool Border = true;       // draw the one-pixel border after fitting
  std::string SaveAs;       // when set, an extension (".png") that replaces the target's
  // Above 0: the largest a JPEG copy may be, in bytes; it gets the highest quality up to 90 that
  // fits (pictrim-cli --max-bytes). 0 keeps quality 90, as the Windows program always does.
  uint64_t MaxBytes = 0;
  // File names end at "/" only, so that "12:30.png" keeps its name on a POSIX system (the native
  // command line); otherwise "\\" and ":" end them too, as on Windows.
  bool PosixFileNames = false;
  // Other files of the run that no copy may replace (the picture itself never is): pictrim-cli
  // gives every file named on its command line.
  std::vector<FileIdentity> Sources;
  // Threads one copy may use, the one setting of the job's threads: with two or more the picture
  // is decoded on one while the calling thread resamples its rows (the Windows program keeps to
  // one). The copy is the same whatever the count.
  int Threads = 1;
};

CopyOptions CopyOptionsFromSettings(const Settings& settings);

struct CopyResult {
  TBitmap Bitmap;         // the finished picture, as written
  std::string FinalPath;  // the path SaveCopy wrote
};

// The path MakeCopy writes the copy of path to: the image folder, the picture's file name, the
// SaveAs extension, and .jpg for a format without a writer of its own.
std::string CopyPathOf(const std::string& path, const CopyOptions& options);

// Opens the picture's header, plans the job (PlanJob: the way and every refusal of the limits
// decided before any row is read), then never enlarges it, fits its longer side to size (a side
// fitted to 0 keeps one pixel), resamples its rows as they are read, draws the border, adds the
// frame and saves the copy as the image folder + the picture's file name, with the picture's RGB
// colour profile where the copy's format holds one. A size of 0 or below keeps the picture's size
// and skips the border; frames are added whatever the size. Refused before anything is written: a
// copy that would replace its own picture, any existing file when the image folder is the
// picture's own folder, and one of the Sources anywhere. Memory exhausted anywhere in the job
// raises ThrowOutOfMemory's error (loader.h), with nothing written.
CopyResult MakeCopy(const std::string& path, int32_t size, const CopyOptions& options);

// The reference that the tests hold MakeCopy against: the same checks and the same file, the
// picture loaded whole (LoadWorkingBitmap) and resized, bordered and framed as whole bitmaps.
CopyResult MakeCopyFromWholePicture(const std::string& path, int32_t size, const CopyOptions& options);

}  // namespace pictrim
