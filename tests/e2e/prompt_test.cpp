// The size prompt as a user meets it: its texts and buttons, where it stands, the keys it takes
// and the length of answer it accepts.
#include <memory>

#include "driver.h"

using namespace e2e;

namespace {

// Each test gets its own sandbox whose settings hold "Image size=320", starts the program on
// photo.png there and waits for the size prompt. The sandbox is declared before the program, so
// members are destroyed in reverse order and the process is torn down before its sandbox.
struct PromptRun {
  Sandbox sandbox;
  std::unique_ptr<Process> program;
  HWND prompt = nullptr;

  PromptRun() {
    WriteSettings(sandbox, {"Image size=320"});
    program = std::make_unique<Process>(sandbox.Program(), sandbox.Path("photo.png"));
    prompt = WaitForPrompt(*program);
  }
};

// Looks only among the direct children of the parent, for an exact class name and text, and fails
// the test by naming the control it missed rather than handing back a null handle.
HWND Child(HWND parent, const char* className, const char* text) {
  HWND child = FindWindowExA(parent, nullptr, className, text);
  if (!child) Fail(__FILE__, __LINE__, std::string("no ") + className + " \"" + text + "\"");
  return child;
}

}  // namespace

E2E_TEST(prompt, shows_its_texts_buttons_and_stands_centred) {
  PromptRun run;
  Child(run.prompt, "Static", "Enter maximum dimension");
  HWND ok = Child(run.prompt, "Button", "OK");
  HWND cancel = Child(run.prompt, "Button", "Cancel");
  CHECK_EQ(GetDlgCtrlID(ok), IDOK);
  CHECK_EQ(GetDlgCtrlID(cancel), IDCANCEL);
  // The low four bits of a button's style hold its type; BS_DEFPUSHBUTTON makes OK the button that
  // Enter presses.
  CHECK_EQ(GetWindowLongA(ok, GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);

  CHECK(IsCentredOnScreen(run.prompt));

  PressButton(run.prompt, IDCANCEL);
  CHECK_EQ(run.program->WaitForExit(), 0u);
}

// The rejection is a plain message: centred, without icon, one OK button.
E2E_TEST(prompt, typing_replaces_the_selected_size_and_enter_confirms) {
  PromptRun run;
  // The prompt opens with "320" selected, so the typed text replaces it: the box then reads "abc"
  // and not "320abc".
  TypeIntoPrompt(run.prompt, "abc");
  CHECK_EQ(PromptText(run.prompt), "abc");
  // Enter is posted to the edit control itself, so confirming goes through the keyboard rather
  // than the OK button.
  PostMessageA(FindWindowExA(run.prompt, nullptr, "Edit", nullptr), WM_KEYDOWN, VK_RETURN, 0);
  HWND box = WaitForWindow(run.program->Id(), "pictrim", "#32770");
  CHECK_EQ(MessageBoxText(box), "'abc' is not a valid integer value");
  CHECK(IsCentredOnScreen(box));
  CHECK(Ask(GetDlgItem(box, 1088), STM_GETICON) == 0);  // no icon
  CHECK(GetDlgItem(box, IDCANCEL) == nullptr);
  PressButton(box, IDOK);
  CHECK_EQ(run.program->WaitForExit(), 0u);
}

E2E_TEST(prompt, accepts_at_most_255_characters) {
  PromptRun run;
  // 300 characters go in, but only 255 stay in the box.
  TypeIntoPrompt(run.prompt, std::string(300, '7'));
  std::string typed = PromptText(run.prompt);
  CHECK_EQ(typed, std::string(255, '7'));
  PressButton(run.prompt, IDOK);
  // The rejection quotes exactly the 255 kept characters, so the limit is applied while typing and
  // the answer is not cut any further before it is checked.
  CHECK_EQ(ReadAndCloseMessage(*run.program, "pictrim"), "'" + typed + "' is not a valid integer value");
  CHECK_EQ(run.program->WaitForExit(), 0u);
}
