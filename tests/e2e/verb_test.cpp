// The Explorer verb, toggled by starting the program with Shift held.
#include "driver.h"

#include <sddl.h>

using namespace e2e;

namespace {

const char kShell[] = "*\\shell";
const char kVerb[] = "*\\shell\\Scalora";
const char kCommand[] = "*\\shell\\Scalora\\command";

std::string PictureArgument(const Sandbox& sandbox) {
  return "\"" + sandbox.Path("photo.png") + "\"";
}

// One toggle with Shift held (and a picture argument, which this mode ignores): the message it
// shows, after which the process ends with 0. Shift stays down until the program has shown it.
std::string Toggle(const Sandbox& sandbox, const char* caption = "pictrim") {
  KeyHeld shift(VK_SHIFT);
  Process program(sandbox.Program(), PictureArgument(sandbox));
  std::string message = ReadAndCloseMessage(program, caption);
  CHECK_EQ(program.WaitForExit(), 0u);
  return message;
}

}  // namespace

E2E_TEST(verb, two_toggles_add_and_remove_it_without_touching_the_settings) {
  DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=77"});
  std::vector<uint8_t> settings = ReadFileBytes(sandbox.SettingsPath());
  for (int round = 0; round < 2; ++round) {
    CHECK_EQ(Toggle(sandbox), "Added to context menu");
    DWORD size = 0;
    CHECK_EQ(RegistryDefaultValue(HKEY_CLASSES_ROOT, kVerb, &size).value_or("(none)"), "Pictrim");
    CHECK_EQ(size, 8u);  // the terminating zero is counted
    // Selections of more than 15 files still get the verb.
    CHECK_EQ(RegistryStringValue(HKEY_CLASSES_ROOT, kVerb, "MultiSelectModel").value_or("(none)"),
             "Player");
    std::string command = "\"" + sandbox.Program() + "\" \"%1\"";
    CHECK_EQ(RegistryDefaultValue(HKEY_CLASSES_ROOT, kCommand, &size).value_or("(none)"), command);
    CHECK_EQ(size, command.size() + 1);

    CHECK_EQ(Toggle(sandbox), "Deleted from context menu");
    CHECK(!RegistryKeyExists(HKEY_CLASSES_ROOT, kVerb));
    CHECK(RegistryKeyExists(HKEY_CLASSES_ROOT, kShell));  // the parent stays
  }
  CHECK(ReadFileBytes(sandbox.SettingsPath()) == settings);
  CHECK(!FolderExists(sandbox.Path("pictrim_Images")));  // the settings were not even read
}

E2E_TEST(verb, program_path_with_spaces_stays_whole_in_its_quotes) {
  DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
  Sandbox sandbox("Resize Tool.exe");
  WriteSettings(sandbox, {});
  CHECK_EQ(Toggle(sandbox, "Resize tool"), "Added to context menu");
  CHECK_EQ(RegistryDefaultValue(HKEY_CLASSES_ROOT, kCommand).value_or("(none)"),
           "\"" + sandbox.Program() + "\" \"%1\"");
  DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
}

E2E_TEST(verb, removal_takes_every_sub_key_and_a_verb_left_without_command) {
  Sandbox sandbox;
  WriteSettings(sandbox, {});
  const std::vector<std::vector<std::string>> leftovers = {
      {"command", "command\\deeper", "extra", "extra\\a", "extra\\b"},
      {},  // an add that stopped before its command key
  };
  for (const auto& subKeys : leftovers) {
    DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
    SetRegistryDefaultValue(HKEY_CLASSES_ROOT, kVerb, "Pictrim");
    for (const std::string& sub : subKeys)
      SetRegistryDefaultValue(HKEY_CLASSES_ROOT, std::string(kVerb) + "\\" + sub, "x");
    CHECK_EQ(Toggle(sandbox), "Deleted from context menu");
    CHECK(!RegistryKeyExists(HKEY_CLASSES_ROOT, kVerb));
  }
}

// A volatile parent refuses the verb's non-volatile key, as a registry that the user may not
// write to refuses it.
E2E_TEST(verb, refused_write_is_reported_without_the_success_message) {
  DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
  HKEY shell;
  DWORD subKeys = 0;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kShell, 0, KEY_READ, &shell) == ERROR_SUCCESS) {
    RegQueryInfoKeyA(shell, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(shell);
    CHECK_EQ(subKeys, 0u);  // other verbs of this machine are never touched
    RegDeleteKeyA(HKEY_CLASSES_ROOT, kShell);
  }
  CHECK(RegCreateKeyExA(HKEY_CLASSES_ROOT, kShell, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &shell, nullptr) == ERROR_SUCCESS);
  RegCloseKey(shell);

  Sandbox sandbox;
  WriteSettings(sandbox, {});
  std::string report;
  DWORD exitCode;
  {
    KeyHeld shift(VK_SHIFT);
    Process program(sandbox.Program(), PictureArgument(sandbox));
    report = ReadErrorReport(program);  // the first and only window: no success message
    exitCode = program.WaitForExit();
  }
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kShell);

  const std::string head = "Exception ERegistryException in module pictrim.exe at ";
  CHECK_EQ(report.substr(0, head.size()), head);
  CHECK_EQ(report.substr(head.size() + 8), std::string(".\r\nFailed to set data for ''.\r\n"));
  CHECK_EQ(exitCode, 1u);
}

// A verb key that this user may read but not delete (its access list grants reading only): the
// toggle says that it failed, as a refused add does, and the key stays.
E2E_TEST(verb, removal_that_the_registry_refuses_is_reported_and_the_verb_stays) {
  DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
  SetRegistryDefaultValue(HKEY_CLASSES_ROOT, kCommand, "\"x.exe\" \"%1\"");
  SetRegistryDefaultValue(HKEY_CLASSES_ROOT, kVerb, "Pictrim");
  HKEY verb;
  CHECK(RegOpenKeyExA(HKEY_CLASSES_ROOT, kVerb, 0, KEY_ALL_ACCESS, &verb) == ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR readOnly = nullptr;
  CHECK(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                             &readOnly, nullptr));
  CHECK(RegSetKeySecurity(verb, DACL_SECURITY_INFORMATION, readOnly) == ERROR_SUCCESS);
  LocalFree(readOnly);
  RegCloseKey(verb);

  Sandbox sandbox;
  WriteSettings(sandbox, {});
  std::string report;
  DWORD exitCode;
  {
    KeyHeld shift(VK_SHIFT);
    Process program(sandbox.Program(), PictureArgument(sandbox));
    report = ReadErrorReport(program);  // the first and only window: no success message
    exitCode = program.WaitForExit();
  }
  bool stayed = RegistryKeyExists(HKEY_CLASSES_ROOT, kCommand);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kCommand);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kVerb);

  const std::string head = "Exception ERegistryException in module pictrim.exe at ";
  CHECK_EQ(report.substr(0, head.size()), head);
  CHECK_EQ(report.substr(head.size() + 8),
           std::string(".\r\nFailed to delete key '*\\shell\\Scalora'.\r\n"));
  CHECK_EQ(exitCode, 1u);
  CHECK(stayed);
}
