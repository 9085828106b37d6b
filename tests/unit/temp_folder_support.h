// mkdtemp for the Windows build of the tests, whose C library has none.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <io.h>

#include <cstring>
#include <string>

inline char* mkdtemp(char* pattern) {
  const std::string original = pattern;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::strcpy(pattern, original.c_str());
    if (_mktemp_s(pattern, original.size() + 1) != 0) return nullptr;
    if (_mkdir(pattern) == 0) return pattern;
  }
  return nullptr;
}
#else
#include <unistd.h>
#endif
