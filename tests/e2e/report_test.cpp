// The last-chance error report: its box, its text and the exit code.
#include <cctype>

#include "driver.h"

using namespace e2e;

namespace {

// Starts the program on a picture with an image folder that cannot be created.
std::string ReportForUncreatableFolder(const Sandbox& sandbox) {
  WriteSettings(sandbox, {"Default folder=" + sandbox.Path("missing\\Pics\\")});
  Process program(sandbox.Program(), sandbox.Path("photo.png"));
  HWND box = WaitForWindow(program.Id(), "Application Error", "#32770");
  std::string text = MessageBoxText(box);
  CHECK(GetDlgItem(box, IDOK) != nullptr);
  CHECK(GetDlgItem(box, IDCANCEL) == nullptr);
  CHECK(Ask(GetDlgItem(box, 1088), STM_GETICON) != 0);  // the icon
  CHECK(program.Running());  // the process ends only once the box is closed
  PressButton(box, IDOK);
  CHECK_EQ(program.WaitForExit(), 1u);
  return text;
}

bool IsSiteCode(const std::string& code) {
  if (code.size() != 8) return false;
  for (char c : code)
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
  return true;
}

}  // namespace

E2E_TEST(report, names_class_module_and_a_stable_code) {
  Sandbox first;
  std::string text = ReportForUncreatableFolder(first);
  const std::string head = "Exception Exception in module pictrim.exe at ";
  CHECK_EQ(text.substr(0, head.size()), head);
  std::string code = text.substr(head.size(), 8);
  CHECK(IsSiteCode(code));
  CHECK_EQ(text.substr(head.size() + 8), std::string(".\r\nCannot create image folder.\r\n"));

  // Another run of the same build, under another file name: same code, that module's name.
  Sandbox second("Resize Tool.EXE");
  CHECK_EQ(ReportForUncreatableFolder(second),
           "Exception Exception in module Resize Tool.EXE at " + code +
               ".\r\nCannot create image folder.\r\n");
}

E2E_TEST(report, message_ending_with_a_full_stop_gets_no_second_one) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=320"});
  Process program(sandbox.Program(), sandbox.Path("missing.png"));
  AnswerPrompt(WaitForPrompt(program), "100");
  std::string text = ReadErrorReport(program);
  CHECK_EQ(program.WaitForExit(), 1u);
  const std::string head = "Exception EFOpenError in module pictrim.exe at ";
  CHECK_EQ(text.substr(0, head.size()), head);
  CHECK(IsSiteCode(text.substr(head.size(), 8)));
  std::string message = text.substr(head.size() + 11);  // after ".", CR, LF
  CHECK_EQ(message.substr(0, 18), std::string("Cannot open file \""));
  CHECK_EQ(message.substr(message.size() - 3), std::string(".\r\n"));
  CHECK(message.substr(message.size() - 4) != "..\r\n");
}
