// The settings file as the sizing job reads and writes it.
#include "driver.h"

using namespace e2e;

E2E_TEST(settings_file, hand_edited_sizes_prefill_the_prompt) {
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"Image size= 300", "300"},   {"Image size=0x12C", "300"}, {"Image size=-20", "-20"},
      {"Image size=big", "250"},    {"Image size=", "250"},      {"Other=1", "250"},
  };
  // Each case gets its own sandbox so no earlier run's write leaks in: " 300" and "0x12C" both
  // prefill 300, "-20" is kept as typed, and "big", an empty value or a missing key fall back to
  // 250.
  for (const Case& c : cases) {
    Sandbox sandbox;
    WriteSettings(sandbox, {c.line});
    Process program(sandbox.Program(), sandbox.Path("photo.png"));
    HWND prompt = WaitForPrompt(program);
    CHECK_EQ(PromptText(prompt), c.shown);
    PressButton(prompt, IDCANCEL);
    CHECK_EQ(program.WaitForExit(), 0u);
  }
}

E2E_TEST(settings_file, unknown_keys_and_sections_survive_the_size_write) {
  Sandbox sandbox;
  WriteFileBytes(sandbox.SettingsPath(),
                 std::string("[Before]\r\nA=1\r\n[Settings]\r\nMine=keep me\r\nFrame size=9\r\n"
                             "[After]\r\nB=2\r\n"));
  // An empty argument runs the sizing job, which writes the size and ends without a prompt.
  Process program(sandbox.Program(), "");
  CHECK_EQ(program.WaitForExit(), 0u);
  auto settings = ReadIniSection(sandbox.SettingsPath(), "Settings");
  // Three keys: the two written by hand and the size the run added, so nothing was dropped or
  // doubled.
  CHECK_EQ(settings.size(), 3u);
  CHECK_EQ(settings["Mine"], "keep me");
  CHECK_EQ(settings["Frame size"], "9");
  CHECK_EQ(settings["Image size"], "250");
  CHECK_EQ(ReadIniSection(sandbox.SettingsPath(), "Before")["A"], "1");
  CHECK_EQ(ReadIniSection(sandbox.SettingsPath(), "After")["B"], "2");
}
