// File access for the native (POSIX) build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "." + name + ".pictrim-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw createError(errno);
  // mkstemp creates the file private to its owner; a copy gets the usual permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      throw EWriteError("Stream write error");
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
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
