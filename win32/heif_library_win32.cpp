// The Windows build's libheif: libheif.dll (with dav1d inside) and libde265.dll beside the
// program, loaded the first time a HEIF or AVIF picture is read. Both are taken from the program's
// own folder by full path, never from the current folder or PATH: LOAD_WITH_ALTERED_SEARCH_PATH
// makes libheif.dll's own import of libde265.dll resolve in that folder first, and libde265.dll
// must be there before libheif.dll is loaded (the loader would go on to the current folder and
// PATH for it otherwise).
#include <windows.h>

#include <string>

#include "errors.h"
#include "heif_library.h"

namespace pictrim {

namespace {

// The folder of the running program, with its final backslash.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: a long path
  }
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

LoadedLibheif LoadLibheif() {
  LoadedLibheif loaded;
  const std::wstring folder = ProgramFolder();
  const std::wstring path = folder + L"libheif.dll";
  if (folder.empty() || !FileExists(path)) {
    loaded.missing = "libheif.dll was not found beside the program";
    return loaded;
  }
  if (!FileExists(folder + L"libde265.dll")) {
    loaded.missing = "libde265.dll, which libheif.dll needs, was not found beside the program";
    return loaded;
  }
  // A missing dependency fails the call; it must not open a box of the system's.
  DWORD previousMode = 0;
  const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  if (modeSet) SetThreadErrorMode(previousMode, nullptr);
  if (!module) {
    loaded.missing = FormatText("libheif.dll beside the program could not be loaded (error %lu)",
                                static_cast<unsigned long>(error));
    return loaded;
  }
  // The library stays loaded for the rest of the run.
#define PICTRIM_HEIF_LOOKUP(name)                                                                \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(                                   \
      reinterpret_cast<void*>(GetProcAddress(module, #name)));                                   \
  if (!loaded.functions.name) {                                                                  \
    loaded.missing = "libheif.dll beside the program has no function " #name;                    \
    return loaded;                                                                               \
  }
  PICTRIM_HEIF_FUNCTIONS(PICTRIM_HEIF_LOOKUP)
#undef PICTRIM_HEIF_LOOKUP
  return loaded;
}

}  // namespace pictrim
