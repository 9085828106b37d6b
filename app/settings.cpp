#include "settings.h"

#include "parse_integer.h"

namespace pictrim {

namespace {

int32_t ReadInteger(IniFile& file, const char* key, int32_t defaultValue) {
  return ParseInteger(file.ReadString(key, "")).value_or(defaultValue);
}

bool ReadBool(IniFile& file, const char* key, bool defaultValue) {
  return ReadInteger(file, key, defaultValue ? 1 : 0) != 0;
}

void WriteInteger(IniFile& file, const char* key, int32_t value) {
  file.WriteString(key, std::to_string(value));
}

void WriteBool(IniFile& file, const char* key, bool value) { file.WriteString(key, value ? "1" : "0"); }

}  // namespace

void ReadFrontEndSettings(IniFile& file, Settings& settings, const std::string& programFolder) {
  const Settings defaults;
  settings.ImageSize = ReadInteger(file, "Image size", defaults.ImageSize);
  settings.FrameSize = ReadInteger(file, "Frame size", defaults.FrameSize);
  // An empty folder (what the dialog stores before a folder was ever chosen) means the same as a
  // missing key: the program's own image folder.
  settings.ImageFolder = file.ReadString("Default folder", "");
  if (settings.ImageFolder.empty()) settings.ImageFolder = programFolder + "pictrim_Images\\";
  settings.AddFrame = ReadBool(file, "Add frame", defaults.AddFrame);
  settings.SquareFrame = ReadBool(file, "Add square frame", defaults.SquareFrame);
  settings.BackColor = ReadInteger(file, "Back color", defaults.BackColor);
  settings.BorderColor = ReadInteger(file, "Border color", defaults.BorderColor);
}

void ReadDialogSettings(IniFile& file, Settings& settings) {
  const Settings defaults;
  settings.FrameSize = ReadInteger(file, "Frame size", defaults.FrameSize);
  settings.ImageFolder = file.ReadString("Default folder", "");
  settings.AddFrame = ReadBool(file, "Add frame", defaults.AddFrame);
  settings.SquareFrame = ReadBool(file, "Add square frame", defaults.SquareFrame);
  settings.BackColor = ReadInteger(file, "Back color", defaults.BackColor);
  settings.BorderColor = ReadInteger(file, "Border color", defaults.BorderColor);
}

void WriteImageSize(IniFile& file, const Settings& settings) {
  WriteInteger(file, "Image size", settings.ImageSize);
}

void WriteDialogSettings(IniFile& file, const Settings& settings) {
  WriteInteger(file, "Frame size", settings.FrameSize);
  file.WriteString("Default folder", settings.ImageFolder);
  WriteBool(file, "Add frame", settings.AddFrame);
  WriteBool(file, "Add square frame", settings.SquareFrame);
  WriteInteger(file, "Back color", settings.BackColor);
  WriteInteger(file, "Border color", settings.BorderColor);
}

}  // namespace pictrim
