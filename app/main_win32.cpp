// Program entry: register the picture types, choose the mode once, run it, end. Every error that
// nothing else handles reaches the last-chance error report, and the exit code is then 1.
#include <windows.h>
#include <commctrl.h>

#include "cmdline.h"
#include "codec_messages.h"
#include "front_end.h"
#include "mode.h"
#include "registry.h"
#include "settings.h"

namespace {

// Wine does not give a new process the key state held before it started; the asynchronous state
// does report it. On Windows both agree.
bool KeyDown(int key) { return GetKeyState(key) < 0 || (GetAsyncKeyState(key) & 0x8000); }

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int Run() {
  // The program shows its messages in windows; nothing a codec prints reaches its standard error.
  pictrim::SilenceCodecMessages();
  pictrim::RegisterPictureTypes();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&controls);
  switch (pictrim::ChooseMode(FileExists(pictrim::SettingsFilePath()), KeyDown(VK_CONTROL),
                              KeyDown(VK_SHIFT))) {
    case pictrim::Mode::SettingsDialog:
      pictrim::RunSettingsDialog();
      break;
    case pictrim::Mode::ContextMenu:
      pictrim::ToggleContextMenuVerb();
      break;
    case pictrim::Mode::SizingJob:
      return pictrim::RunSizingJobMode(pictrim::SplitCommandLine(GetCommandLineA()));
  }
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return pictrim::RunWithErrorReport(Run); }
