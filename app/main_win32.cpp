// Program entry: register the picture types, choose the mode once, run it, end.
#include <windows.h>

#include "front_end.h"
#include "mode.h"
#include "registry.h"
#include "settings.h"
#include "settings_dialog.h"

namespace {

// Wine does not give a new process the key state held before it started; the asynchronous state
// does report it. On Windows both agree.
bool KeyDown(int key) { return GetKeyState(key) < 0 || (GetAsyncKeyState(key) & 0x8000); }

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  pictrim::RegisterPictureTypes();
  switch (pictrim::ChooseMode(FileExists(pictrim::SettingsFilePath()), KeyDown(VK_CONTROL),
                              KeyDown(VK_SHIFT))) {
    case pictrim::Mode::SettingsDialog:
      pictrim::RunSettingsDialog();
      break;
    case pictrim::Mode::ContextMenu:
      pictrim::ToggleContextMenuVerb();
      break;
    case pictrim::Mode::SizingJob:
      pictrim::RunSizingJobMode();
      break;
  }
  return 0;
}
