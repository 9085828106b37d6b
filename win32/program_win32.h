// Facts about the running program, from the system.
#pragma once

#include <windows.h>

#include <string>

namespace pictrim {

// The program file's full path, as the system reports it for the running program.
std::string ProgramFilePath();
// The program's folder, up to and including its last separator.
std::string ProgramFolder();
// The application title: the program's file name cut before its first ".", every character after
// the first lower-cased.
std::string ApplicationTitle();
// The program's icon (the program file's first icon resource) at the size that the system draws
// in a caption (small) or in Alt+Tab and the taskbar (large); the system's application icon when
// the file has none.
HICON ProgramIcon(bool small = false);

}  // namespace pictrim
