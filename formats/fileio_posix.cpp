// File access for the native (POSIX) build.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "errors.h"
#include "fileio.h"

namespace pictrim {

namespace {

// Not an errno value: a file that is there but is no regular file.
constexpr int kNotRegularFile = -1;

std::string SystemText(int error) {
  if (error == kNotRegularFile) return "Not a regular file.";
  return std::string(std::strerror(error)) + ".";
}

[[noreturn]] void ThrowOpenError(const std::string& path, int error) {
  throw EFOpenError(
      FormatText("Cannot open file \"%s\". %s", AbsolutePath(path).c_str(), SystemText(error).c_str()));
}

// 0 when st describes a file that may be read, otherwise why not.
int ReadableKind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (static_cast<uint64_t>(st.st_size) > kMaxReadFileSize) return EFBIG;
  return 0;
}

// Opens a regular file for reading; -1 with error set otherwise. The path is looked at before it
// is opened, since opening a pipe waits for a writer and opening a device may act on it.
int OpenForReading(const std::string& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    return -1;
  }
  if ((error = ReadableKind(st)) != 0) return -1;
  // Not blocking, in case something else has taken the name meanwhile; checked again once open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::fstat(fd, &st) != 0 || (error = ReadableKind(st)) != 0) {
    if (error == 0) error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads everything from fd, a regular file; returns 0 or the errno of the failure. A file that
// grows beyond the limit while it is read is refused like one that was too large from the start.
int ReadAll(int fd, std::vector<uint8_t>& contents) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  contents.clear();
  if (st.st_size > 0) contents.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (contents.size() + static_cast<size_t>(n) > kMaxReadFileSize) return EFBIG;
    contents.insert(contents.end(), buffer, buffer + n);
  }
}

// 0, or the errno of the first refused write.
int WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// The named temporary files of writes in progress, so that a program being stopped can remove
// them. A name is entered while the file is created, under the same lock, so that none escapes.
std::mutex g_temporaryMutex;
std::vector<std::string> g_temporaryFiles;
bool g_stopping = false;

void ForgetTemporaryFile(const std::string& temp) {
  std::lock_guard<std::mutex> lock(g_temporaryMutex);
  auto it = std::find(g_temporaryFiles.begin(), g_temporaryFiles.end(), temp);
  if (it != g_temporaryFiles.end()) g_temporaryFiles.erase(it);
}

// Gives the complete temporary file the target's name without replacing anything there; 0 or the
// errno of the failure (EEXIST when the name is taken).
int RenameWithoutReplacing(const std::string& temp, const std::string& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: a second name for the file is refused as well when the
  // target exists.
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Nor links: look first, the best such a file system allows.
  if (::access(path.c_str(), F_OK) == 0) return EEXIST;
  return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new file without a name in the folder of path, for writing; -1 when the file system does not
// offer that. The file goes with its last descriptor unless it is given a name (LinkUnnamed).
int OpenUnnamed(const std::string& path) {
  std::string folder = FolderOf(path);
  return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Gives the unnamed file of fd the name path (never replacing a file there); 0 or the errno.
int LinkUnnamed(int fd, const std::string& path) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  if (linked != 0 && errno == ENOENT)  // no /proc: the direct way, which needs a privilege
    linked = ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
  return linked == 0 ? 0 : errno;
}

// A new file written without a name and linked in once complete, so that a run killed at any
// moment leaves nothing behind. False when the file system does not offer it (or the name was
// taken meanwhile and may be replaced): the caller then goes the named way.
bool WriteUnnamed(const std::string& path, std::span<const uint8_t> bytes, ExistingFile existing,
                  const std::function<EFCreateError(int)>& createError,
                  const std::function<EWriteError(int)>& writeError) {
  int fd = OpenUnnamed(path);
  if (fd < 0) return false;
  if (int error = WriteAll(fd, bytes)) {
    ::close(fd);
    throw writeError(error);
  }
  int linkError = LinkUnnamed(fd, path);
  int closeError = ::close(fd) == 0 ? 0 : errno;
  if (linkError == 0) {
    if (closeError == 0) return true;
    ::unlink(path.c_str());
    throw writeError(closeError);
  }
  if (linkError == EEXIST && existing == ExistingFile::Keep) throw createError(EEXIST);
  if (linkError == EEXIST || linkError == ENOENT || linkError == EPERM || linkError == EOPNOTSUPP)
    return false;
  throw createError(linkError);
}

// Gives a file a temporary name in folder, entered in the list that RemoveTemporaryFiles clears
// under the same lock, so that none escapes: the unnamed file of unnamedFd is linked there, or with
// -1 a new file is created. The name is short whatever the target's, and unique among the threads
// of this process. Returns the file's descriptor, or -1 with errno set.
int NameTemporaryFile(const std::string& folder, int unnamedFd, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  std::lock_guard<std::mutex> lock(g_temporaryMutex);
  if (g_stopping) {
    errno = ECANCELED;
    return -1;
  }
  for (int tries = 0; tries < 100; ++tries) {
    temp = FormatText("%s.pictrim-%ld-%u.tmp", folder.c_str(), static_cast<long>(::getpid()), counter.fetch_add(1));
    int fd = unnamedFd;
    if (unnamedFd >= 0) {
      if (int error = LinkUnnamed(unnamedFd, temp)) {
        fd = -1;
        errno = error;
      }
    } else {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd >= 0) {
      g_temporaryFiles.push_back(temp);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  int error = 0;
  int fd = OpenForReading(path, error);
  if (fd < 0) ThrowOpenError(path, error);
  std::vector<uint8_t> contents;
  error = ReadAll(fd, contents);
  ::close(fd);
  if (error) ThrowOpenError(path, error);
  return contents;
}

namespace {

class FileSource : public ByteSource {
 public:
  FileSource(std::string path, int fd, uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Reads at the source's own position (a seek moves no file offset), so that a reader that
  // goes back, as a bottom-up picture read from the top does, costs one call per read.
  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count && error_ == 0) {
      ssize_t n = ::pread(fd_, static_cast<uint8_t*>(buffer) + done, count - done,
                          static_cast<off_t>(position_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // A file that grows while it is read is read as far as the size it had when opened.
    if (position_ + done > size_) done = static_cast<size_t>(size_ - position_);
    position_ += done;
    return error_ ? 0 : done;
  }
  bool Seek(uint64_t offset) override {
    if (error_ || offset > size_) return false;
    position_ = offset;
    return true;
  }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }
  bool Failed() const override { return error_ != 0; }
  void ThrowIfFailed() const override {
    if (error_) ThrowOpenError(path_, error_);
  }

 private:
  std::string path_;
  int fd_;
  uint64_t size_;
  uint64_t position_ = 0;
  int error_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
  int error = 0;
  int fd = OpenForReading(path, error);
  if (fd < 0) ThrowOpenError(path, error);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    ThrowOpenError(path, error);
  }
  try {
    return std::make_unique<FileSource>(path, fd, static_cast<uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& contents) {
  int error = 0;
  int fd = OpenForReading(path, error);
  if (fd < 0) return false;
  error = ReadAll(fd, contents);
  ::close(fd);
  return error == 0;
}

void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes, ExistingFile existing) {
  std::function<EFCreateError(int)> createError = [&path](int error) {
    return EFCreateError(FormatText("Cannot create file \"%s\". %s", AbsolutePath(path).c_str(),
                                    SystemText(error).c_str()));
  };
  std::function<EWriteError(int)> writeError = [&path](int error) {
    return EWriteError(FormatText("Stream write error on \"%s\". %s", AbsolutePath(path).c_str(),
                                  SystemText(error).c_str()));
  };

  // A name that appears between the look and the write is looked at once more.
  bool unnamedLinks = true;  // an unnamed file can be given a name here
  for (int attempt = 0;; ++attempt) {
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && existing == ExistingFile::Keep) throw createError(EEXIST);
    if (replacing && S_ISREG(old.st_mode)) {
      // A file without any write permission is read-only for everybody, root included, as the
      // Windows program sees it; others' files are refused as the system would refuse the user.
      if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) throw createError(EACCES);
      if (::access(path.c_str(), W_OK) != 0 && errno == EACCES) throw createError(EACCES);
    }
    if (!replacing && attempt == 0 && WriteUnnamed(path, bytes, existing, createError, writeError)) return;
    if (!replacing && attempt == 0 && ::access(path.c_str(), F_OK) == 0) continue;

    // A replacement, too, is written without a name where the file system allows it, and is named
    // only for the final rename, so that a run killed while it writes leaves nothing behind;
    // elsewhere its temporary file is named from the start.
    const std::string folder = FolderOf(path);
    std::string temp;
    int fd = unnamedLinks ? OpenUnnamed(path) : -1;
    const bool unnamed = fd >= 0;
    if (!unnamed && (fd = NameTemporaryFile(folder, -1, temp)) < 0) throw createError(errno);
    // The replacement keeps the permissions of the file it replaces (never its set-id bits).
    if (replacing && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);

    int error = WriteAll(fd, bytes);
    // Replacing, the data reaches the disk before the name does, so a crash never turns the old
    // file into an empty one. A new name is not flushed: it costs a journal commit per copy.
    if (error == 0 && replacing && ::fsync(fd) != 0) error = errno;
    int nameError = 0;
    if (error == 0 && unnamed && NameTemporaryFile(folder, fd, temp) < 0) nameError = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // The unnamed file went with its descriptor. Without /proc nor the privilege to link a
    // descriptor, it is written again the named way.
    if (nameError == ENOENT || nameError == EPERM || nameError == EOPNOTSUPP) {
      unnamedLinks = false;
      continue;
    }
    if (nameError) throw createError(nameError);
    if (error) {
      if (!temp.empty()) {
        ::unlink(temp.c_str());
        ForgetTemporaryFile(temp);
      }
      throw writeError(error);
    }
    int renamed = existing == ExistingFile::Replace ? (::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno)
                                                    : RenameWithoutReplacing(temp, path);
    if (renamed != 0) ::unlink(temp.c_str());
    ForgetTemporaryFile(temp);
    if (renamed != 0) throw createError(renamed);
    return;
  }
}

void RemoveTemporaryFiles() {
  std::lock_guard<std::mutex> lock(g_temporaryMutex);
  g_stopping = true;
  for (const std::string& temp : g_temporaryFiles) ::unlink(temp.c_str());
  g_temporaryFiles.clear();
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::string base = cwd;
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool SameFile(const std::string& a, const std::string& b) {
  std::optional<FileIdentity> ia = IdentifyFile(a), ib = IdentifyFile(b);
  return ia && ib && *ia == *ib;
}

}  // namespace pictrim
