// The settings window of a started program, with its controls found as a user sees them (by
// class and caption), for the settings-window suites.
#pragma once

#include <memory>
#include <string>

#include "e2e.h"
#include "e2e_window.h"

namespace e2e {

class SettingsWindow {
 public:
  // Starts the program on its settings window: without a settings file when `settings` is null,
  // else with that file's content and Ctrl held at start.
  explicit SettingsWindow(const char* settings = nullptr) {
    if (settings) WriteFileBytes(sandbox_.SettingsPath(), std::string(settings));
    std::unique_ptr<KeyHeld> ctrl;
    if (settings) ctrl = std::make_unique<KeyHeld>(VK_CONTROL);
    program_ = std::make_unique<Process>(sandbox_.Program(), "");
    Find();
  }

  Sandbox& Files() { return sandbox_; }
  Process& Program() { return *program_; }

  // Closes the window through its system menu (as the close button does) and answers the exit
  // code of the program.
  DWORD Close() {
    PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
    return program_->WaitForExit();
  }

  // The "Settings" section of the settings file as it is now.
  std::map<std::string, std::string> Saved() const {
    return ReadIniSection(sandbox_.SettingsPath(), "Settings");
  }

  std::string FrameSizeText() const { return ControlText(spinEdit); }

  // Asks the window to close, expects the refused write's message ("Unable to write to <settings
  // file>." with the stop icon, captioned with the application title), answers OK, and checks the
  // window stays open.
  void CloseRefused() {
    PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
    HWND box = WaitForWindow(program_->Id(), "pictrim", "#32770");
    CHECK_EQ(MessageBoxText(box), "Unable to write to " + sandbox_.SettingsPath() + ".");
    HWND icon = GetDlgItem(box, 1088);
    CHECK(icon && IsWindowVisible(icon));
    CHECK(GetDlgItem(box, IDOK) && !GetDlgItem(box, IDCANCEL));
    PressButton(box, IDOK);
    WaitForClose(box);
    AwaitPostedMessages();
    CHECK(program_->Running());
    CHECK(IsWindow(form) && IsWindowVisible(form));
  }

  // Returns once the window's thread has handled every message posted to it before the call, and
  // those that their handling posted in turn: a new selection in the frame size field, posted
  // behind them, shows when they are through. The field must not be empty. Returns as well once the
  // window is gone.
  void AwaitPostedMessages() {
    for (int round = 0; round < 2 && IsWindow(spinEdit); ++round) {
      const auto selection = static_cast<DWORD>(Ask(spinEdit, EM_GETSEL));
      const auto length = static_cast<DWORD>(Ask(spinEdit, WM_GETTEXTLENGTH));
      if (!IsWindow(spinEdit)) return;
      if (length == 0) Fail(__FILE__, __LINE__, "the frame size field is empty");
      // Everything selected, or else the caret at the end: either differs from what is now, and
      // neither reads as 0, the answer of a call that timed out.
      const DWORD all = MAKELONG(0, length), atEnd = MAKELONG(length, length);
      const DWORD marked = selection == all ? atEnd : all;
      PostMessageA(spinEdit, EM_SETSEL, LOWORD(marked), HIWORD(marked));
      auto handled = [&] { return !IsWindow(spinEdit) || static_cast<DWORD>(Ask(spinEdit, EM_GETSEL)) == marked; };
      if (!WaitUntil(handled, 20000))
        Fail(__FILE__, __LINE__, "the settings window handles no messages");
    }
  }

  HWND form = nullptr;
  HWND button1 = nullptr;
  HWND spinEdit = nullptr;
  HWND spinButtons = nullptr;
  HWND ckFrame = nullptr;
  HWND ckSquare = nullptr;
  HWND label1 = nullptr;
  HWND shape1 = nullptr;

 private:
  void Find() {
    form = WaitForWindow(program_->Id(), "Pictrim Settings", "TForm1");
    button1 = Control(form, "Button", "Destination folder");
    spinEdit = Control(form, "Edit");
    spinButtons = Control(spinEdit, "TSpinButton");
    ckFrame = Control(form, "Button", "Add frame");
    ckSquare = Control(form, "Button", "Square frame");
    label1 = Control(form, "Static", "Frame size");
    shape1 = Control(form, "TShape");
  }

  Sandbox sandbox_;
  std::unique_ptr<Process> program_;
};

}  // namespace e2e
