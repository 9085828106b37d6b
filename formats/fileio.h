// Whole-file reading and writing. The portable code never opens files itself: the native build
// links fileio_posix.cpp, the Windows build win32/fileio_win32.cpp, so paths are handled by the
// system they belong to.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_source.h"
#include "picture_limits.h"

namespace pictrim {

// Largest file that is read (kPictureLimits.fileBytes): a picture file beyond that cannot be held
// in memory beside its pixels, and no reader takes one.
constexpr uint64_t kMaxReadFileSize = kPictureLimits.fileBytes;

// Reads the whole file; while it is open others may read it but not write it. Only a regular file
// of at most kMaxReadFileSize bytes is read: a folder, device, pipe or socket, and a larger file,
// are refused before anything is read. Raises EFOpenError "Cannot open file \"<absolute path>\".
// <system text>" when it cannot be opened or read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Reads the file when it exists and can be read (by the rules of ReadWholeFile); false (and no
// error) otherwise.
bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& contents);

// Opens the file for reading a piece at a time, by the rules of ReadWholeFile (the same errors,
// raised here); it stays open, others reading but not writing it, until the source is destroyed.
// A read that fails later raises EFOpenError with the system's text from ThrowIfFailed.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);

// Whether WriteWholeFile may replace a file that already has the name.
enum class ExistingFile { Replace, Keep };

// Makes bytes the content of the file at path without ever leaving a partial file. A new file is
// written where the system allows it without a name and gets its name only once it is complete; a
// replacement is written without a name too and gets a temporary name beside the target only for
// the rename that puts it in the target's place in one step, so that a run killed while it writes
// leaves nothing behind. Where the system offers no unnamed files, the temporary file is named
// from the start (on Windows it is marked for deletion until complete, so that the system removes
// it should the program die). When a file is being replaced, the new data is flushed to disk first, so that a crash
// leaves the old file or the new one, never an empty one, and the new file keeps the permissions
// of the old one. A new name needs no flush, as nothing existing is at stake. On failure the
// temporary file is removed and an existing target stays as it was. A read-only target (one
// without any write permission) is never replaced, whoever runs the program; with
// ExistingFile::Keep no existing file is. Raises EFCreateError "Cannot create file \"<absolute
// path>\". <system text>" when the file cannot be created or replaced (on Windows, when another
// program holds the file open so that it cannot be replaced, the text says that instead of the
// system's "Access denied"), EWriteError "Stream write error on \"<absolute path>\". <system
// text>" when a write is refused.
void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes,
                    ExistingFile existing = ExistingFile::Replace);

// Removes the temporary files that writes in progress have made, and makes every later write
// fail; for a program that is being stopped. Writes that are done are not touched.
void RemoveTemporaryFiles();

// The path made absolute (relative to the current folder), not resolved further.
std::string AbsolutePath(const std::string& path);

// What tells files apart: the volume and the file's number on it, the same for every name of one
// file (links, other spellings).
struct FileIdentity {
  uint64_t Volume = 0;
  uint64_t Index = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the existing file or folder at path (links followed); none when there is none.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

// True when both paths name one existing file (same file identity, whatever the spelling).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace pictrim
