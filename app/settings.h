// The user settings and their INI file beside the program: section "Settings", seven keys.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap.h"

namespace pictrim {

struct Settings {
  int32_t ImageSize = 250;         // "Image size"
  int32_t FrameSize = 5;           // "Frame size"
  std::string ImageFolder;         // "Default folder"
  bool AddFrame = true;            // "Add frame"
  bool SquareFrame = false;        // "Add square frame"
  TColor BackColor = 16777215;     // "Back color"
  TColor BorderColor = 8421504;    // "Border color"
};

// One opened settings file: string reads and writes of keys in section "Settings". A read of a
// missing key (or file) gives defaultValue; a refused write raises EIniFileException
// "Unable to write to <path>".
class IniFile {
 public:
  virtual ~IniFile() = default;
  virtual std::string ReadString(const char* key, const std::string& defaultValue) = 0;
  virtual void WriteString(const char* key, const std::string& value) = 0;
};

// The reading and writing rules, over any IniFile. Integers and Booleans are read through
// ParseInteger, falling back to the key's default. The front end's folder is the program's
// "pictrim_Images\" when the key is missing or empty; the dialog's stays as stored (empty
// until a folder is chosen).
void ReadFrontEndSettings(IniFile& file, Settings& settings, const std::string& programFolder);
void ReadDialogSettings(IniFile& file, Settings& settings);
void WriteImageSize(IniFile& file, const Settings& settings);
void WriteDialogSettings(IniFile& file, const Settings& settings);

// The program's own settings file (Windows program only): its path is the program file's path
// with the extension replaced by ".dat". Each operation opens the file, reads or writes, and
// flushes it at once.
std::string SettingsFilePath();
void LoadSettings(Settings& settings);
void SaveImageSize(const Settings& settings);
void LoadDialogSettings(Settings& settings);
void SaveDialogSettings(const Settings& settings);

}  // namespace pictrim
