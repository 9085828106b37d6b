// A batch: the pictures of one run, copied with one size and one set of options, by the Windows
// program's selection and by pictrim-cli alike. Its rules keep every picture of the batch and every
// copy that the batch makes: no copy takes the name of the copy of an earlier picture of the batch,
// and no copy replaces a picture of the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "sizing_job.h"

namespace pictrim {

// What a batch tells its front end as it goes: a picture starts (Finished false), or it has ended
// with its copy written (Copy, the copy's path) or refused (Failure, "FILE: CLASS: MESSAGE").
struct BatchEvent {
  size_t Picture = 0;  // its place among the batch's pictures
  bool Finished = false;
  std::string Copy;
  std::string Failure;
};

// Called for every event, one call at a time, from whichever thread copies the picture. Returning
// false cancels the batch: a picture that is being copied is finished, no other one starts (the
// picture whose start was reported included).
using BatchProgress = std::function<bool(const BatchEvent&)>;

struct BatchControl {
  // Pictures copied at once (pictrim-cli's --jobs); the copies and failures are the same for any
  // number. 1 copies them in order on the calling thread.
  unsigned Jobs = 1;
  BatchProgress Progress;  // may be unset
  // A copy's path as the file system compares names, so that two spellings of one copy meet.
  // Unset: exactly with PosixFileNames, and otherwise in any case of the letters of the 8-bit code
  // page (LowerCaseAnsi).
  std::string (*CopyNameKey)(const std::string& path) = nullptr;
  bool KeepLastPicture = false;  // the last copy's picture, for the clipboard
};

struct BatchResult {
  std::vector<std::string> Copies;    // the copies written, in the order of their pictures
  std::vector<std::string> Failures;  // "FILE: CLASS: MESSAGE", in the order of their pictures
  size_t Cancelled = 0;               // pictures that never started
  TBitmap LastPicture;                // the picture of the last of Copies, when kept
};

// Copies every picture with MakeCopy (size and options as it takes them), after the batch's own
// rules: each copy's path is worked out once (image folder, SaveAs, the copy format's extension); a
// picture whose copy would take the path of an earlier picture's copy is refused, whether that
// copy was written or not; every picture of the batch joins options.Sources, so that no copy
// replaces one. A picture that cannot be copied does not stop the others.
BatchResult RunBatch(const std::vector<std::string>& pictures, int32_t size, CopyOptions options,
                     const BatchControl& control);

}  // namespace pictrim
