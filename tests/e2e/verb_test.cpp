// The Explorer verb, toggled by starting the program with Shift held.
#include "driver.h"

#include <sddl.h>

using namespace e2e;

namespace {

const char kShell[] = "*\\shell";
const char kVerb[] = "*\\shell\\Scalora";
const char kCommand[] = "*\\shell\\Scalora\\command";
// The same verb under this user's own classes, where it goes when the machine's are refused.
const char kUserVerb[] = "Software\\Classes\\*\\shell\\Scalora";
const char kUserCommand[] = "Software\\Classes\\*\\shell\\Scalora\\command";

// Gives root\path (created when missing) the access list in sddl.
void SetAccessList(HKEY root, const std::string& path, const char* sddl, REGSAM access) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) {
    SetRegistryDefaultValue(root, path, "x");
    CHECK(RegOpenKeyExA(root, path.c_str(), 0, access, &key) == ERROR_SUCCESS);
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  CHECK(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                             nullptr));
  CHECK(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS);
  LocalFree(descriptor);
  RegCloseKey(key);
}

// A key this user may neither read nor write: only its access list may still be changed.
void Deny(HKEY root, const std::string& path) {
  SetAccessList(root, path, "D:P(A;;RCWD;;;WD)", KEY_ALL_ACCESS);
}

// Undoes Deny (or a read-only list) and removes the key with its command.
void Undeny(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;KA;;;WD)", SDDL_REVISION_1,
                                                             &descriptor, nullptr)) {
      RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
      LocalFree(descriptor);
    }
    RegCloseKey(key);
  }
  DeleteRegistryTree(root, path);
  RegDeleteKeyA(root, (path + "\\command").c_str());
  RegDeleteKeyA(root, path.c_str());
}

// Removes the user's verb and the empty keys on its path that a test made.
void DeleteUserVerb() {
  DeleteRegistryTree(HKEY_CURRENT_USER, kUserVerb);
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Classes\\*\\shell");  // only when empty
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Classes\\*");
}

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

// A Shift start that fails: the last-chance report is the first and only window, with no success
// message. Gives the report's text and the exit code.
std::pair<std::string, DWORD> FailingToggle(const Sandbox& sandbox) {
  KeyHeld shift(VK_SHIFT);
  Process program(sandbox.Program(), PictureArgument(sandbox));
  std::string report = ReadErrorReport(program);
  return {report, program.WaitForExit()};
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

// A standard user may not write the machine's classes: the verb goes to the user's own, and the
// next toggle removes it from there. Only when those are refused too does the add fail.
E2E_TEST(verb, refused_machine_classes_take_the_verb_under_the_users_own) {
  DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
  DeleteUserVerb();
  Sandbox sandbox;
  WriteSettings(sandbox, {});
  Deny(HKEY_CLASSES_ROOT, kVerb);

  CHECK_EQ(Toggle(sandbox), "Added to context menu");
  DWORD size = 0;
  CHECK_EQ(RegistryDefaultValue(HKEY_CURRENT_USER, kUserVerb, &size).value_or("(none)"), "Pictrim");
  CHECK_EQ(size, 8u);
  CHECK_EQ(RegistryStringValue(HKEY_CURRENT_USER, kUserVerb, "MultiSelectModel").value_or("(none)"),
           "Player");
  CHECK_EQ(RegistryDefaultValue(HKEY_CURRENT_USER, kUserCommand).value_or("(none)"),
           "\"" + sandbox.Program() + "\" \"%1\"");
  CHECK_EQ(Toggle(sandbox), "Deleted from context menu");
  CHECK(!RegistryKeyExists(HKEY_CURRENT_USER, kUserVerb));

  Deny(HKEY_CURRENT_USER, kUserVerb);
  auto [report, exitCode] = FailingToggle(sandbox);
  Undeny(HKEY_CURRENT_USER, kUserVerb);
  Undeny(HKEY_CLASSES_ROOT, kVerb);
  DeleteUserVerb();

  const std::string head = "Exception ERegistryException in module pictrim.exe at ";
  CHECK_EQ(report.substr(0, head.size()), head);
  CHECK_EQ(report.substr(head.size() + 8), std::string(".\r\nFailed to set data for ''.\r\n"));
  CHECK_EQ(exitCode, 1u);
}

// A verb found in both places goes from both with one toggle.
E2E_TEST(verb, removal_takes_the_verb_from_both_classes) {
  Sandbox sandbox;
  WriteSettings(sandbox, {});
  SetRegistryDefaultValue(HKEY_CLASSES_ROOT, kCommand, "x");
  SetRegistryDefaultValue(HKEY_CURRENT_USER, kUserCommand, "x");
  CHECK_EQ(Toggle(sandbox), "Deleted from context menu");
  CHECK(!RegistryKeyExists(HKEY_CLASSES_ROOT, kVerb));
  CHECK(!RegistryKeyExists(HKEY_CURRENT_USER, kUserVerb));
  DeleteUserVerb();
}

// A verb key that this user may read but not delete (its access list grants reading only), in
// either place: the toggle says that it failed, as a refused add does, and the key stays.
E2E_TEST(verb, removal_that_the_registry_refuses_is_reported_and_the_verb_stays) {
  struct Place {
    HKEY root;
    const char* verb;
    const char* command;
  };
  for (const Place& place : {Place{HKEY_CLASSES_ROOT, kVerb, kCommand},
                             Place{HKEY_CURRENT_USER, kUserVerb, kUserCommand}}) {
    DeleteRegistryTree(HKEY_CLASSES_ROOT, kVerb);
    DeleteUserVerb();
    SetRegistryDefaultValue(place.root, place.command, "\"x.exe\" \"%1\"");
    SetRegistryDefaultValue(place.root, place.verb, "Pictrim");
    SetAccessList(place.root, place.verb, "D:P(A;;KR;;;WD)", KEY_ALL_ACCESS);

    Sandbox sandbox;
    WriteSettings(sandbox, {});
    auto [report, exitCode] = FailingToggle(sandbox);
    bool stayed = RegistryKeyExists(place.root, place.command);
    Undeny(place.root, place.verb);
    DeleteUserVerb();

    const std::string head = "Exception ERegistryException in module pictrim.exe at ";
    CHECK_EQ(report.substr(0, head.size()), head);
    CHECK_EQ(report.substr(head.size() + 8),
             std::string(".\r\nFailed to delete key '*\\shell\\Scalora'.\r\n"));
    CHECK_EQ(exitCode, 1u);
    CHECK(stayed);
  }
}
