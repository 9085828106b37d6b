#include "codec_messages.h"

#include <fcntl.h>

#include <cstdint>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

namespace pictrim {

namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif
constexpr int kStderr = 2;

}  // namespace

std::FILE* SilenceCodecMessages() {
  std::fflush(stderr);
  const int own = dup(kStderr);
  if (own < 0) return stderr;  // no standard error at all (a program without a console)
  const int null = open(kNullDevice, O_WRONLY);
  std::FILE* messages = null >= 0 ? fdopen(own, "w") : nullptr;
  if (!messages || dup2(null, kStderr) < 0) {
    if (messages) std::fclose(messages); else close(own);
    if (null >= 0) close(null);
    return stderr;
  }
  close(null);
  std::setvbuf(messages, nullptr, _IONBF, 0);
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' reports are the program's own too.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(own)));
#endif
  return messages;
}

}  // namespace pictrim
