// The sizing-job mode: each way a run can end, and what it leaves in the image folder and the
// settings file.
#include "driver.h"

using namespace e2e;

namespace {

// Wraps a path in double quotes so that a path holding spaces reaches the program as one argument.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Reads a whole file into a byte string, so that settings or pictures can be compared byte for
// byte before and after a run.
std::string Bytes(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

E2E_TEST(sizing_job, without_argument_creates_the_folder_and_stores_the_size_read) {
  struct Case {
    std::vector<std::string> settings;
    const char* storedSize;
  } cases[] = {
      {{}, "250"},                     // missing key: the default is written
      {{"Image size=$12C"}, "300"},    // rewritten in decimal
      {{"Image size=-20"}, "-20"},     // kept as it is
  };
  // Each case uses a fresh sandbox. With no argument the run shows no window and exits with 0, yet
  // it still creates pictrim_Images and writes the size it read back into the settings file.
  for (const Case& c : cases) {
    Sandbox sandbox;
    WriteSettings(sandbox, c.settings);
    Process program(sandbox.Program(), "");
    CHECK(EndsWithoutWindow(program));
    CHECK_EQ(program.WaitForExit(), 0u);
    CHECK(FolderExists(sandbox.Path("pictrim_Images")));
    // value_or("(missing)") makes an absent key fail the check with a readable value instead of an
    // empty optional.
    CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), c.storedSize);
  }
}

E2E_TEST(sizing_job, non_picture_argument_shows_no_prompt_and_rewrites_the_size) {
  // None of these is a picture: a .txt file, a name without an extension, and a path whose ".png"
  // belongs to a folder name rather than to the file. Each still runs the job without a prompt and
  // stores "0x7B" back as 123.
  for (const char* argument : {"notes.txt", "photo", "my.png\\photo"}) {
    Sandbox sandbox;
    WriteSettings(sandbox, {"Image size=0x7B"});
    Process program(sandbox.Program(), Quoted(sandbox.Path(argument)));
    CHECK(EndsWithoutWindow(program));
    CHECK_EQ(program.WaitForExit(), 0u);
    CHECK(FolderExists(sandbox.Path("pictrim_Images")));
    CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "123");
  }
}

E2E_TEST(sizing_job, uncreatable_image_folder_ends_before_the_prompt) {
  Sandbox sandbox;
  WriteFileBytes(sandbox.Path("a file"), std::string("x"));
  const std::string folders[] = {
      sandbox.Path("missing\\Pics\\"),           // only one level is created
      sandbox.Path("a file"),                    // a file, not a folder
  };
  // The settings file is rewritten in each round and compared after the run, so the failing run
  // must leave it byte for byte as it was.
  for (const std::string& folder : folders) {
    WriteSettings(sandbox, {"Default folder=" + folder, "Image size=300"});
    std::string before = Bytes(sandbox.SettingsPath());
    Process program(sandbox.Program(), Quoted(sandbox.Path("photo.png")));
    std::string report = ReadErrorReport(program);  // the first window shown
    CHECK(report.starts_with("Exception Exception in module pictrim.exe at "));
    CHECK(report.ends_with(".\r\nCannot create image folder.\r\n"));
    // Exit code 1 goes with the error report, and the byte comparison below shows the size was
    // never written.
    CHECK_EQ(program.WaitForExit(), 1u);
    CHECK_EQ(Bytes(sandbox.SettingsPath()), before);
    // "missing" is the outer level of the first folder; its absence shows the failed run left no
    // partial folder tree behind.
    CHECK(!FolderExists(sandbox.Path("missing")));
  }
}

E2E_TEST(sizing_job, prompt_shows_the_stored_size_and_cancel_writes_nothing) {
  // Cancel, Esc and closing the box all cancel.
  auto cancelButton = [](HWND prompt) { PressButton(prompt, IDCANCEL); };
  auto escape = [](HWND prompt) {
    // Escape is posted to the prompt's edit field, the same place a key press lands while the user
    // is typing there.
    PostMessageA(FindWindowExA(prompt, nullptr, "Edit", nullptr), WM_KEYDOWN, VK_ESCAPE, 0);
  };
  auto close = [](HWND prompt) { PostMessageA(prompt, WM_SYSCOMMAND, SC_CLOSE, 0); };
  // The three lambdas capture nothing, so unary plus turns each into a plain function pointer and
  // the initializer list has a single element type.
  for (void (*cancel)(HWND) : {+cancelButton, +escape, +close}) {
    Sandbox sandbox;
    WriteSettings(sandbox, {"Image size=320"});
    std::string before = Bytes(sandbox.SettingsPath());
    Process program(sandbox.Program(), Quoted(sandbox.Path("photo.png")));
    HWND prompt = WaitForPrompt(program);
    CHECK_EQ(PromptText(prompt), "320");
    // The selection {0, 3} covers the three characters of "320", so the stored size is preselected
    // and typing replaces it.
    CHECK(PromptSelection(prompt) == (std::pair<DWORD, DWORD>{0, 3}));
    cancel(prompt);
    CHECK_EQ(program.WaitForExit(), 0u);
    CHECK_EQ(Bytes(sandbox.SettingsPath()), before);
  }
}

E2E_TEST(sizing_job, answer_that_is_no_number_is_shown_and_nothing_written) {
  // None of these is a whole number the job takes: one has a trailing space, one is empty, one has
  // a unit suffix, and 2147483648 is one more than the largest 32-bit signed integer. Each one is
  // quoted as typed in the message.
  for (const char* answer : {"300 ", "", "12px", "2147483648"}) {
    Sandbox sandbox;
    WriteSettings(sandbox, {"Image size=320", "Default folder=" + sandbox.Path("out\\")});
    std::string before = Bytes(sandbox.SettingsPath());
    WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(4, 4, 0x336699));
    Process program(sandbox.Program(), Quoted(sandbox.Path("photo.bmp")));
    AnswerPrompt(WaitForPrompt(program), answer);
    CHECK_EQ(ReadAndCloseMessage(program, "pictrim"),
             "'" + std::string(answer) + "' is not a valid integer value");
    CHECK_EQ(program.WaitForExit(), 0u);
    CHECK_EQ(Bytes(sandbox.SettingsPath()), before);
    CHECK(!FileExists(sandbox.Path("out\\photo.bmp")));
  }
}

E2E_TEST(sizing_job, missing_picture_is_reported_after_the_prompt_and_nothing_written) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=320"});
  std::string before = Bytes(sandbox.SettingsPath());
  // The picture is missing, yet the prompt still comes first; the failure after the answer writes
  // neither a copy nor the size.
  Process program(sandbox.Program(), Quoted(sandbox.Path("missing.png")));
  AnswerPrompt(WaitForPrompt(program), "100");
  std::string report = ReadErrorReport(program);
  CHECK(report.starts_with("Exception EFOpenError in module pictrim.exe at "));
  CHECK(report.find("Cannot open file \"" + sandbox.Path("missing.png") + "\".") !=
        std::string::npos);
  CHECK_EQ(program.WaitForExit(), 1u);
  CHECK_EQ(Bytes(sandbox.SettingsPath()), before);
}

E2E_TEST(sizing_job, image_folder_holding_the_picture_never_replaces_it) {
  Sandbox sandbox;
  // The image folder is the very folder holding photo.bmp, so the copy would take the picture's
  // own path. The run ends with 1, the picture keeps its bytes, and the stored size stays 320
  // rather than the answered 10.
  WriteSettings(sandbox, {"Image size=320", "Default folder=" + sandbox.Folder()});
  WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(40, 20, 0x3366CC));
  std::string picture = Bytes(sandbox.Path("photo.bmp"));
  Process program(sandbox.Program(), Quoted(sandbox.Path("photo.bmp")));
  AnswerPrompt(WaitForPrompt(program), "10");
  std::string report = ReadErrorReport(program);
  CHECK(report.starts_with("Exception Exception in module pictrim.exe at "));
  CHECK(report.find("would replace the picture itself") != std::string::npos);
  CHECK_EQ(program.WaitForExit(), 1u);
  CHECK(Bytes(sandbox.Path("photo.bmp")) == picture);
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "320");
}

E2E_TEST(sizing_job, image_folder_holding_the_picture_never_replaces_another_file_there) {
  // photo.jpeg is copied as photo.jpg, which in its own folder is another picture of the user's.
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=320", "Default folder=" + sandbox.Folder()});
  WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(40, 20, 0x3366CC));
  CopyFileA(sandbox.Path("photo.bmp").c_str(), sandbox.Path("photo.jpeg").c_str(), FALSE);
  // A 7 by 7 picture of another color, so its bytes cannot be mistaken for a copy of the 40 by 20
  // picture.
  WriteBmp(sandbox.Path("photo.jpg"), SolidPicture(7, 7, 0x00FF00));
  std::string other = Bytes(sandbox.Path("photo.jpg"));
  Process program(sandbox.Program(), Quoted(sandbox.Path("photo.jpeg")));
  AnswerPrompt(WaitForPrompt(program), "10");
  std::string report = ReadErrorReport(program);
  CHECK(report.starts_with("Exception Exception in module pictrim.exe at "));
  CHECK(report.find("would replace \"" + sandbox.Path("photo.jpg") + "\" in the picture's own folder") !=
        std::string::npos);
  CHECK_EQ(program.WaitForExit(), 1u);
  CHECK(Bytes(sandbox.Path("photo.jpg")) == other);
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "320");
}

E2E_TEST(sizing_job, killed_while_it_replaces_a_copy_leaves_the_old_copy_and_no_temporary_file) {
  // The program is ended the moment its temporary file appears in the image folder, as a kill
  // while it writes the copy would end it: the system removes the file with the program's handles.
  Sandbox sandbox;
  WriteSettings(sandbox, {"Add frame=0", "Image size=0", "Default folder=" + sandbox.Path("out\\")});
  CHECK(CreateDirectoryA(sandbox.Path("out").c_str(), nullptr));
  WriteFileBytes(sandbox.Path("out\\photo.bmp"), std::string("the old copy"));
  // A large picture keeps the copy's write going long enough for the loop below to catch its
  // temporary file.
  WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(4000, 3000, 0x3366CC));  // a copy of 36 MB
  Process program(sandbox.Program(), Quoted(sandbox.Path("photo.bmp")));
  AnswerPrompt(WaitForPrompt(program), "0");
  // The wildcard matches any temporary name of this pattern, since the test cannot know the exact
  // name the program picks.
  const std::string temporary = sandbox.Path("out\\~pictrim-*.tmp");
  bool seen = false;
  // Polls for up to 20 seconds and stops once the file is seen or the program ends by itself. The
  // unsigned subtraction of tick counts stays correct across GetTickCount's wrap.
  for (DWORD start = GetTickCount(); !seen && program.Running() && GetTickCount() - start < 20000;) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(temporary.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      // seen is set only when TerminateProcess succeeds, so a program that ended between the find
      // and the kill leaves seen false and fails the check.
      seen = TerminateProcess(program.Handle(), 9) != 0;
    }
  }
  program.WaitForExit();
  CHECK(seen);
  // The system removes the file as it closes the ended program's handles, which Wine's server may
  // finish a moment after the process reads as ended: wait for that, not for a time.
  auto temporaryLeft = [&] {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(temporary.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
  };
  CHECK(WaitUntil([&] { return !temporaryLeft(); }, 20000));
  // The old copy's bytes show that the ended write never replaced it.
  CHECK_EQ(Bytes(sandbox.Path("out\\photo.bmp")), "the old copy");
}

E2E_TEST(sizing_job, negative_size_with_a_square_frame_says_the_square_cannot_be_made) {
  Sandbox sandbox;
  WriteSettings(sandbox, {"Image size=320", "Add frame=1", "Add square frame=1",
                          "Default folder=" + sandbox.Path("out\\")});
  WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(40, 20, 0x3366CC));
  Process program(sandbox.Program(), Quoted(sandbox.Path("photo.bmp")));
  // An answer of -7 with a square frame asked for must fail with EOutOfResources naming that side,
  // with exit code 1, no copy, and the stored size unchanged.
  AnswerPrompt(WaitForPrompt(program), "-7");
  std::string report = ReadErrorReport(program);
  CHECK_EQ(program.WaitForExit(), 1u);
  CHECK(report.starts_with("Exception EOutOfResources in module pictrim.exe at "));
  CHECK(report.ends_with(".\r\nA square frame cannot be made with a side of -7 pixels.\r\n"));
  CHECK(!FileExists(sandbox.Path("out\\photo.bmp")));
  CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "320");
}

E2E_TEST(sizing_job, earlier_copy_open_in_another_program_is_said_to_be_so_and_kept) {
  // A viewer shows the earlier copy: others may read it, but not write it, and delete it only when
  // the viewer lets them; either way it cannot be replaced while it is open.
  for (DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    Sandbox sandbox;
    const std::string copy = sandbox.Path("out\\photo.bmp");
    CreateDirectoryA(sandbox.Path("out").c_str(), nullptr);
    WriteSettings(sandbox, {"Image size=320", "Add frame=0", "Default folder=" + sandbox.Path("out\\")});
    WriteBmp(sandbox.Path("photo.bmp"), SolidPicture(40, 20, 0x3366CC));
    WriteBmp(copy, SolidPicture(7, 7, 0x00FF00));
    const std::string earlier = Bytes(copy);
    // The handle stays open through the whole first run and is closed only after the inner block's
    // Process has waited for the exit.
    HANDLE viewer = CreateFileA(copy.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(viewer != INVALID_HANDLE_VALUE);
    std::string report;
    {
      Process program(sandbox.Program(), Quoted(sandbox.Path("photo.bmp")));
      AnswerPrompt(WaitForPrompt(program), "10");
      report = ReadErrorReport(program);
      CHECK_EQ(program.WaitForExit(), 1u);
    }
    CloseHandle(viewer);
    CHECK(report.starts_with("Exception EFCreateError in module pictrim.exe at "));
    // The message is compared from its first ".\r\n" on, which skips the text after "at " that
    // this check does not fix.
    CHECK_EQ(report.substr(report.find(".\r\n")),
             ".\r\nCannot create file \"" + copy +
                 "\". The file is open in another program, which keeps it from being replaced.\r\n");
    CHECK(Bytes(copy) == earlier);
    CHECK_EQ(SettingsValue(sandbox, "Image size").value_or("(missing)"), "320");

    // Once the viewer has let it go, the copy replaces it.
    Process again(sandbox.Program(), Quoted(sandbox.Path("photo.bmp")));
    AnswerPrompt(WaitForPrompt(again), "10");
    CHECK_EQ(again.WaitForExit(), 0u);
    CHECK_EQ(ReadBmp(copy).width, 10);
  }
}
