// The folder chooser: a classic dialog with a "Directory Name" field, the folder list and the
// drives, in which a path can also be typed.
#pragma once

#include <windows.h>

#include <string>

namespace pictrim {

struct SelectDirectory {
  std::string InitialDir;
  std::string Directory;

  // Shows the chooser captioned "Select Directory", opened on InitialDir when that is a folder on
  // a drive that exists, else on the current folder. A path that does not exist is confirmed with
  // the user first and then created, missing parent folders included (a failed creation is not
  // reported). OK: true, with the full path in Directory, without a trailing "\" except for a
  // drive root such as C:\. Cancel: false.
  bool Execute(HWND owner);
};

// Creates the folder and every missing folder above it; answers whether it exists afterwards.
bool ForceDirectories(const std::string& folder);

// The path with a "\" appended when it does not already end with one.
std::string IncludeTrailingBackslash(const std::string& path);

}  // namespace pictrim
