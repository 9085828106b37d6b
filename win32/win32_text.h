// Small Win32 helpers shared by the program's units.
#pragma once

#include <windows.h>

#include <string>

namespace pictrim {

// The system's text for an error code, without the trailing line break.
std::string SystemErrorText(DWORD error);

}  // namespace pictrim
