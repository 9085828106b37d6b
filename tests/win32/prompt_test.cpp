// The size prompt, in process: it shows the program's icon (the test program carries the programs'
// icon), which the system takes for the taskbar and Alt+Tab. Another process cannot ask a window
// of Wine for its icon.
#include "driver.h"
#include "front_end.h"

using namespace e2e;

namespace {

// The side of an icon in pixels.
int IconSide(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

struct Icons {
  int big = 0, small = 0;
};

DWORD WINAPI ReadIconsAndCancel(void* icons) {
  HWND prompt = WaitForWindow(GetCurrentProcessId(), "Image size", "#32770");
  auto* read = static_cast<Icons*>(icons);
  read->big = IconSide(reinterpret_cast<HICON>(SendMessageA(prompt, WM_GETICON, ICON_BIG, 0)));
  read->small = IconSide(reinterpret_cast<HICON>(SendMessageA(prompt, WM_GETICON, ICON_SMALL, 0)));
  PressButton(prompt, IDCANCEL);
  return 0;
}

}  // namespace

E2E_TEST(prompt, shows_the_programs_icon_large_and_small) {
  Icons icons;
  HANDLE reader = CreateThread(nullptr, 0, ReadIconsAndCancel, &icons, 0, nullptr);
  std::string answer = "250";
  CHECK(!pictrim::AskImageSize(answer));
  WaitForSingleObject(reader, INFINITE);
  CloseHandle(reader);
  // The system's application icon has only the large size: the small one shows the program's.
  CHECK_EQ(icons.big, GetSystemMetrics(SM_CXICON));
  CHECK_EQ(icons.small, GetSystemMetrics(SM_CXSMICON));
}
