// Path rules shared by the whole program. A path's file name is the part after its last separator
// ("\", ":", and "/", which Windows accepts as well); its folder is the part up to and including that
// separator; its extension runs from the last "." after the last separator, dot included, and is
// empty when there is none.
#pragma once

#include <string>

namespace pictrim {

std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileExt(const std::string& path);
// Cuts the path at its extension's dot (or keeps it whole when it has none) and appends extension.
std::string ChangeFileExt(const std::string& path, const std::string& extension);
// Lower-cases the letters A to Z only.
std::string LowerCaseAscii(std::string text);
// Lower-cases the letters of the system's 8-bit code page (taken to be Windows-1252): A to Z and
// the accented capitals.
std::string LowerCaseAnsi(std::string text);

}  // namespace pictrim
