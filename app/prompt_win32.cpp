// The size prompt: a small modal input box built from an in-memory dialog template.
#include <windows.h>

#include "dialog_template_win32.h"
#include "errors.h"
#include "front_end.h"
#include "program_win32.h"
#include "win32_text.h"

namespace pictrim {

namespace {

constexpr int kAnswerId = 100;
constexpr int kPromptId = 101;
constexpr int kMaxAnswerLength = 255;

void CentreOnScreen(HWND dialog) {
  RECT box, work;
  GetWindowRect(dialog, &box);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  int width = box.right - box.left, height = box.bottom - box.top;
  SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      // The program's icon, where the system shows one for the box (taskbar, Alt+Tab).
      SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ProgramIcon()));
      SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(ProgramIcon(true)));
      HWND edit = GetDlgItem(dialog, kAnswerId);
      SendMessageA(edit, EM_LIMITTEXT, kMaxAnswerLength, 0);
      SetWindowTextA(edit, reinterpret_cast<std::string*>(lParam)->c_str());
      CentreOnScreen(dialog);
      SetForegroundWindow(dialog);
      SetFocus(edit);
      SendMessageA(edit, EM_SETSEL, 0, -1);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        auto* answer = reinterpret_cast<std::string*>(GetWindowLongPtrA(dialog, DWLP_USER));
        char text[kMaxAnswerLength + 1];
        int n = GetDlgItemTextA(dialog, kAnswerId, text, sizeof text);
        answer->assign(text, n > 0 ? static_cast<size_t>(n) : 0);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {  // Cancel, Esc and closing the box
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

bool AskImageSize(std::string& answer) {
  DialogTemplate prompt(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, "Image size", 180, 63,
                        8, "MS Shell Dlg");
  prompt.Add(ControlClass::Static, kPromptId, "Enter maximum dimension", SS_LEFT | SS_NOPREFIX, 7,
             7, 166, 9);
  prompt.Add(ControlClass::Edit, kAnswerId, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 19,
             166, 13);
  prompt.Add(ControlClass::Button, IDOK, "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 69, 41, 50, 15);
  prompt.Add(ControlClass::Button, IDCANCEL, "Cancel", WS_TABSTOP | BS_PUSHBUTTON, 123, 41, 50,
             15);
  SetLastError(0);
  INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), prompt.Get(), nullptr,
                                           PromptProc, reinterpret_cast<LPARAM>(&answer));
  if (result == IDOK) return true;
  if (result == IDCANCEL) return false;
  DWORD error = GetLastError();
  throw Exception(error ? "Cannot show the size prompt. " + SystemErrorText(error)
                        : std::string("Cannot show the size prompt"));
}

}  // namespace pictrim
