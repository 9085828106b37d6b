// What Windows shows of both programs before they run: their icon, at every size that Explorer,
// the taskbar and Alt+Tab use, and their version, which is the project's in the version resource
// and in pictrim-cli --version.
#include <algorithm>

#include "driver.h"
#include "program_files.h"

using namespace e2e;

namespace {

// "0.1" as the fixed version of a version resource: four numbers.
std::string FourNumbers(std::string version) {
  for (size_t dots = std::count(version.begin(), version.end(), '.'); dots < 3; ++dots) version += ".0";
  return version;
}

}  // namespace

E2E_TEST(program_files, both_programs_carry_the_icon_and_the_project_version) {
  const std::string version = PICTRIM_PROJECT_VERSION;
  const std::string cli = BuiltCli();
  for (const std::string& program : {BuiltProgram(), cli}) {
    CHECK_EQ(IconSizes(program), "16 24 32 48 256");
    CHECK_EQ(VersionValue(program, "FileVersion"), version);
    CHECK_EQ(VersionValue(program, "ProductVersion"), version);
    CHECK_EQ(FixedFileVersion(program), FourNumbers(version));
  }
  DWORD exitCode = 1;
  CHECK_EQ(ConsoleOutput(cli, "--version", exitCode), "pictrim-cli " + version + "\r\n");
  CHECK_EQ(exitCode, 0u);
}
