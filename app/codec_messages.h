// The codec libraries under libheif print their own diagnostics on the process's standard error
// (dav1d: "Unknown OBU type 10 of size 2047", libde265: "SPS error: ..."), where they would run
// into the program's own lines and the progress line. Both front ends call SilenceCodecMessages
// once, first thing, before any picture is read.
#pragma once

#include <cstdio>

namespace pictrim {

// Points descriptor 2 at the null device, where whatever a library prints then goes, and returns
// a stream on a copy of the original standard error for the program's own lines (unbuffered, as
// stderr is). When the descriptors cannot be moved, nothing changes and the result is stderr.
std::FILE* SilenceCodecMessages();

}  // namespace pictrim
