// The program starts and ends by itself.
#include "e2e.h"

E2E_TEST(startup, ends_with_exit_code_zero) {
  e2e::Sandbox sandbox;
  e2e::WriteFileBytes(sandbox.SettingsPath(), std::string("[Settings]\r\n"));
  e2e::Process program(sandbox.Program(), "");
  CHECK_EQ(program.WaitForExit(), 0u);
}
