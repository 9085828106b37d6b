// File access for the Windows program, through the system's own file calls.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "errors.h"
#include "fileio.h"
#include "win32_text.h"

namespace pictrim {

namespace {

// Not a system error code: a file that is there but is no disk file (a pipe, a device).
constexpr DWORD kNotRegularFile = 0xFFFFFFFF;
// Nor this: a file beyond kMaxReadFileSize.
constexpr DWORD kFileTooLarge = 0xFFFFFFFE;

std::string ReadErrorText(DWORD error) {
  if (error == kNotRegularFile) return "Not a regular file.";
  if (error == kFileTooLarge) return "File too large.";
  return SystemErrorText(error);
}

[[noreturn]] void ThrowOpenError(const std::string& path, DWORD error) {
  throw EFOpenError(FormatText("Cannot open file \"%s\". %s", AbsolutePath(path).c_str(),
                               ReadErrorText(error).c_str()));
}

// Opens for reading while others may read but not write.
HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

DWORD ReadAll(HANDLE file, std::vector<uint8_t>& contents) {
  if (GetFileType(file) != FILE_TYPE_DISK) return kNotRegularFile;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return GetLastError();
  if (static_cast<uint64_t>(size.QuadPart) > kMaxReadFileSize) return kFileTooLarge;
  contents.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < contents.size()) {
    DWORD n = 0;
    if (!ReadFile(file, contents.data() + done, static_cast<DWORD>(contents.size() - done), &n,
                  nullptr))
      return GetLastError();
    if (n == 0) break;
    done += n;
  }
  contents.resize(done);
  return ERROR_SUCCESS;
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) ThrowOpenError(path, GetLastError());
  std::vector<uint8_t> contents;
  DWORD error = ReadAll(file, contents);
  CloseHandle(file);
  if (error != ERROR_SUCCESS) ThrowOpenError(path, error);
  return contents;
}

namespace {

class FileSource : public ByteSource {
 public:
  FileSource(std::string path, HANDLE file, uint64_t size) : path_(std::move(path)), file_(file), size_(size) {}
  ~FileSource() override { CloseHandle(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count && error_ == ERROR_SUCCESS) {
      DWORD n = 0;
      DWORD ask = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
      if (!ReadFile(file_, static_cast<uint8_t*>(buffer) + done, ask, &n, nullptr)) error_ = GetLastError();
      if (n == 0) break;
      done += n;
    }
    // A file that grows while it is read is read as far as the size it had when opened.
    if (position_ + done > size_) done = static_cast<size_t>(size_ - position_);
    position_ += done;
    return error_ != ERROR_SUCCESS ? 0 : done;
  }
  bool Seek(uint64_t offset) override {
    if (error_ != ERROR_SUCCESS || offset > size_) return false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) {
      error_ = GetLastError();
      return false;
    }
    position_ = offset;
    return true;
  }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }
  bool Failed() const override { return error_ != 0; }
  void ThrowIfFailed() const override {
    if (error_ != ERROR_SUCCESS) ThrowOpenError(path_, error_);
  }

 private:
  std::string path_;
  HANDLE file_;
  uint64_t size_;
  uint64_t position_ = 0;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) ThrowOpenError(path, GetLastError());
  DWORD error = ERROR_SUCCESS;
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK)
    error = kNotRegularFile;
  else if (!GetFileSizeEx(file, &size))
    error = GetLastError();
  else if (static_cast<uint64_t>(size.QuadPart) > kMaxReadFileSize)
    error = kFileTooLarge;
  if (error != ERROR_SUCCESS) {
    CloseHandle(file);
    ThrowOpenError(path, error);
  }
  try {
    return std::make_unique<FileSource>(path, file, static_cast<uint64_t>(size.QuadPart));
  } catch (...) {
    CloseHandle(file);
    throw;
  }
}

bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& contents) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD error = ReadAll(file, contents);
  CloseHandle(file);
  return error == ERROR_SUCCESS;
}

namespace {

// Whether the replacement of the file was refused because another program has it open. The system
// says only "Access denied" (or a sharing violation) then, as it does for a file that this user may
// not delete; an opening for deletion that shares everything tells them apart: it is refused as a
// sharing violation when the other program did not let the file be deleted, and it succeeds when
// it did (the file is open all the same, or mapped into memory, and so cannot be replaced).
bool OpenElsewhere(const std::string& path, DWORD replaceError) {
  if (replaceError != ERROR_ACCESS_DENIED && replaceError != ERROR_SHARING_VIOLATION) return false;
  HANDLE file = CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return true;
}

// The temporary files of writes in progress, for RemoveTemporaryFiles. A name is entered while
// the file is created, under the same lock, so that none escapes.
std::mutex g_temporaryMutex;
std::vector<std::string> g_temporaryFiles;
bool g_stopping = false;

void ForgetTemporaryFile(const std::string& temp) {
  std::lock_guard<std::mutex> lock(g_temporaryMutex);
  auto it = std::find(g_temporaryFiles.begin(), g_temporaryFiles.end(), temp);
  if (it != g_temporaryFiles.end()) g_temporaryFiles.erase(it);
}

// Marks the open file for deletion when its last handle closes, or takes the mark back.
bool MarkForDeletion(HANDLE file, bool deleteOnClose) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(deleteOnClose ? TRUE : FALSE)};  // its one field
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, ExistingFile existing) {
  auto createError = [&path](DWORD error) {
    return EFCreateError(FormatText("Cannot create file \"%s\". %s", AbsolutePath(path).c_str(),
                                    SystemErrorText(error).c_str()));
  };
  // A copy its owner made read-only stays as it is, as when it is opened for writing in place.
  DWORD attributes = GetFileAttributesA(path.c_str());
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  if (replacing && existing == ExistingFile::Keep) throw createError(ERROR_FILE_EXISTS);
  if (replacing && (attributes & FILE_ATTRIBUTE_READONLY)) throw createError(ERROR_ACCESS_DENIED);

  // The temporary file sits beside the target, so that the final move stays on one volume. Its name
  // is short whatever the target's, and unique among the threads of this process.
  static std::atomic<unsigned> counter{0};
  std::string::size_type cut = path.find_last_of("\\/:");
  std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string temp;
  {
    std::lock_guard<std::mutex> lock(g_temporaryMutex);
    if (g_stopping) throw createError(ERROR_OPERATION_ABORTED);
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
      temp = FormatText("%s~pictrim-%lu-%u.tmp", folder.c_str(), (unsigned long)GetCurrentProcessId(),
                        counter.fetch_add(1));
      file = CreateFileA(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) throw createError(GetLastError());
    g_temporaryFiles.push_back(temp);
  }
  // Until it is complete, the temporary file is marked for deletion: should the program die
  // while it writes (killed, or crashed), the system removes it as it closes the
  // program's handles. A file system without the mark keeps the file as before.
  const bool marked = MarkForDeletion(file, true);
  size_t done = 0;
  DWORD error = ERROR_SUCCESS;
  while (error == ERROR_SUCCESS && done < bytes.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file, bytes.data() + done, chunk, &n, nullptr))
      error = GetLastError();
    else if (n == 0)
      error = ERROR_WRITE_FAULT;
    done += n;
  }
  // Replacing, the data reaches the disk before the name does, so a crash never turns the old file
  // into an empty one. A new name is not flushed: it costs a journal commit per copy.
  if (error == ERROR_SUCCESS && replacing && !FlushFileBuffers(file)) error = GetLastError();
  if (error == ERROR_SUCCESS && marked && !MarkForDeletion(file, false)) error = GetLastError();
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error != ERROR_SUCCESS) {
    DeleteFileA(temp.c_str());
    ForgetTemporaryFile(temp);
    throw EWriteError(FormatText("Stream write error on \"%s\". %s", AbsolutePath(path).c_str(),
                                 SystemErrorText(error).c_str()));
  }
  // A target locked by another program is not replaced and stays as it was; without leave to
  // replace, a name taken meanwhile is refused by the move itself.
  DWORD move = existing == ExistingFile::Replace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (replacing) move |= MOVEFILE_WRITE_THROUGH;
  BOOL moved = MoveFileExA(temp.c_str(), path.c_str(), move);
  DWORD moveError = moved ? ERROR_SUCCESS : GetLastError();
  if (!moved) DeleteFileA(temp.c_str());
  ForgetTemporaryFile(temp);
  if (moved) return;
  // The system's "Access denied" would send the user looking at permissions.
  if (replacing && OpenElsewhere(path, moveError))
    throw EFCreateError(FormatText("Cannot create file \"%s\". The file is open in another program, which keeps "
                                   "it from being replaced.",
                                   AbsolutePath(path).c_str()));
  throw createError(moveError);
}

void RemoveTemporaryFiles() {
  std::lock_guard<std::mutex> lock(g_temporaryMutex);
  g_stopping = true;
  for (const std::string& temp : g_temporaryFiles) DeleteFileA(temp.c_str());
  g_temporaryFiles.clear();
}

std::string AbsolutePath(const std::string& path) {
  char buffer[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return path;
  return std::string(buffer, n);
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool SameFile(const std::string& a, const std::string& b) {
  std::optional<FileIdentity> ia = IdentifyFile(a), ib = IdentifyFile(b);
  return ia && ib && *ia == *ib;
}

}  // namespace pictrim
