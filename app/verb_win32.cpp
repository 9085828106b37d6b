// The Explorer verb "Pictrim" for every file type, under HKEY_CLASSES_ROOT, or under the user's
// own classes (HKEY_CURRENT_USER\Software\Classes) where a standard user may not write the former.
#include <windows.h>

#include "errors.h"
#include "front_end.h"
#include "program_win32.h"

namespace pictrim {

namespace {

constexpr char kVerbKey[] = "*\\shell\\Scalora";
constexpr char kCommandKey[] = "*\\shell\\Scalora\\command";
constexpr char kUserClasses[] = "Software\\Classes";

// The two places a verb can live: the classes of the machine, as HKEY_CLASSES_ROOT shows them,
// and the classes of this user, which Explorer shows to this user alone.
class Classes {
 public:
  explicit Classes(bool user) {
    if (!user) return;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kUserClasses, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &root_, nullptr) != ERROR_SUCCESS)
      root_ = nullptr;  // every use then fails as a refused write does
    owned_ = true;
  }
  ~Classes() {
    if (owned_ && root_) RegCloseKey(root_);
  }
  Classes(const Classes&) = delete;
  Classes& operator=(const Classes&) = delete;
  HKEY root() const { return root_; }

 private:
  HKEY root_ = HKEY_CLASSES_ROOT;
  bool owned_ = false;
};

bool KeyExists(HKEY root, const char* path) {
  HKEY key;
  // READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS: a key we cannot read counts as absent.
  if (!root) return false;
  if (RegOpenKeyExA(root, path, 0, 0x20009, &key) != ERROR_SUCCESS) return false;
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
void DeleteKey(HKEY root, const char* path) {
  HKEY key;
  if (!root || RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  DeleteSubKeys(key);
  RegCloseKey(key);
  RegDeleteKeyA(root, path);
}

// Creates the key (and any missing key on its path) and sets one of its string values (the
// default value when name is empty). A key that cannot be created leaves nothing to write to,
// which fails as a refused write does.
void WriteValue(HKEY root, const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  if (!root || RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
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

void WriteVerb(HKEY root) {
  WriteValue(root, kVerbKey, "", "Pictrim");
  // Explorer offers a plain command verb for at most 15 chosen files unless the verb declares
  // that it takes any number of them ("Player": up to 100 for a command verb); each file still
  // starts its own process, and those form one job (selection_win32.h).
  WriteValue(root, kVerbKey, "MultiSelectModel", "Player");
  WriteValue(root, kCommandKey, "", "\"" + ProgramFilePath() + "\" \"%1\"");
}

}  // namespace

void ToggleContextMenuVerb() {
  Classes machine(false), user(true);
  // Explorer shows the verb from either place; the registry does not always merge them into
  // HKEY_CLASSES_ROOT, so both are asked.
  if (KeyExists(machine.root(), kVerbKey) || KeyExists(user.root(), kVerbKey)) {
    DeleteKey(machine.root(), kVerbKey);
    DeleteKey(user.root(), kVerbKey);
    // A key this user may not delete stays; saying it was removed would mislead.
    if (KeyExists(machine.root(), kVerbKey) || KeyExists(user.root(), kVerbKey))
      throw ERegistryException(FormatText("Failed to delete key '%s'", kVerbKey));
    ShowPlainMessage("Deleted from context menu");
    return;
  }
  try {
    WriteVerb(machine.root());
  } catch (const ERegistryException&) {
    // A standard user may not write the machine's classes: the verb goes to this user's own,
    // after what part of it was written here is taken away again. A refusal there too is
    // the one reported.
    DeleteKey(machine.root(), kVerbKey);
    WriteVerb(user.root());
  }
  ShowPlainMessage("Added to context menu");
}

}  // namespace pictrim
