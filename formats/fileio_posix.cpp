// File access for the native (POSIX) build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "errors.h"
#include "fileio.h"

namespace pictrim {

namespace {

std::string SystemText(int error) { return std::string(std::strerror(error)) + "."; }

[[noreturn]] void ThrowOpenError(const std::string& path, int error) {
  throw EFOpenError(
      FormatText("Cannot open file \"%s\". %s", AbsolutePath(path).c_str(), SystemText(error).c_str()));
}

// Reads everything from fd; returns 0 or the errno of the failure.
int ReadAll(int fd, std::vector<uint8_t>& contents) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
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
    contents.insert(contents.end(), buffer, buffer + n);
  }
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowOpenError(path, errno);
  std::vector<uint8_t> contents;
  int error = ReadAll(fd, contents);
  ::close(fd);
  if (error) ThrowOpenError(path, error);
  return contents;
}

bool TryReadWholeFile(const std::string& path, std::vector<uint8_t>& contents) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int error = ReadAll(fd, contents);
  ::close(fd);
  return error == 0;
}

void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  auto createError = [&path](int error) {
    return EFCreateError(FormatText("Cannot create file \"%s\". %s", AbsolutePath(path).c_str(),
                                    SystemText(error).c_str()));
  };
  // A file its owner made read-only stays as it is, as the Windows program leaves it.
  const bool replacing = ::access(path.c_str(), F_OK) == 0;
  if (replacing && ::access(path.c_str(), W_OK) != 0 && errno == EACCES) throw createError(EACCES);

  // The temporary file sits beside the target, so that the final rename stays on one file system.
  // Its name is short whatever the target's, and unique among the threads of this process.
  static std::atomic<unsigned> counter{0};
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = FormatText("%s.pictrim-%ld-%u.tmp", folder.c_str(), static_cast<long>(::getpid()),
                      counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw createError(errno);

  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Replacing, the data reaches the disk before the name does, so a crash never turns the old file
  // into an empty one. A new name is not flushed: it costs a journal commit per copy.
  ok = ok && (!replacing || ::fsync(fd) == 0);
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    throw EWriteError("Stream write error");
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    throw createError(error);
  }
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::string base = cwd;
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace pictrim
