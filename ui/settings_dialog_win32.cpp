// Placeholder until the settings dialog lands: an empty window with the dialog's caption that
// writes nothing.
#include <windows.h>

#include "settings_dialog.h"

namespace pictrim {

void RunSettingsDialog() {
  HWND window = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "Pictrim Settings",
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                                CW_USEDEFAULT, CW_USEDEFAULT, 240, 180, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (!window) return;
  MSG message;
  while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_SYSCOMMAND && message.wParam == SC_CLOSE) break;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace pictrim
