// Whole-file reading and writing. The portable code never opens files itself: the native build
// links fileio_posix.cpp, the Windows program app/fileio_win32.cpp, so paths are handled by the
// system they belong to.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pictrim {

// Reads the whole file; while it is open others may read it but not write it. Raises EFOpenError
// "Cannot open file \"<absolute path>\". <system text>" when it cannot be opened or read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Reads the file when it exists and can be read; false (and no error) otherwise.
bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& contents);

// Makes bytes the content of the file at path without ever leaving a partial file: they go to a
// new temporary file beside it, which then replaces the target in one step. When a file is being
// replaced, the new data is flushed to disk first, so that a crash leaves the old file or the new
// one, never an empty one; a new name needs no flush, as nothing existing is at stake. On
// failure the temporary file is removed and an existing target stays as it was; a read-only target
// is never replaced. Raises EFCreateError "Cannot create file \"<absolute path>\". <system text>"
// when the file cannot be created or replaced, EWriteError "Stream write error" when a write is
// refused.
void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

// The path made absolute (relative to the current folder), not resolved further.
std::string AbsolutePath(const std::string& path);

// True when both paths name one existing file (same file identity, whatever the spelling).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace pictrim
