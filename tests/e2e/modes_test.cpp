// The mode chosen at start from the settings file's presence and the keys held.
#include <memory>

#include "driver.h"

using namespace e2e;

namespace {

// The settings dialog opens, no size prompt is shown, and closing it ends the program with 0.
void ExpectSettingsDialog(const Sandbox& sandbox, const std::vector<WORD>& keys) {
  std::vector<std::unique_ptr<KeyHeld>> held;
  for (WORD key : keys) held.push_back(std::make_unique<KeyHeld>(key));
  Process program(sandbox.Program(), "\"" + sandbox.Path("photo.png") + "\"");
  HWND dialog = WaitForWindow(program.Id(), "Pictrim Settings");
  CHECK(!FindProcessWindow(program.Id(), "Image size"));
  PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  CHECK_EQ(program.WaitForExit(), 0u);
  CHECK(!FolderExists(sandbox.Path("pictrim_Images")));
}

}  // namespace

E2E_TEST(modes, without_settings_file_the_dialog_opens_whatever_keys_are_held) {
  const std::vector<std::vector<WORD>> keySets = {
      {}, {VK_SHIFT}, {VK_CONTROL}, {VK_CONTROL, VK_SHIFT}};
  for (const auto& keys : keySets) {
    Sandbox sandbox;
    ExpectSettingsDialog(sandbox, keys);
  }
}

E2E_TEST(modes, ctrl_opens_the_dialog_and_wins_over_shift) {
  const std::vector<std::vector<WORD>> keySets = {{VK_CONTROL}, {VK_CONTROL, VK_SHIFT}};
  for (const auto& keys : keySets) {
    Sandbox sandbox;
    WriteSettings(sandbox, {"Image size=300"});
    ExpectSettingsDialog(sandbox, keys);
  }
}

E2E_TEST(modes, no_key_runs_the_sizing_job) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=300"});
  Process program(sandbox.Program(), "\"" + sandbox.Path("photo.png") + "\"");
  PressButton(WaitForPrompt(program), IDCANCEL);
  CHECK_EQ(program.WaitForExit(), 0u);
}
