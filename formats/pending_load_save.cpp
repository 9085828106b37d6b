// Loading and saving still being written: each raises a clear error until the loader's and the
// writers' own units replace this file.
#include "errors.h"
#include "loader.h"
#include "savecopy.h"

namespace pictrim {

TBitmap LoadWorkingBitmap(const std::string&) {
  throw EInvalidGraphic("Loading pictures is not supported yet");
}

std::string CopyPathFor(const std::string& targetPath) { return targetPath; }

std::string SaveCopy(const TBitmap&, const std::string&) {
  throw EFCreateError("Saving copies is not supported yet");
}

}  // namespace pictrim
