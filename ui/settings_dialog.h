// The settings dialog: the program's one window.
#pragma once

namespace pictrim {

// Shows the settings dialog as the application's main window and runs the message loop until it
// is closed.
void RunSettingsDialog();

}  // namespace pictrim
