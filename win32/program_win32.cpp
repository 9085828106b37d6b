// Facts about the running program, from the system.
#include <windows.h>

#include "paths.h"
#include "program_win32.h"
#include "win32_text.h"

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
  // Lower-cased as characters, not bytes: in UTF-8 a letter beyond ASCII takes several bytes.
  std::wstring title = WideText(name.substr(0, name.find('.')));
  if (title.size() > 1) {
    const size_t first = IS_HIGH_SURROGATE(title[0]) && title.size() > 2 ? 2 : 1;
    CharLowerBuffW(title.data() + first, static_cast<DWORD>(title.size() - first));
  }
  return NarrowText(title);
}

}  // namespace pictrim
