// A small end-to-end test framework for driving the real Windows program under Wine (or Windows):
// each test starts pictrim.exe in a sandbox folder of its own, answers its windows as a user would
// and inspects what it left behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

using TestFunction = void (*)();
void Register(const char* suite, const char* name, TestFunction function);

#define E2E_TEST(suite, name)                                                            \
  static void suite##_##name();                                                          \
  [[maybe_unused]] static const bool suite##_##name##_registered =                       \
      (e2e::Register(#suite, #name, suite##_##name), true);                              \
  static void suite##_##name()

[[noreturn]] void Fail(const char* file, int line, const std::string& message);
// Ends the test as skipped: what it needs is not there. A run in which any test was skipped (and
// none failed) ends with exit code 77, which ctest reports as a skip.
[[noreturn]] void Skip(const std::string& reason);

#define CHECK(condition)                                                                 \
  do {                                                                                   \
    if (!(condition)) e2e::Fail(__FILE__, __LINE__, "CHECK(" #condition ") failed");    \
  } while (0)

#define CHECK_EQ(actual, expected)                                                       \
  do {                                                                                   \
    const auto& a_ = (actual);                                                           \
    const auto& e_ = (expected);                                                         \
    if (!(a_ == e_)) {                                                                   \
      std::ostringstream s_;                                                             \
      s_ << "CHECK_EQ(" #actual ", " #expected ") failed: got [" << a_ << "], expected [" \
         << e_ << "]";                                                                   \
      e2e::Fail(__FILE__, __LINE__, s_.str());                                           \
    }                                                                                    \
  } while (0)

// A Unix path as Wine's Z: drive sees it; Windows paths pass unchanged.
std::string WindowsPath(const std::string& path);

// The driver's 8-bit texts (in the system's code page) in UTF-16, and UTF-16 as UTF-8 (to print).
std::wstring WideText(const std::string& text);
std::string Utf8Text(const std::wstring& text);

// The built program (from the environment variable PICTRIM_EXE).
std::string BuiltProgram();
// The built pictrim-cli.exe (from PICTRIM_CLI_EXE).
std::string BuiltCli();

// A fresh folder holding a copy of the program as pictrim.exe; removed with its content at the end.
class Sandbox {
 public:
  explicit Sandbox(const char* programName = "pictrim.exe");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Folder() const { return folder_; }         // ends with "\"
  const std::string& Program() const { return program_; }       // full path of the copy
  std::string SettingsPath() const;                              // program path with ".dat"
  std::string Path(const std::string& name) const { return folder_ + name; }

 private:
  std::string folder_;
  std::string program_;
};

// A started process of the program.
class Process {
 public:
  // Starts `program` with the command line `"program" arguments`.
  Process(const std::string& program, const std::string& arguments);
  // The same in UTF-16, for names that the driver's code page cannot write.
  Process(const std::wstring& program, const std::wstring& arguments);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  DWORD Id() const { return info_.dwProcessId; }
  HANDLE Handle() const { return info_.hProcess; }
  // The exit code; fails the test when the process does not end within timeoutMs.
  DWORD WaitForExit(DWORD timeoutMs = 20000);
  bool Running() const;

 private:
  PROCESS_INFORMATION info_{};
};

// The first visible top-level window of the process with this caption (and class, when given),
// waiting up to timeoutMs; fails the test when none appears.
HWND WaitForWindow(DWORD processId, const char* caption, const char* className = nullptr,
                   DWORD timeoutMs = 20000);
// Like WaitForWindow but answers nullptr instead of failing.
HWND FindProcessWindow(DWORD processId, const char* caption, const char* className = nullptr);
// Whether the process has such a top-level window now, shown or hidden (a dialog stays hidden
// until its modal loop first finds no message waiting).
bool HasProcessWindow(DWORD processId, const char* caption, const char* className = nullptr);

std::string WindowText(HWND window);
// The text of a message box (its static control 0xFFFF).
std::string MessageBoxText(HWND box);
// Presses a button of a dialog by posting BN_CLICKED (never SendMessage: the target may sit in a
// nested modal loop).
void PressButton(HWND dialog, int id);

// Files.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The test data folder of the source tree (environment variable PICTRIM_TEST_DATA).
std::string TestData(const std::string& name);

}  // namespace e2e
