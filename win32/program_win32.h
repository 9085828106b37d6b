// Facts about the running program, from the system.
#pragma once

#include <string>

namespace pictrim {

// The program file's full path, as the system reports it for the running program.
std::string ProgramFilePath();
// The program's folder, up to and including its last separator.
std::string ProgramFolder();
// The application title: the program's file name cut before its first ".", every character after
// the first lower-cased.
std::string ApplicationTitle();

}  // namespace pictrim
