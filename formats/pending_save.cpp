// Saving still being written: raises a clear error until the writers' own unit replaces this file.
#include "errors.h"
#include "savecopy.h"

namespace pictrim {

std::string CopyPathFor(const std::string& targetPath) { return targetPath; }

std::string SaveCopy(const TBitmap&, const std::string&) {
  throw EFCreateError("Saving copies is not supported yet");
}

}  // namespace pictrim
