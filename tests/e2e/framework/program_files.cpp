#include "program_files.h"

#include <cstring>
#include <utility>
#include <vector>

#include "e2e.h"

namespace e2e {

namespace {

#pragma pack(push, 2)
// An entry of an icon group resource, which names its images by resource id.
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The program file loaded as data: its resources can be read, none of its code runs.
struct ResourceFile {
  explicit ResourceFile(const std::string& program)
      : module(LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    if (!module) Fail(__FILE__, __LINE__, "cannot load the resources of " + program);
  }
  ~ResourceFile() { FreeLibrary(module); }
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  // The bytes of a resource; fails the test when it is missing.
  std::pair<const BYTE*, DWORD> Bytes(LPCSTR name, LPCSTR type) const {
    HRSRC found = FindResourceA(module, name, type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    if (!loaded) Fail(__FILE__, __LINE__, "a resource is missing");
    return {static_cast<const BYTE*>(LockResource(loaded)), SizeofResource(module, found)};
  }

  HMODULE module;
};

BOOL CALLBACK KeepFirstName(HMODULE, LPCSTR, LPSTR name, LONG_PTR kept) {
  *reinterpret_cast<std::string*>(kept) =
      IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : name;
  return FALSE;
}

// The side of a decoded icon image in pixels.
int DecodedSide(const BYTE* bytes, DWORD size, int side) {
  HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(bytes), size, TRUE, 0x00030000, side, side, 0);
  if (!icon) return 0;
  ICONINFO info{};
  BITMAP bitmap{};
  if (GetIconInfo(icon, &info)) {
    GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return bitmap.bmWidth == bitmap.bmHeight ? bitmap.bmWidth : 0;
}

std::vector<BYTE> VersionInfo(const std::string& program) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(program.c_str(), &ignored);
  std::vector<BYTE> info(size);
  if (size == 0 || !GetFileVersionInfoA(program.c_str(), 0, size, info.data())) info.clear();
  return info;
}

}  // namespace

std::string IconSizes(const std::string& program) {
  ResourceFile file(program);
  std::string group;
  EnumResourceNamesA(file.module, reinterpret_cast<LPCSTR>(RT_GROUP_ICON), KeepFirstName,
                     reinterpret_cast<LONG_PTR>(&group));
  std::string sides;
  if (group.empty()) return sides;
  auto [bytes, size] = file.Bytes(group.c_str(), reinterpret_cast<LPCSTR>(RT_GROUP_ICON));
  const WORD count = size >= 6 ? *reinterpret_cast<const WORD*>(bytes + 4) : 0;
  if (size < 6 + count * sizeof(GroupIconEntry)) Fail(__FILE__, __LINE__, "a damaged icon group");
  for (WORD i = 0; i < count; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, bytes + 6 + i * sizeof entry, sizeof entry);
    const int side = entry.width == 0 ? 256 : entry.width;  // 0 stands for 256
    auto [image, imageSize] = file.Bytes(MAKEINTRESOURCEA(entry.id), reinterpret_cast<LPCSTR>(RT_ICON));
    const int decoded = DecodedSide(image, imageSize, side);
    if (decoded != side)
      Fail(__FILE__, __LINE__,
           "the icon image of " + std::to_string(side) + " pixels decodes to " + std::to_string(decoded));
    sides += (sides.empty() ? "" : " ") + std::to_string(side);
  }
  return sides;
}

std::string VersionValue(const std::string& program, const char* name) {
  std::vector<BYTE> info = VersionInfo(program);
  char* value = nullptr;
  UINT length = 0;
  const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (info.empty() || !VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
      length == 0)
    return std::string();
  return std::string(value, length - 1);  // the length counts the closing zero
}

std::string FixedFileVersion(const std::string& program) {
  std::vector<BYTE> info = VersionInfo(program);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (info.empty() || !VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
    return std::string();
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
         "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

std::string ConsoleOutput(const std::string& program, const std::string& arguments, DWORD& exitCode) {
  char folder[MAX_PATH], path[MAX_PATH];
  if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "out", 0, path))
    Fail(__FILE__, __LINE__, "no temporary file for the output");
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE output = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (output == INVALID_HANDLE_VALUE) Fail(__FILE__, __LINE__, "cannot create the output file");
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = output;
  std::string commandLine = "\"" + program + "\" " + arguments;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  if (!started) Fail(__FILE__, __LINE__, "cannot start " + program);
  const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::vector<uint8_t> text = ReadFileBytes(path);
  DeleteFileA(path);
  if (!ended) Fail(__FILE__, __LINE__, program + " did not end");
  return std::string(text.begin(), text.end());
}

}  // namespace e2e
