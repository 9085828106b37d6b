// The last-chance error report, in process: errors that are not the program's own.
#include <new>
#include <stdexcept>

#include "driver.h"
#include "front_end.h"

using namespace e2e;

namespace {

DWORD WINAPI ReadAndClose(void* text) {
  HWND box = WaitForWindow(GetCurrentProcessId(), "Application Error", "#32770");
  *static_cast<std::string*>(text) = MessageBoxText(box);
  PressButton(box, IDOK);
  return 0;
}

// Runs body under the report and returns the exit code and the report's text, read and closed by
// a second thread (a Win32 one: Wine knows no other) as a user would.
std::pair<int, std::string> Report(void (*body)()) {
  std::string text;
  HANDLE reader = CreateThread(nullptr, 0, ReadAndClose, &text, 0, nullptr);
  int code = pictrim::RunWithErrorReport(body);
  WaitForSingleObject(reader, INFINITE);
  CloseHandle(reader);
  return {code, text};
}

bool Matches(const std::string& text, const std::string& className, const std::string& message) {
  const std::string head = "Exception " + className + " in module win32_tests.exe at ";
  return text.starts_with(head) && text.size() == head.size() + 8 + message.size() + 5 &&
         text.ends_with(".\r\n" + message + "\r\n");
}

}  // namespace

E2E_TEST(report, exhausted_memory_and_foreign_errors_end_with_exit_code_one) {
  auto [code, text] = Report([] { throw std::bad_alloc(); });
  CHECK_EQ(code, 1);
  CHECK(Matches(text, "EOutOfMemory", "Out of memory."));

  std::tie(code, text) = Report([] { throw std::runtime_error("odd state"); });
  CHECK_EQ(code, 1);
  CHECK(Matches(text, "Exception", "odd state."));

  CHECK_EQ(pictrim::RunWithErrorReport([] {}), 0);
}
