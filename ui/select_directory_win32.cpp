// The folder list is filled by DlgDirListA, which also moves the process's current folder to the
// folder it lists; a typed relative path therefore resolves against the folder on show. The
// current folder is put back when the chooser closes.
#include "select_directory_win32.h"

#include <cctype>
#include <vector>

#include "dialog_template_win32.h"

namespace pictrim {

namespace {

enum : WORD { kNameEdit = 100, kCurrentPath, kFolders, kDrives };

constexpr char kCreateQuestion[] = "The specified directory does not exist. Create it?";

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDriveRoot(const std::string& path) { return path.size() == 3 && path[1] == ':' && path[2] == '\\'; }

std::string WithoutTrailingBackslash(std::string path) {
  while (path.size() > 1 && path.back() == '\\' && !IsDriveRoot(path)) path.pop_back();
  return path;
}

std::string FullPath(const std::string& path) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return std::string();
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n);
  }
}

std::string CurrentFolder() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return std::string();
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n);
  }
}

std::string DialogText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  int length = GetWindowTextLengthA(control);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(control, text.data(), length + 1)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct Chooser {
  std::string initial;   // the folder to open on
  std::string current;   // the folder listed
  std::string accepted;  // the path accepted by OK
};

Chooser& ChooserOf(HWND dialog) {
  return *reinterpret_cast<Chooser*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// Marks the drive of `folder` in the drive list (entries read "[-c-]").
void SelectDrive(HWND dialog, const std::string& folder) {
  HWND drives = GetDlgItem(dialog, kDrives);
  LRESULT count = SendMessageA(drives, CB_GETCOUNT, 0, 0);
  LRESULT selected = -1;
  for (LRESULT i = 0; i < count && folder.size() >= 2 && folder[1] == ':'; ++i) {
    char entry[64] = "";
    if (SendMessageA(drives, CB_GETLBTEXTLEN, i, 0) >= static_cast<LRESULT>(sizeof entry)) continue;
    SendMessageA(drives, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
    if (entry[0] == '[' && entry[1] == '-' && std::toupper(static_cast<unsigned char>(entry[2])) ==
                                                  std::toupper(static_cast<unsigned char>(folder[0])))
      selected = i;
  }
  SendMessageA(drives, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Lists the sub-folders of `folder` and shows its path; false when it cannot be listed.
bool Navigate(HWND dialog, const std::string& folder) {
  std::string pattern = WithoutTrailingBackslash(folder);
  if (!IsDriveRoot(pattern)) pattern += '\\';
  pattern += "*.*";
  if (pattern.size() >= MAX_PATH) return false;
  char buffer[MAX_PATH];
  lstrcpynA(buffer, pattern.c_str(), MAX_PATH);
  if (!DlgDirListA(dialog, buffer, kFolders, kCurrentPath, DDL_DIRECTORY | DDL_EXCLUSIVE))
    return false;
  Chooser& chooser = ChooserOf(dialog);
  chooser.current = CurrentFolder();
  SetDlgItemTextA(dialog, kNameEdit, chooser.current.c_str());
  SelectDrive(dialog, chooser.current);
  return true;
}

// The full path of the folder selected in the list, or "" when none is.
std::string SelectedFolder(HWND dialog) {
  if (SendDlgItemMessageA(dialog, kFolders, LB_GETCURSEL, 0, 0) < 0) return std::string();
  char name[MAX_PATH];
  if (!DlgDirSelectExA(dialog, name, MAX_PATH, kFolders)) return std::string();
  return WithoutTrailingBackslash(FullPath(name));  // relative to the listed folder
}

void OpenSelectedFolder(HWND dialog) {
  std::string folder = SelectedFolder(dialog);
  if (folder.empty() || !Navigate(dialog, folder)) MessageBeep(0);
}

void OpenSelectedDrive(HWND dialog) {
  char drive[MAX_PATH];
  if (!DlgDirSelectComboBoxExA(dialog, drive, MAX_PATH, kDrives) ||
      !Navigate(dialog, std::string(drive) + "\\")) {
    MessageBeep(0);
    SelectDrive(dialog, ChooserOf(dialog).current);
  }
}

void AcceptTypedPath(HWND dialog) {
  Chooser& chooser = ChooserOf(dialog);
  std::string text = Trim(DialogText(dialog, kNameEdit));
  std::string path = WithoutTrailingBackslash(FullPath(text.empty() ? chooser.current : text));
  if (path.empty()) {
    MessageBeep(0);
    return;
  }
  if (!IsFolder(path) &&
      MessageBoxA(dialog, kCreateQuestion, "Confirm", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    HWND edit = GetDlgItem(dialog, kNameEdit);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    return;
  }
  chooser.accepted = path;
  EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK ChooserProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      char pattern[MAX_PATH] = "*.*";  // the call writes back into it, up to MAX_PATH
      DlgDirListComboBoxA(dialog, pattern, kDrives, 0, DDL_DRIVES | DDL_EXCLUSIVE);
      Chooser& chooser = ChooserOf(dialog);
      if (chooser.initial.empty() || !Navigate(dialog, chooser.initial)) Navigate(dialog, CurrentFolder());
      return TRUE;  // the focus goes to the first control: the name field, all selected
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // Enter in the folder list opens the folder; elsewhere OK takes the typed path.
          if (GetFocus() == GetDlgItem(dialog, kFolders) && !SelectedFolder(dialog).empty())
            OpenSelectedFolder(dialog);
          else
            AcceptTypedPath(dialog);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case kFolders:
          if (HIWORD(wParam) == LBN_SELCHANGE) {
            std::string folder = SelectedFolder(dialog);
            if (!folder.empty()) SetDlgItemTextA(dialog, kNameEdit, folder.c_str());
          } else if (HIWORD(wParam) == LBN_DBLCLK) {
            OpenSelectedFolder(dialog);
          }
          return TRUE;
        case kDrives:
          if (HIWORD(wParam) == CBN_SELCHANGE) OpenSelectedDrive(dialog);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

DialogTemplate ChooserTemplate() {
  DialogTemplate dialog(DS_MODALFRAME | DS_CENTER | DS_3DLOOK | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        "Select Directory", 200, 168, 8, "MS Shell Dlg");
  dialog.Add(ControlClass::Static, 0xFFFF, "Directory &Name:", SS_LEFT, 7, 7, 130, 8);
  dialog.Add(ControlClass::Edit, kNameEdit, "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 17, 130, 12);
  dialog.Add(ControlClass::Static, kCurrentPath, "", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 7, 33,
             130, 8);
  dialog.Add(ControlClass::Static, 0xFFFF, "&Directories:", SS_LEFT, 7, 45, 130, 8);
  dialog.Add(ControlClass::ListBox, kFolders, "",
             LBS_SORT | LBS_NOTIFY | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER |
                 WS_TABSTOP,
             7, 55, 130, 80);
  dialog.Add(ControlClass::Static, 0xFFFF, "Dri&ves:", SS_LEFT, 7, 139, 130, 8);
  dialog.Add(ControlClass::ComboBox, kDrives, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 7, 149,
             130, 80);
  dialog.Add(ControlClass::Button, IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 143, 17, 50, 14);
  dialog.Add(ControlClass::Button, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 143, 34, 50, 14);
  return dialog;
}

bool IsFolderOnExistingDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && IsFolder(path);
}

}  // namespace

bool SelectDirectory::Execute(HWND owner) {
  Directory = InitialDir;
  Chooser chooser;
  if (IsFolderOnExistingDrive(Directory)) chooser.initial = Directory;
  std::string savedFolder = CurrentFolder();
  DialogTemplate dialog = ChooserTemplate();
  INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), dialog.Get(), owner,
                                           ChooserProc, reinterpret_cast<LPARAM>(&chooser));
  SetCurrentDirectoryA(savedFolder.c_str());
  if (result != IDOK) return false;
  Directory = chooser.accepted;
  if (!IsFolder(Directory)) ForceDirectories(Directory);
  return true;
}

bool ForceDirectories(const std::string& folder) {
  std::string path = WithoutTrailingBackslash(folder);
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  std::string::size_type separator = path.find_last_of('\\');
  if (separator != std::string::npos && separator > 0) {
    std::string parent = path.substr(0, separator);
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';
    ForceDirectories(parent);
  }
  return CreateDirectoryA(path.c_str(), nullptr) || IsFolder(path);
}

std::string IncludeTrailingBackslash(const std::string& path) {
  return !path.empty() && path.back() == '\\' ? path : path + '\\';
}

}  // namespace pictrim
