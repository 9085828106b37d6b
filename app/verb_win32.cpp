// The Explorer verb "Pictrim" for every file type, under HKEY_CLASSES_ROOT.
#include <windows.h>

#include "errors.h"
#include "front_end.h"
#include "program_win32.h"

namespace pictrim {

namespace {

constexpr char kVerbKey[] = "*\\shell\\Scalora";
constexpr char kCommandKey[] = "*\\shell\\Scalora\\command";

bool KeyExists(const char* path) {
  HKEY key;
  // READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS: a key we cannot read counts as absent.
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, 0x20009, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Deletes the sub-keys of key depth-first, from the last index down to the first.
void DeleteSubKeys(HKEY key) {
  DWORD count = 0, longest = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  std::string name(longest + 1, '\0');
  for (DWORD i = count; i-- > 0;) {
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumKeyExA(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      continue;
    std::string child(name.data(), length);
    HKEY sub;
    if (RegOpenKeyExA(key, child.c_str(), 0, KEY_ALL_ACCESS, &sub) == ERROR_SUCCESS) {
      DeleteSubKeys(sub);
      RegCloseKey(sub);
    }
    RegDeleteKeyA(key, child.c_str());
  }
}

// Deletes the key with everything below it, as far as the registry allows.
void DeleteKey(const char* path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  DeleteSubKeys(key);
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, path);
}

// Creates the key (and any missing key on its path) and sets one of its string values (the
// default value when name is empty). A key that cannot be created leaves nothing to write to,
// which fails as a refused write does.
void WriteValue(const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    key = nullptr;
  LONG result = key ? RegSetValueExA(key, name, 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>(value.size() + 1))  // the zero counted
                    : ERROR_INVALID_HANDLE;
  if (key) RegCloseKey(key);
  if (result != ERROR_SUCCESS)
    throw ERegistryException(FormatText("Failed to set data for '%s'", name));
}

}  // namespace

void ToggleContextMenuVerb() {
  if (KeyExists(kVerbKey)) {
    DeleteKey(kVerbKey);
    // A key this user may not delete stays; saying it was removed would mislead.
    if (KeyExists(kVerbKey))
      throw ERegistryException(FormatText("Failed to delete key '%s'", kVerbKey));
    ShowPlainMessage("Deleted from context menu");
    return;
  }
  WriteValue(kVerbKey, "", "Pictrim");
  // Explorer offers a plain command verb for at most 15 chosen files unless the verb declares
  // that it takes any number of them ("Player": up to 100 for a command verb); each file still
  // starts its own process, and those form one job (selection_win32.h).
  WriteValue(kVerbKey, "MultiSelectModel", "Player");
  WriteValue(kCommandKey, "", "\"" + ProgramFilePath() + "\" \"%1\"");
  ShowPlainMessage("Added to context menu");
}

}  // namespace pictrim
