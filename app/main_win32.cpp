// Program entry of the Windows program.
#include <windows.h>

#include "settings.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string settingsPath = pictrim::SettingsFilePath();
  (void)settingsPath;
  return 0;
}
