// Facts about the running program, from the system.
#include <windows.h>

#include "paths.h"
#include "program_win32.h"

namespace pictrim {

std::string ProgramFilePath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string ProgramFolder() { return ExtractFilePath(ProgramFilePath()); }

std::string ApplicationTitle() {
  std::string name = ExtractFileName(ProgramFilePath());
  name = name.substr(0, name.find('.'));
  for (size_t i = 1; i < name.size(); ++i)
    name[i] = static_cast<char>(reinterpret_cast<UINT_PTR>(CharLowerA(
        reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(static_cast<unsigned char>(name[i]))))));
  return name;
}

}  // namespace pictrim
