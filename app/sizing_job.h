// The picture steps of a sizing job, shared by the Windows program and pictrim-cli.
#pragma once

#include <cstdint>
#include <string>

#include "bitmapstuff.h"
#include "settings.h"

namespace pictrim {

struct CopyOptions {
  std::string ImageFolder;  // joined directly to the picture's file name
  bool AddFrame = true;
  bool SquareFrame = false;
  int32_t FrameSize = 5;
  TColor BackColor = 16777215;
  TColor BorderColor = 8421504;
  int Kernel = Lanczos3;    // kernel of the fitting step (the square frame refits with Lanczos3)
  bool Border = true;       // draw the one-pixel border after fitting
  std::string SaveAs;       // when set, an extension (".png") that replaces the target's
  // File names end at "/" only, so that "12:30.png" keeps its name on a POSIX system (the native
  // command line); otherwise "\\" and ":" end them too, as on Windows.
  bool PosixFileNames = false;
};

CopyOptions CopyOptionsFromSettings(const Settings& settings);

struct CopyResult {
  TBitmap Bitmap;         // the finished picture, as written
  std::string FinalPath;  // the path SaveCopy wrote
};

// Loads the picture, never enlarges it, fits its longer side to size, resamples, draws the border,
// adds the frame and saves the copy as the image folder + the picture's file name. A size of 0 or
// below keeps the picture's size and skips the border; frames are added whatever the size. A copy
// that would replace its own picture is refused before anything is written.
CopyResult MakeCopy(const std::string& path, int32_t size, const CopyOptions& options);

}  // namespace pictrim
