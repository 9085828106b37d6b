// The fuzz target of one picture format, built once per format (fuzz/CMakeLists.txt names the
// format's descriptor, its header and the file name the reader is told): arbitrary bytes go to the
// format's reader, which must answer with a picture or the system's own error, and never crash,
// hang or read outside the data. Anything else (a sanitizer report, another exception) is a finding.
#include <cstddef>
#include <cstdint>

#include "errors.h"
#include "loader.h"
#include PICTRIM_FUZZ_HEADER

#define PICTRIM_JOIN2(a, b) a##b
#define PICTRIM_JOIN(a, b) PICTRIM_JOIN2(a, b)

namespace {

const pictrim::PictureFormat& kFormat = pictrim::PICTRIM_JOIN(PICTRIM_FUZZ_FORMAT, Format);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    pictrim::TBitmap bitmap = pictrim::BitmapFromPicture(kFormat.Read({data, size}, PICTRIM_FUZZ_FILE));
    // Touch the corners, so that a bitmap of the wrong size shows under the sanitizers.
    if (!bitmap.Empty()) {
      volatile uint8_t sink = bitmap.ScanLine(0)[0];
      sink = bitmap.ScanLine(bitmap.Height() - 1)[bitmap.Stride() - 1];
      (void)sink;
    }
  } catch (const pictrim::Exception&) {
  }
  return 0;
}
