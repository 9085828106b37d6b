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

namespace {

// Keeps the name of the first icon resource met; a name is only valid during the call.
BOOL CALLBACK KeepFirstIconName(HMODULE, LPCSTR, LPSTR name, LONG_PTR first) {
  auto* kept = reinterpret_cast<std::string*>(first);
  *kept = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : name;
  return FALSE;
}

}  // namespace

HICON ProgramIcon(bool small) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  std::string name;
  EnumResourceNamesA(instance, reinterpret_cast<LPCSTR>(RT_GROUP_ICON), KeepFirstIconName,
                     reinterpret_cast<LONG_PTR>(&name));
  HICON icon = nullptr;
  if (!name.empty())
    icon = static_cast<HICON>(LoadImageA(instance, name.c_str(), IMAGE_ICON,
                                         GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON),
                                         GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON), 0));
  return icon ? icon : LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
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
