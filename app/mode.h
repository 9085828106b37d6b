// The choice of what one run of the program does.
#pragma once

namespace pictrim {

enum class Mode { SettingsDialog, ContextMenu, SizingJob };

// No settings file opens the dialog whatever keys are held; then Ctrl opens the dialog, Shift
// toggles the Explorer verb, and otherwise the sizing job runs.
constexpr Mode ChooseMode(bool settingsFileExists, bool ctrlDown, bool shiftDown) {
  if (!settingsFileExists || ctrlDown) return Mode::SettingsDialog;
  if (shiftDown) return Mode::ContextMenu;
  return Mode::SizingJob;
}

}  // namespace pictrim
