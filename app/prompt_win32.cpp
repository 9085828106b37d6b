// The size prompt: a small modal input box built from an in-memory dialog template.
#include <windows.h>

#include <vector>

#include "errors.h"
#include "front_end.h"
#include "win32_text.h"

namespace pictrim {

namespace {

constexpr int kAnswerId = 100;
constexpr int kPromptId = 101;
constexpr int kMaxAnswerLength = 255;

// Writes a dialog template word by word (its strings are UTF-16; ours are ASCII).
class DialogTemplate {
 public:
  DialogTemplate(const char* caption, DWORD style, short cx, short cy, WORD items) {
    Dword(style | DS_SETFONT);
    Dword(0);  // extended style
    words_.push_back(items);
    Rect(0, 0, cx, cy);
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    Text(caption);
    words_.push_back(8);  // point size of the font
    Text("MS Shell Dlg");
  }

  // classAtom: 0x80 button, 0x81 edit, 0x82 static.
  void Item(WORD classAtom, const char* text, DWORD style, short x, short y, short cx, short cy,
            WORD id) {
    if (words_.size() % 2) words_.push_back(0);  // items start on a DWORD boundary
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Rect(x, y, cx, cy);
    words_.push_back(id);
    words_.push_back(0xFFFF);
    words_.push_back(classAtom);
    Text(text);
    words_.push_back(0);  // no creation data
  }

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Dword(DWORD value) {
    words_.push_back(LOWORD(value));
    words_.push_back(HIWORD(value));
  }
  void Rect(short x, short y, short cx, short cy) {
    for (short v : {x, y, cx, cy}) words_.push_back(static_cast<WORD>(v));
  }
  void Text(const char* text) {
    while (*text) words_.push_back(static_cast<unsigned char>(*text++));
    words_.push_back(0);
  }

  std::vector<WORD> words_;  // WORD-aligned by vector's allocation
};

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
  DialogTemplate prompt("Image size", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                        180, 63, 4);
  prompt.Item(0x82, "Enter maximum dimension", SS_LEFT | SS_NOPREFIX, 7, 7, 166, 9, kPromptId);
  prompt.Item(0x81, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 19, 166, 13, kAnswerId);
  prompt.Item(0x80, "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 69, 41, 50, 15, IDOK);
  prompt.Item(0x80, "Cancel", WS_TABSTOP | BS_PUSHBUTTON, 123, 41, 50, 15, IDCANCEL);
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
