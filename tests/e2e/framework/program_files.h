// What a program file shows Windows before it runs (its icon, its version resource), and what a
// console program prints: for the tests of the built programs and of the package.
#pragma once

#include <windows.h>

#include <string>

namespace e2e {

// The sides in pixels of the images of the program file's first icon (the one Explorer shows),
// in the order of its icon directory, as a text ("16 32"; empty without icon). Each image is
// decoded as Windows would, and the test fails when one cannot be or when its size is not the one
// the directory gives.
std::string IconSizes(const std::string& program);

// A value of the program file's version resource in US English ("FileVersion", "ProductVersion"
// ...), and its fixed file version as "major.minor.patch"; empty when it has none.
std::string VersionValue(const std::string& program, const char* name);
std::string FixedFileVersion(const std::string& program);

// Runs a console program with the arguments and returns what it wrote to standard output and
// standard error; its exit code goes to exitCode. Fails the test when it does not end in time.
std::string ConsoleOutput(const std::string& program, const std::string& arguments, DWORD& exitCode);

}  // namespace e2e
