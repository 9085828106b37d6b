// The program starts and ends by itself, and runs with version 6 of the common controls.
#include "driver.h"

#include <tlhelp32.h>

#include <cctype>

using namespace e2e;

E2E_TEST(startup, ends_with_exit_code_zero) {
  e2e::Sandbox sandbox;
  e2e::WriteFileBytes(sandbox.SettingsPath(), std::string("[Settings]\r\n"));
  e2e::Process program(sandbox.Program(), "");
  CHECK_EQ(program.WaitForExit(), 0u);
}

// The manifest selects the side-by-side common controls 6 rather than the system's version 5.
E2E_TEST(startup, loads_the_common_controls_of_version_6) {
  Sandbox sandbox;
  WriteSettings(sandbox, {});
  Process program(sandbox.Program(), sandbox.Path("photo.png"));
  HWND prompt = WaitForPrompt(program);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, program.Id());
  CHECK(snapshot != INVALID_HANDLE_VALUE);
  std::string comctl;
  MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  for (BOOL more = Module32First(snapshot, &module); more; more = Module32Next(snapshot, &module))
    if (lstrcmpiA(module.szModule, "comctl32.dll") == 0) comctl = module.szExePath;
  CloseHandle(snapshot);
  for (char& c : comctl) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  CHECK(comctl.find("winsxs") != std::string::npos);
  CHECK(comctl.find("common-controls_6595b64144ccf1df_6.") != std::string::npos);
  PressButton(prompt, IDCANCEL);
  CHECK_EQ(program.WaitForExit(), 0u);
}
