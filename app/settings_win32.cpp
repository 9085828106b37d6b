// The settings file through the system's private-profile calls.
#include <windows.h>

#include "errors.h"
#include "paths.h"
#include "program_win32.h"
#include "settings.h"

namespace pictrim {

namespace {

constexpr char kSection[] = "Settings";

// One use of the settings file; releasing it asks the system to flush its cached copy.
class ProfileFile final : public IniFile {
 public:
  explicit ProfileFile(std::string path) : path_(std::move(path)) {}
  ~ProfileFile() override {
    // The flush call's answer means nothing (it is FALSE even when all went well).
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str());
  }

  std::string ReadString(const char* key, const std::string& defaultValue) override {
    char buffer[2048];
    DWORD n = GetPrivateProfileStringA(kSection, key, defaultValue.c_str(), buffer, sizeof buffer,
                                       path_.c_str());
    return std::string(buffer, n);
  }

  void WriteString(const char* key, const std::string& value) override {
    if (!WritePrivateProfileStringA(kSection, key, value.c_str(), path_.c_str()))
      throw EIniFileException(FormatText("Unable to write to %s", path_.c_str()));
  }

 private:
  std::string path_;
};

}  // namespace

std::string SettingsFilePath() { return ChangeFileExt(ProgramFilePath(), ".dat"); }

void LoadSettings(Settings& settings) {
  ProfileFile file(SettingsFilePath());
  ReadFrontEndSettings(file, settings, ProgramFolder());
}

void SaveImageSize(const Settings& settings) {
  ProfileFile file(SettingsFilePath());
  WriteImageSize(file, settings);
}

void LoadDialogSettings(Settings& settings) {
  ProfileFile file(SettingsFilePath());
  ReadDialogSettings(file, settings);
}

void SaveDialogSettings(const Settings& settings) {
  ProfileFile file(SettingsFilePath());
  WriteDialogSettings(file, settings);
}

}  // namespace pictrim
