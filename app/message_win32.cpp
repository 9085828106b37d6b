// The plain message box of the front end.
#include <windows.h>

#include "front_end.h"
#include "program_win32.h"

namespace pictrim {

void ShowPlainMessage(const std::string& text) {
  // Without an owner the box is centred on the screen.
  MessageBoxA(nullptr, text.c_str(), ApplicationTitle().c_str(),
              MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
}

}  // namespace pictrim
