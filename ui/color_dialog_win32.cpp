#include "color_dialog_win32.h"

#include <commdlg.h>


namespace pictrim {

namespace {

void CenterOnScreen(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT_PTR CALLBACK CenteringHook(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) CenterOnScreen(dialog);
  return 0;  // the dialog's own handling goes on
}

}  // namespace

bool ColorDialog::Execute(HWND owner) {
  CHOOSECOLORA choose{};
  choose.lStructSize = sizeof choose;
  choose.hwndOwner = owner;
  choose.rgbResult = static_cast<COLORREF>(ColorToRGB(Color));
  choose.lpCustColors = CustomColors;
  choose.Flags = CC_RGBINIT | CC_ENABLEHOOK;
  choose.lpfnHook = CenteringHook;
  if (!ChooseColorA(&choose)) return false;
  Color = static_cast<TColor>(choose.rgbResult & 0x00FFFFFF);
  return true;
}

}  // namespace pictrim
