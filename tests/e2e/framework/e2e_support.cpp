/*
 * Shared helpers of the end-to-end tests: Unix paths turned into Wine's Z: drive, values read from
 * the environment, sandbox folders, started processes, window search and whole-file reads and
 * writes. Sandbox makes a fresh temp folder, copies the built program into it and removes the
 * whole tree with wide calls when destroyed. Process quotes the program into a command line, tries
 * a failed start once more, and kills a still-running process when destroyed. The window lookups
 * share one EnumWindows callback that reads its criteria from a WindowQuery. Every failure goes
 * through Fail, which throws and ends the current test.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "e2e.h"

namespace e2e {

std::string WindowsPath(const std::string& path) {
  // Only a path that starts with '/' counts as Unix, e.g. "/tmp/a" becomes "Z:\tmp\a"; an empty or
  // "C:\..." path comes back unchanged.
  if (path.empty() || path[0] != '/') return path;
  std::string result = "Z:" + path;
  for (char& c : result)
    if (c == '/') c = '\\';
  return result;
}

namespace {

std::string Environment(const char* name) {
  char buffer[4096];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  // A missing or empty variable gives zero, and a value that does not fit gives at least the
  // buffer size; both fail the test instead of returning a cut value.
  if (n == 0 || n >= sizeof buffer) Fail(__FILE__, __LINE__, std::string(name) + " is not set");
  return std::string(buffer, n);
}

// Wide calls: a test may leave files named in scripts that the driver's code page lacks.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  // The folder must end with a backslash, since the search pattern and each child path are made by
  // appending to it.
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\");
      } else {
        // A read-only file cannot be deleted, so its attributes are cleared first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // The folder goes last, after its content; RemoveDirectory removes only an empty folder, so
  // anything left inside keeps it in place without an error.
  SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::string BuiltProgram() { return WindowsPath(Environment("PICTRIM_EXE")); }
std::string BuiltCli() { return WindowsPath(Environment("PICTRIM_CLI_EXE")); }

std::string TestData(const std::string& name) {
  return WindowsPath(Environment("PICTRIM_TEST_DATA")) + "\\" + name;
}

Sandbox::Sandbox(const char* programName) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // The counter is shared by every Sandbox of the run; with the process id it makes names like
  // "pictrim-e2e-1234-1\". A name that already exists moves on to the next number, and any other
  // error fails the test.
  static int counter = 0;
  for (;;) {
    folder_ = std::string(temp) + "pictrim-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(++counter) + "\\";
    if (CreateDirectoryA(folder_.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) Fail(__FILE__, __LINE__, "cannot create " + folder_);
  }
  program_ = folder_ + programName;
  // FALSE lets the copy overwrite an existing file.
  if (!CopyFileA(BuiltProgram().c_str(), program_.c_str(), FALSE))
    Fail(__FILE__, __LINE__, "cannot copy the program to " + program_);
}

// The folder name is widened so that files named in other scripts can still be found and deleted.
Sandbox::~Sandbox() { RemoveTree(WideText(folder_)); }

std::string Sandbox::SettingsPath() const {
  // E.g. "...\pictrim.exe" gives "...\pictrim.dat".
  std::string::size_type dot = program_.rfind('.');
  return program_.substr(0, dot) + ".dat";
}

Process::Process(const std::string& program, const std::string& arguments)
    : Process(WideText(program), WideText(arguments)) {}

Process::Process(const std::wstring& program, const std::wstring& arguments) {
  // The quotes keep a program path with spaces as one argument; the arguments follow after one
  // space, and only when there are some.
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Under a heavily loaded machine Wine once refused a start that worked a moment later: one
  // more attempt, and the system's error code when that fails too.
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &info_))
      break;
    DWORD error = GetLastError();
    // If the first try fails, the error is printed and the start is tried again after 500 ms; if
    // the second fails, the test fails with the error code.
    if (attempt == 1)
      Fail(__FILE__, __LINE__,
           "cannot start " + Utf8Text(commandLine) + " (error " + std::to_string(error) + ")");
    std::printf("         starting %s failed with error %lu; trying again\n",
                Utf8Text(program).c_str(), (unsigned long)error);
    Sleep(500);
  }
}

std::wstring WideText(const std::string& text) {
  // The first call measures the result and the second converts; an empty input or a failed
  // conversion gives an empty string.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8Text(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
  return narrow;
}

Process::~Process() {
  // A process still running is ended with exit code 99 so a failed test leaves no program behind;
  // both handles from CreateProcessW are closed.
  if (Running()) TerminateProcess(info_.hProcess, 99);
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

// A zero timeout only polls: WAIT_TIMEOUT means the process has not ended.
bool Process::Running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

DWORD Process::WaitForExit(DWORD timeoutMs) {
  // Any result but signalled, a timeout or a failed wait, fails the test.
  if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0)
    Fail(__FILE__, __LINE__, "the program did not end in time");
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

namespace {

// Criteria of one search; hiddenToo lets invisible windows match, and found holds the first match
// or stays null.
struct WindowQuery {
  DWORD processId;
  const char* caption;
  const char* className;
  bool hiddenToo;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* query = reinterpret_cast<WindowQuery*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Returning TRUE goes on with the enumeration, and FALSE stops it at the first match.
  if (pid != query->processId || (!query->hiddenToo && !IsWindowVisible(window))) return TRUE;
  // A null caption or class name matches any window.
  if (query->caption && WindowText(window) != query->caption) return TRUE;
  if (query->className) {
    char cls[256];
    GetClassNameA(window, cls, sizeof cls);
    if (std::string(cls) != query->className) return TRUE;
  }
  query->found = window;
  return FALSE;
}

}  // namespace

HWND FindProcessWindow(DWORD processId, const char* caption, const char* className) {
  WindowQuery query{processId, caption, className, false, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

bool HasProcessWindow(DWORD processId, const char* caption, const char* className) {
  WindowQuery query{processId, caption, className, true, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&query));
  return query.found != nullptr;
}

HWND WaitForWindow(DWORD processId, const char* caption, const char* className, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    if (HWND window = FindProcessWindow(processId, caption, className)) return window;
    // The unsigned difference stays right when the tick count wraps; the window is looked for
    // again every 20 ms.
    if (GetTickCount() - start > timeoutMs)
      Fail(__FILE__, __LINE__, std::string("no window \"") + (caption ? caption : "") + "\" appeared");
    Sleep(20);
  }
}

std::string WindowText(HWND window) {
  char buffer[4096];
  int n = GetWindowTextA(window, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? n : 0);
}

std::string MessageBoxText(HWND box) {
  HWND text = GetDlgItem(box, 0xFFFF);
  if (!text) return std::string();
  char buffer[4096];
  LRESULT n = SendMessageA(text, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

void PressButton(HWND dialog, int id) {
  // Posting returns at once without waiting for the dialog to handle the click.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(__FILE__, __LINE__, "cannot read " + path);
  // The size is read when the file opens; the buffer is then cut to what ReadFile actually
  // delivered.
  std::vector<uint8_t> bytes(GetFileSize(file, nullptr));
  DWORD n = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(file);
  bytes.resize(n);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // CREATE_ALWAYS creates the file or empties an existing one; share mode 0 keeps others out while
  // it is written.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(__FILE__, __LINE__, "cannot write " + path);
  DWORD n = 0;
  if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(file);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // The bytes are copied one by one, so zero bytes inside the string are written too.
  WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace e2e
