#include "errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pictrim {

Exception::Exception(std::string message, const char* file, int line)
    : message_(std::move(message)), file_(file), line_(line) {}

uint32_t Exception::RaiseSite() const noexcept {
  // FNV-1a over the file's base name and the line: independent of where the tree was built.
  const char* base = std::strrchr(file_, '/');
  base = base ? base + 1 : file_;
  uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
  for (const char* p = base; *p; ++p) mix(static_cast<unsigned char>(*p));
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(line_ >> shift));
  return h;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace pictrim
