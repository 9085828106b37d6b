// File access for the Windows program, through the system's own file calls.
#include <windows.h>

#include <atomic>

#include "errors.h"
#include "fileio.h"
#include "win32_text.h"

namespace pictrim {

std::string SystemErrorText(DWORD error) {
  char* buffer = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? std::string(buffer, n) : FormatText("System error %lu.", (unsigned long)error);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

namespace {

[[noreturn]] void ThrowOpenError(const std::string& path, DWORD error) {
  throw EFOpenError(FormatText("Cannot open file \"%s\". %s", AbsolutePath(path).c_str(),
                               SystemErrorText(error).c_str()));
}

// Opens for reading while others may read but not write.
HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

DWORD ReadAll(HANDLE file, std::vector<uint8_t>& contents) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return GetLastError();
  if (size.QuadPart > 0x7FFFFFFF) return ERROR_NOT_ENOUGH_MEMORY;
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

bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& contents) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD error = ReadAll(file, contents);
  CloseHandle(file);
  return error == ERROR_SUCCESS;
}

void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  auto createError = [&path](DWORD error) {
    return EFCreateError(FormatText("Cannot create file \"%s\". %s", AbsolutePath(path).c_str(),
                                    SystemErrorText(error).c_str()));
  };
  // A copy its owner made read-only stays as it is, as when it is opened for writing in place.
  DWORD attributes = GetFileAttributesA(path.c_str());
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  if (replacing && (attributes & FILE_ATTRIBUTE_READONLY)) throw createError(ERROR_ACCESS_DENIED);

  // The temporary file sits beside the target, so that the final move stays on one volume. Its name
  // is short whatever the target's, and unique among the threads of this process.
  static std::atomic<unsigned> counter{0};
  std::string::size_type cut = path.find_last_of("\\/:");
  std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string temp;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = FormatText("%s~pictrim-%lu-%u.tmp", folder.c_str(), (unsigned long)GetCurrentProcessId(),
                      counter.fetch_add(1));
    file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) throw createError(GetLastError());
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    ok = WriteFile(file, bytes.data() + done, chunk, &n, nullptr) && n > 0;
    done += n;
  }
  // Replacing, the data reaches the disk before the name does, so a crash never turns the old file
  // into an empty one. A new name is not flushed: it costs a journal commit per copy.
  ok = ok && (!replacing || FlushFileBuffers(file));
  ok = CloseHandle(file) && ok;
  if (!ok) {
    DeleteFileA(temp.c_str());
    throw EWriteError("Stream write error");
  }
  // A target locked by another program is not replaced and stays as it was.
  DWORD move = MOVEFILE_REPLACE_EXISTING | (replacing ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExA(temp.c_str(), path.c_str(), move)) {
    DWORD error = GetLastError();
    DeleteFileA(temp.c_str());
    throw createError(error);
  }
}

std::string AbsolutePath(const std::string& path) {
  char buffer[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (n == 0 || n >= sizeof buffer) return path;
  return std::string(buffer, n);
}

bool SameFile(const std::string& a, const std::string& b) {
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identify(a, ia) || !identify(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace pictrim
