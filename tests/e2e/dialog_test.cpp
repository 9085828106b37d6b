// The settings window, driven as a user would: what it shows, how its controls behave, what it
// writes to the settings file when closed.
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "e2e_window.h"
#include "settings_window.h"

namespace {

using e2e::SettingsWindow;
using Values = std::map<std::string, std::string>;

// What the window writes on a first start with no settings file. 16777215 is 0xFFFFFF (white) and
// 8421504 is 0x808080 (grey) as decimals.
const Values kFirstStartValues = {
    {"Frame size", "5"},        {"Default folder", ""},    {"Add frame", "1"},
    {"Add square frame", "0"},  {"Back color", "16777215"}, {"Border color", "8421504"},
};

// Prints "left,top widthxheight": {16, 19, 137, 44} becomes "16,19 121x25". Rectangles are
// compared as these strings, so a failed check shows readable values.
std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// Joins the pairs in the map's key order, so two maps compare as one string and a failure lists
// every key; an empty map gives "".
std::string Describe(const Values& values) {
  std::string text;
  for (const auto& [key, value] : values) text += key + "=" + value + "; ";
  return text;
}

// Reads the screen's vertical logical pixels per inch, which fixes how large the window lays
// itself out.
int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace

// Starts with no settings file, so every value shown is the window's own default.
E2E_TEST(dialog, first_start_shows_the_defaults_and_writes_six_keys_on_close) {
  SettingsWindow window;
  CHECK_EQ(window.FrameSizeText(), "5");
  CHECK(e2e::IsChecked(window.ckFrame));
  CHECK(IsWindowEnabled(window.ckFrame));
  CHECK(!e2e::IsChecked(window.ckSquare));
  CHECK(IsWindowEnabled(window.ckSquare));
  CHECK(e2e::WaitUntil([&] { return e2e::FocusOf(window.form) == window.button1; }));
  // The swatch: white inside a 4-pixel grey outline.
  CHECK(e2e::WaitUntil([&] { return e2e::ScreenPixel(window.shape1, 24, 55) == RGB(255, 255, 255); }));
  // The outline is 4 pixels: (3, 3) is its last grey pixel and (4, 4) the first white one. In the
  // 49 x 111 shape, (45, 107) is the first pixel of the bottom-right outline (49 - 4, 111 - 4).
  CHECK_EQ(e2e::ScreenPixel(window.shape1, 3, 3), RGB(128, 128, 128));
  CHECK_EQ(e2e::ScreenPixel(window.shape1, 4, 4), RGB(255, 255, 255));
  CHECK_EQ(e2e::ScreenPixel(window.shape1, 45, 107), RGB(128, 128, 128));

  CHECK_EQ(window.Close(), 0u);
  // Describe on both sides checks that exactly the six keys were written, with no extra or missing
  // key.
  CHECK_EQ(Describe(window.Saved()), Describe(kFirstStartValues));
}

E2E_TEST(dialog, window_and_controls_sit_where_laid_out) {
  // The expected rectangles below are unscaled pixels, which hold only at 96 pixels per inch.
  CHECK_EQ(ScreenPixelsPerInch(), 96);
  SettingsWindow window;
  HWND form = window.form;

  RECT client;
  GetClientRect(form, &client);
  CHECK_EQ(Describe(client), "0,0 222x148");
  RECT frame;
  GetWindowRect(form, &frame);
  // The window centre may differ from the screen centre by 1 pixel, so integer halving of odd
  // sizes cannot fail the check.
  CHECK(std::abs((frame.left + frame.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2) <= 1);
  CHECK(std::abs((frame.top + frame.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2) <= 1);
  LONG style = GetWindowLongA(form, GWL_STYLE);
  // WS_CAPTION has two bits, so the whole mask is compared, not just any bit of it.
  CHECK((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU));
  // A fixed-size window: no sizing border, no minimise or maximise box.
  CHECK(!(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)));
  CHECK(GetWindowLongA(form, GWL_EXSTYLE) & WS_EX_TOPMOST);

  // In rect, right and bottom hold width and height; the loop turns them into edges.
  struct Expected {
    const char* name;
    HWND control;
    RECT rect;  // left, top, width, height
  } expected[] = {
      {"Button1", window.button1, {16, 19, 121, 25}},
      {"SpinEdit1", window.spinEdit, {92, 105, 42, 22}},
      {"ckFrame", window.ckFrame, {16, 56, 97, 17}},
      {"ckSquare", window.ckSquare, {32, 81, 97, 17}},
      {"Label1", window.label1, {15, 111, 50, 13}},  // "Frame size" in MS Sans Serif 8
      {"Shape1", window.shape1, {152, 18, 49, 111}},
  };
  for (const Expected& e : expected) {
    // Button1 {16, 19, 121, 25} becomes {16, 19, 137, 44}, which Describe prints back as "16,19
    // 121x25".
    RECT want{e.rect.left, e.rect.top, e.rect.left + e.rect.right, e.rect.top + e.rect.bottom};
    // The control's name goes on both sides, so a failure shows which control is out of place.
    CHECK_EQ(std::string(e.name) + " " + Describe(e2e::ClientRectOf(e.control, form)),
             std::string(e.name) + " " + Describe(want));
  }
  // The up/down buttons fill the right end of the edit's inside, 15 pixels wide.
  RECT inside;
  GetClientRect(window.spinEdit, &inside);
  RECT buttons = e2e::ClientRectOf(window.spinButtons, window.spinEdit);
  // The buttons' rectangle, in the edit's client coordinates, must span the last 15 pixels and its
  // full height.
  CHECK_EQ(Describe(buttons), Describe(RECT{inside.right - 15, 0, inside.right, inside.bottom}));
  CHECK_EQ(window.Close(), 0u);
}

E2E_TEST(dialog, tab_visits_the_controls_in_order_and_only_a_focused_button_takes_enter) {
  SettingsWindow window;
  CHECK(e2e::WaitUntil([&] { return e2e::FocusOf(window.form) == window.button1; }));
  // Focus starts on button1, and the fourth Tab must wrap back to it, so the list ends there.
  const HWND order[] = {window.spinEdit, window.ckFrame, window.ckSquare, window.button1};
  for (HWND next : order) {
    // The Tab goes to whichever control has focus now, as a keyboard would send it.
    e2e::PostKey(e2e::FocusOf(window.form), VK_TAB);
    CHECK(e2e::WaitUntil([&] { return e2e::FocusOf(window.form) == next; }));
    if (next == window.spinEdit) {
      // Enter in the frame size field does nothing (the window has no default button): once it
      // has been handled, no folder chooser exists, not even one still waiting to be shown.
      e2e::PostKey(window.spinEdit, VK_RETURN);
      // AwaitPostedMessages makes sure the Enter has been handled before the check, so a chooser
      // it opened would already exist.
      window.AwaitPostedMessages();
      CHECK(!e2e::HasProcessWindow(window.Program().Id(), "Select Directory"));
    }
  }
  // No cancel button: Esc leaves the window open.
  e2e::PostKey(window.button1, VK_ESCAPE);
  window.AwaitPostedMessages();
  // The process must still run, and its window must still exist and be visible.
  CHECK(window.Program().Running());
  CHECK(IsWindow(window.form) && IsWindowVisible(window.form));
  // Enter on the focused button presses it, which opens the folder chooser.
  e2e::PostKey(window.button1, VK_RETURN);
  // "#32770" is the system dialog class; the chooser is matched by process, title and class.
  HWND chooser = e2e::WaitForWindow(window.Program().Id(), "Select Directory", "#32770");
  // Cancel leaves the folder unchanged, so the saved values below are still the first-start
  // defaults.
  e2e::PressButton(chooser, IDCANCEL);
  e2e::WaitForClose(chooser);
  CHECK_EQ(window.Close(), 0u);
  CHECK_EQ(Describe(window.Saved()), Describe(kFirstStartValues));
}

E2E_TEST(dialog, square_frame_keeps_its_check_mark_while_disabled) {
  // The square frame starts checked while the frame is off, so its box is checked but disabled.
  SettingsWindow window("[Settings]\r\nAdd frame=0\r\nAdd square frame=1\r\n");
  CHECK(!e2e::IsChecked(window.ckFrame));
  CHECK(e2e::IsChecked(window.ckSquare));
  CHECK(!IsWindowEnabled(window.ckSquare));

  // BM_CLICK toggles ckFrame as a user click would; ckSquare's enabled state follows it, and its
  // check mark stays.
  PostMessageA(window.ckFrame, BM_CLICK, 0, 0);
  CHECK(e2e::WaitUntil([&] { return IsWindowEnabled(window.ckSquare) != FALSE; }));
  CHECK(e2e::IsChecked(window.ckFrame));
  CHECK(e2e::IsChecked(window.ckSquare));
  PostMessageA(window.ckFrame, BM_CLICK, 0, 0);
  CHECK(e2e::WaitUntil([&] { return !IsWindowEnabled(window.ckSquare); }));
  CHECK(e2e::IsChecked(window.ckSquare));
  CHECK_EQ(window.Close(), 0u);
  Values saved = window.Saved();
  CHECK_EQ(saved["Add frame"], "0");
  CHECK_EQ(saved["Add square frame"], "1");
}

E2E_TEST(dialog, square_frame_click_is_stored_and_frame_click_leaves_it_alone) {
  SettingsWindow window("[Settings]\r\nAdd frame=0\r\nAdd square frame=1\r\n");
  // Both clicks go to the same thread's queue and are handled in order: the frame click enables
  // ckSquare before ckSquare's own click arrives.
  PostMessageA(window.ckFrame, BM_CLICK, 0, 0);
  PostMessageA(window.ckSquare, BM_CLICK, 0, 0);
  CHECK(e2e::WaitUntil([&] { return !e2e::IsChecked(window.ckSquare); }));
  PostMessageA(window.ckFrame, BM_CLICK, 0, 0);
  // Turning the frame off again only disables ckSquare; the cleared check stays and is saved as 0.
  CHECK(e2e::WaitUntil([&] { return !IsWindowEnabled(window.ckSquare); }));
  CHECK(!e2e::IsChecked(window.ckSquare));
  CHECK_EQ(window.Close(), 0u);
  Values saved = window.Saved();
  CHECK_EQ(saved["Add frame"], "0");
  CHECK_EQ(saved["Add square frame"], "0");
}

namespace {

// What a user does to the frame size field.
enum class Act { SelectAll, GoToEnd, Type, PressUpKey, PressDownKey, ClickUp, ClickDown };
// text is used only by Act::Type; the other acts leave it "".
struct Step {
  Act act;
  const char* text = "";
};

// Each act is posted without waiting, so the window's thread carries out a case's steps in the
// order given.
void Perform(const SettingsWindow& window, const Step& step) {
  HWND edit = window.spinEdit;
  RECT buttons;
  GetClientRect(window.spinButtons, &buttons);
  switch (step.act) {
    // A start of 0 and an end of -1 select the whole text, so typing replaces it.
    case Act::SelectAll: PostMessageA(edit, EM_SETSEL, 0, -1); break;
    // An empty selection at 1000, past the few characters these cases use, puts the caret after
    // the last character.
    case Act::GoToEnd: PostMessageA(edit, EM_SETSEL, 1000, 1000); break;
    case Act::Type: e2e::PostChars(edit, step.text); break;
    case Act::PressUpKey: e2e::PostKey(edit, VK_UP); break;
    case Act::PressDownKey: e2e::PostKey(edit, VK_DOWN); break;
    // Both clicks aim at the middle column: y = 2 lands in the top (up) button and bottom - 3 in
    // the bottom (down) button.
    case Act::ClickUp: e2e::PostClick(window.spinButtons, buttons.right / 2, 2); break;
    case Act::ClickDown: e2e::PostClick(window.spinButtons, buttons.right / 2, buttons.bottom - 3); break;
  }
}

}  // namespace

E2E_TEST(dialog, frame_size_takes_any_integer_and_refuses_other_keys) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* shown;
    const char* stored;
  } cases[] = {
      {"negative", {{Act::SelectAll}, {Act::Type, "-3"}}, "-3", "-3"},
      {"emptied", {{Act::SelectAll}, {Act::Type, "\b"}}, "", "0"},
      // Refused keys leave the text alone; the last digit shows they were all handled.
      {"letters, blanks, Enter refused", {{Act::GoToEnd}, {Act::Type, "a Z!\r9"}}, "59", "59"},
      {"plus sign", {{Act::SelectAll}, {Act::Type, "+7"}}, "+7", "7"},
      {"decimal separator taken, not a number", {{Act::SelectAll}, {Act::Type, "7.5"}}, "7.5", "0"},
      {"Up key", {{Act::PressUpKey}}, "6", "6"},
      {"Down key", {{Act::PressDownKey}}, "4", "4"},
      {"up button on 0", {{Act::SelectAll}, {Act::Type, "0"}, {Act::ClickUp}}, "1", "1"},
      {"down button on empty", {{Act::SelectAll}, {Act::Type, "\b"}, {Act::ClickDown}}, "-1", "-1"},
      {"up stops at the largest integer",
       {{Act::SelectAll}, {Act::Type, "2147483647"}, {Act::ClickUp}, {Act::Type, "\b"}, {Act::Type, "6"}},
       "2147483646", "2147483646"},
  };
  // Each case gets a new window, starting from the default "5". For the refused keys, the caret
  // goes after "5", the refused characters change nothing, and "9" gives "59". For the largest
  // integer, the up click leaves "2147483647", the backspace gives "214748364", and "6" gives
  // "2147483646".
  for (const Case& c : cases) {
    SettingsWindow window;
    for (const Step& step : c.steps) Perform(window, step);
    // Allows 3 s; on a timeout the case name and the text shown go into the failing check.
    if (!e2e::WaitUntil([&] { return window.FrameSizeText() == c.shown; }, 3000))
      CHECK_EQ(std::string(c.name) + ": " + window.FrameSizeText(), std::string(c.name) + ": " + c.shown);
    CHECK_EQ(window.Close(), 0u);
    // Frame size is read back from the file after the close, with the case name prefixed.
    CHECK_EQ(std::string(c.name) + ": " + window.Saved()["Frame size"], std::string(c.name) + ": " + c.stored);
  }
}

E2E_TEST(dialog, held_up_button_repeats_until_released) {
  SettingsWindow window;
  RECT buttons;
  GetClientRect(window.spinButtons, &buttons);
  // The pointer rests on the up button: a held button repeats only while the pointer is over it.
  POINT pointer{buttons.right / 2, 2};
  ClientToScreen(window.spinButtons, &pointer);
  SetCursorPos(pointer.x, pointer.y);
  e2e::PostPress(window.spinButtons, buttons.right / 2, 2);
  // One step at once, then one after 400 ms and every 100 ms: three repeats, however long they take.
  if (!e2e::WaitUntil([&] { return std::stoi(window.FrameSizeText()) >= 5 + 4; }, 20000))
    CHECK_EQ(window.FrameSizeText() + " after holding the button", "9 after holding the button");
  e2e::PostRelease(window.spinButtons, buttons.right / 2, 2);
  // Reading the value only after the release has been handled excludes steps that came before it.
  window.AwaitPostedMessages();
  const std::string released = window.FrameSizeText();
  // A step that never comes can only be looked for over time: the field is read until three repeat
  // periods have passed since the release was handled, and then three times more, each read answered
  // by the window's thread, which delivers a due repeat as soon as it waits for messages again.
  constexpr DWORD kRepeatPeriodMs = 100;
  // The count starts once the release is known to be handled. Unsigned subtraction stays correct
  // when the tick count wraps.
  const DWORD handled = GetTickCount();
  for (int answeredLater = 0; answeredLater < 3;) {
    CHECK_EQ(window.FrameSizeText(), released);
    // Reads are counted only after 300 ms, and three such reads must pass; each read is a message
    // the window's thread must answer.
    if (GetTickCount() - handled >= 3 * kRepeatPeriodMs) ++answeredLater;
    Sleep(20);
  }
  CHECK_EQ(window.Close(), 0u);
  Values saved = window.Saved();
  // The value in the file is the one shown at release, with no late step added.
  CHECK_EQ(saved["Frame size"], released);
}

namespace {

// Colour channels from 0 to 255, as the colour chooser's fields show them.
struct Rgb {
  int red, green, blue;
};

// Presses a mouse button on the swatch, checks the colour chooser opens pre-set to `shown`, enters
// `chosen` and closes the chooser with OK or Cancel.
void PickColor(SettingsWindow& window, e2e::Mouse button, Rgb shown, Rgb chosen, int answer) {
  // Clicks at (20, 20), inside the swatch's outline, with the mouse button given.
  e2e::PostClick(window.shape1, 20, 20, button);
  HWND chooser = e2e::WaitForWindow(window.Program().Id(), "Color", "#32770");
  auto field = [&](int id) { return e2e::ControlText(GetDlgItem(chooser, id)); };
  // The three fields are read in id order and compared as red, green, blue.
  CHECK_EQ(field(706) + "," + field(707) + "," + field(708),
           std::to_string(shown.red) + "," + std::to_string(shown.green) + "," + std::to_string(shown.blue));
  // The new values go into the same three fields in the same order, with a 5 s limit per message
  // so a hung chooser cannot hold the test.
  const int values[] = {chosen.red, chosen.green, chosen.blue};
  for (int i = 0; i < 3; ++i) {
    std::string text = std::to_string(values[i]);
    SendMessageTimeoutA(GetDlgItem(chooser, 706 + i), WM_SETTEXT, 0,
                        reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000, nullptr);
  }
  // IDOK keeps the entered colour, IDCANCEL throws it away.
  e2e::PressButton(chooser, answer);
  e2e::WaitForClose(chooser);
}

}  // namespace

E2E_TEST(dialog, swatch_edits_background_with_left_and_border_with_other_buttons) {
  using e2e::Mouse;
  SettingsWindow window;
  // Left edits the background, which opens as white. Right opens on the grey border; the cancelled
  // pick leaves it grey, and the next one sets it to 40,50,60. Middle opens on 40,50,60, so it
  // also edits the border.
  PickColor(window, Mouse::Left, {255, 255, 255}, {10, 20, 30}, IDOK);
  PickColor(window, Mouse::Right, {128, 128, 128}, {40, 50, 60}, IDCANCEL);
  PickColor(window, Mouse::Right, {128, 128, 128}, {40, 50, 60}, IDOK);
  PickColor(window, Mouse::Middle, {40, 50, 60}, {70, 80, 90}, IDOK);
  // The cancelled left pick leaves the background at 10,20,30.
  PickColor(window, Mouse::Left, {10, 20, 30}, {1, 2, 3}, IDCANCEL);
  // The swatch shows the chosen colours: fill inside, outline at the edge.
  CHECK(e2e::WaitUntil([&] { return e2e::ScreenPixel(window.shape1, 24, 55) == RGB(10, 20, 30); }));
  // (0, 0) is on the outline, so it shows the border colour.
  CHECK_EQ(e2e::ScreenPixel(window.shape1, 0, 0), RGB(70, 80, 90));
  CHECK_EQ(window.Close(), 0u);
  Values saved = window.Saved();
  // Colours are saved as the decimal value of RGB().
  CHECK_EQ(saved["Back color"], std::to_string(RGB(10, 20, 30)));
  CHECK_EQ(saved["Border color"], std::to_string(RGB(70, 80, 90)));
}

namespace {

// Compared in full with the confirmation's text.
constexpr char kCreateQuestion[] = "The specified directory does not exist. Create it?";

HWND OpenFolderChooser(SettingsWindow& window) {
  // Posted, not sent: the click's handler runs the modal chooser, and a sent message would not
  // return until the chooser closed.
  PostMessageA(window.button1, BM_CLICK, 0, 0);
  return e2e::WaitForWindow(window.Program().Id(), "Select Directory", "#32770");
}

// WM_SETTEXT with a 5 s limit, given up early if the target thread hangs.
void SetText(HWND control, const std::string& text) {
  SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
}

// Answers the confirmation that the chooser shows for a missing folder.
void AnswerCreateQuestion(SettingsWindow& window, int answer) {
  // Waits for the confirmation by its "Confirm" caption, then checks its text.
  HWND box = e2e::WaitForWindow(window.Program().Id(), "Confirm", "#32770");
  CHECK_EQ(e2e::MessageBoxText(box), kCreateQuestion);
  e2e::PressButton(box, answer);
  e2e::WaitForClose(box);
}

std::string CurrentFolder() {
  char folder[MAX_PATH];
  // On success n is the length written, without the terminating null.
  DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
  return std::string(folder, n);
}

}  // namespace

E2E_TEST(dialog, folder_chooser_creates_a_new_nested_folder_after_asking) {
  SettingsWindow window;
  // Folder() ends in a backslash, so the target is two new levels below it.
  std::string target = window.Files().Folder() + "new\\nested";
  HWND chooser = OpenFolderChooser(window);
  SetText(e2e::Control(chooser, "Edit"), target);
  e2e::PressButton(chooser, IDOK);
  // No returns to the chooser, which stays open, and nothing is created yet.
  AnswerCreateQuestion(window, IDNO);  // back to the chooser, nothing created
  CHECK(IsWindowVisible(chooser));
  CHECK(!e2e::FolderExists(window.Files().Folder() + "new"));
  // OK again asks once more; Yes then creates both levels and closes the chooser.
  e2e::PressButton(chooser, IDOK);
  AnswerCreateQuestion(window, IDYES);
  e2e::WaitForClose(chooser);
  CHECK(e2e::WaitUntil([&] { return e2e::FolderExists(target); }));
  CHECK_EQ(window.Close(), 0u);
  Values saved = window.Saved();
  // The stored folder ends in exactly one backslash.
  CHECK_EQ(saved["Default folder"], target + "\\");
}

E2E_TEST(dialog, folder_chooser_stores_the_folder_with_one_trailing_backslash) {
  e2e::Sandbox folders;
  CreateDirectoryA(folders.Path("sub").c_str(), nullptr);
  // opened names the existing sandbox folder; missing names one that does not exist.
  std::string opened = "[Settings]\r\nDefault folder=" + folders.Folder() + "\r\n";
  std::string missing = "[Settings]\r\nDefault folder=" + folders.Folder() + "missing\\\r\n";
  struct Case {
    const char* settings;    // null: first start
    std::string shownFirst;  // the chooser's name field when it opens
    std::string typed;       // empty: Cancel
    std::string stored;
  } cases[] = {
      {nullptr, CurrentFolder(), "C:\\", "C:\\"},
      {nullptr, CurrentFolder(), "C:\\windows\\system32\\..\\", "C:\\windows\\"},
      {nullptr, CurrentFolder(), "", ""},
      {opened.c_str(), folders.Folder().substr(0, folders.Folder().size() - 1), "sub\\", folders.Path("sub\\")},
      {missing.c_str(), CurrentFolder(), folders.Folder() + "sub", folders.Path("sub\\")},
  };
  for (const Case& c : cases) {
    // A null settings text is a first start with no file.
    SettingsWindow window(c.settings);
    HWND chooser = OpenFolderChooser(window);
    HWND name = e2e::Control(chooser, "Edit");
    // Opening on a folder shows its path without the trailing backslash; a missing or unset folder
    // shows the current directory.
    CHECK_EQ(e2e::ControlText(name), c.shownFirst);
    // An empty typed entry means Cancel: "C:\" is typed first, so the check shows typed text is
    // not kept when cancelling.
    if (!c.typed.empty()) {
      SetText(name, c.typed);
      e2e::PressButton(chooser, IDOK);
    } else {
      SetText(name, "C:\\");
      e2e::PressButton(chooser, IDCANCEL);
    }
    e2e::WaitForClose(chooser);
    CHECK_EQ(window.Close(), 0u);
    Values saved = window.Saved();
    // The stored form comes from the chooser: "C:\windows\system32\..\" is saved as "C:\windows\",
    // and "sub\" is taken relative to the opened folder.
    CHECK_EQ(saved["Default folder"], c.stored);
  }
}

E2E_TEST(dialog, folder_list_and_drives_browse_to_a_folder) {
  e2e::Sandbox folders;
  CreateDirectoryA(folders.Path("sub").c_str(), nullptr);
  CreateDirectoryA(folders.Path("sub\\deeper").c_str(), nullptr);
  std::string settings = "[Settings]\r\nDefault folder=" + folders.Folder() + "\r\n";
  SettingsWindow window(settings.c_str());
  HWND chooser = OpenFolderChooser(window);
  // Each control is the chooser's first child of its class.
  HWND list = e2e::Control(chooser, "ListBox");
  HWND drives = e2e::Control(chooser, "ComboBox");
  HWND name = e2e::Control(chooser, "Edit");
  // The drive of the folder shown is the one selected.
  CHECK_EQ(e2e::ControlText(drives), "[-c-]");

  // Finds the entry's index and aims at the middle of its row relative to the top visible item:
  // index 3, top 0 and height 16 give y = 56.
  auto itemPoint = [&](const char* entry) {
    LRESULT index = -1;
    SendMessageTimeoutA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>(entry), SMTO_ABORTIFHUNG, 5000,
                        reinterpret_cast<DWORD_PTR*>(&index));
    // A missing entry fails here rather than aiming at a wrong row.
    if (index < 0) e2e::Fail(__FILE__, __LINE__, std::string("no entry ") + entry);
    LRESULT height = e2e::Ask(list, LB_GETITEMHEIGHT);
    LRESULT top = e2e::Ask(list, LB_GETTOPINDEX);
    return POINT{10, static_cast<LONG>((index - top) * height + height / 2)};
  };
  // A click selects a folder and shows its path; a double click opens it.
  POINT sub = itemPoint("[sub]");
  e2e::PostClick(list, sub.x, sub.y);
  CHECK(e2e::WaitUntil([&] { return e2e::ControlText(name) == folders.Path("sub"); }, 3000));
  // The double click is posted as WM_LBUTTONDBLCLK then WM_LBUTTONUP, the order a real second
  // click gives.
  PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(sub.x, sub.y));
  PostMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(sub.x, sub.y));
  // Opening sub lists its child, so "[deeper]" showing up proves the list has moved into sub.
  CHECK(e2e::WaitUntil([&] {
    LRESULT index = -1;
    SendMessageTimeoutA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>("[deeper]"), SMTO_ABORTIFHUNG, 5000,
                        reinterpret_cast<DWORD_PTR*>(&index));
    return index >= 0;
  }, 3000));
  // After opening, the name field still holds sub's path, which OK then stores with one backslash.
  CHECK_EQ(e2e::ControlText(name), folders.Path("sub"));
  e2e::PressButton(chooser, IDOK);
  e2e::WaitForClose(chooser);
  CHECK_EQ(window.Close(), 0u);
  Values saved = window.Saved();
  CHECK_EQ(saved["Default folder"], folders.Path("sub\\"));
}

E2E_TEST(dialog, every_way_of_closing_rewrites_the_six_keys_and_nothing_else) {
  const char* settings =
      "[Other]\r\nkept=yes\r\n[Settings]\r\nImage size=321\r\nUnknown=x\r\nFrame size=9\r\n"
      "Default folder=C:\\Pics\\\r\nAdd frame=0\r\nAdd square frame=1\r\nBack color=$FF\r\n"
      "Border color=-5\r\n";
  // Keys the window does not own (Image size, Unknown) keep their values. Back color "$FF" is
  // written back as 255 and "-5" stays.
  const Values expected = {
      {"Image size", "321"}, {"Unknown", "x"},       {"Frame size", "9"},
      {"Default folder", "C:\\Pics\\"}, {"Add frame", "0"}, {"Add square frame", "1"},
      {"Back color", "255"}, {"Border color", "-5"},
  };
  struct Way {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } ways[] = {
      {"close button / system menu", WM_SYSCOMMAND, SC_CLOSE, 0},
      {"Alt+F4", WM_SYSKEYDOWN, VK_F4, 0x20000001},
      {"WM_CLOSE", WM_CLOSE, 0, 0},
      {"end of the session", WM_ENDSESSION, TRUE, 0},
  };
  // Each way gets a new window with the same settings text.
  for (const Way& way : ways) {
    SettingsWindow window(settings);
    // Nothing is written while the window is open.
    std::vector<uint8_t> before = e2e::ReadFileBytes(window.Files().SettingsPath());
    CHECK(std::string(before.begin(), before.end()) == settings);
    // Posting the message does not wait, and the process must then end with exit code 0.
    PostMessageA(window.form, way.message, way.wParam, way.lParam);
    CHECK_EQ(std::string(way.name) + ": " + std::to_string(window.Program().WaitForExit()),
             std::string(way.name) + ": 0");
    CHECK_EQ(std::string(way.name) + ": " + Describe(window.Saved()),
             std::string(way.name) + ": " + Describe(expected));
    // The section before [Settings] is kept too.
    CHECK_EQ(e2e::ReadIniSection(window.Files().SettingsPath(), "Other")["kept"], "yes");
  }
}

namespace {

// Sets the screen's pixels per inch that programs started from now on see; puts the old value
// back when it goes.
class PixelsPerInch {
 public:
  // Records whether LogPixels already existed, so the destructor can either put the old value back
  // or delete the value again.
  explicit PixelsPerInch(DWORD dpi) {
    RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key_, nullptr);
    // size must start as the buffer size; RegQueryValueExA overwrites it with the bytes it read.
    DWORD size = sizeof old_;
    hadOld_ = RegQueryValueExA(key_, "LogPixels", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&old_), &size) == ERROR_SUCCESS;
    RegSetValueExA(key_, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  }
  ~PixelsPerInch() {
    if (hadOld_)
      RegSetValueExA(key_, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof old_);
    else
      RegDeleteValueA(key_, "LogPixels");
    RegCloseKey(key_);
  }

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool hadOld_ = false;
};

}  // namespace

E2E_TEST(dialog, window_scales_with_the_screens_pixels_per_inch) {
  PixelsPerInch setting(120);
  SettingsWindow window;
  // MulDiv scales by 120/96 = 1.25 and rounds: 148 becomes 185.
  auto scale = [](int value) { return MulDiv(value, 120, 96); };
  RECT client;
  GetClientRect(window.form, &client);
  // The client area grows with the setting, for example 148 pixels of height to 185.
  CHECK_EQ(Describe(client), Describe(RECT{0, 0, scale(222), scale(148)}));
  struct Expected {
    HWND control;
    int left, top, width, height;
  } expected[] = {
      {window.button1, 16, 19, 121, 25}, {window.spinEdit, 92, 105, 42, 22},
      {window.ckFrame, 16, 56, 97, 17},  {window.ckSquare, 32, 81, 97, 17},
      {window.shape1, 152, 18, 49, 111},
  };
  for (const Expected& e : expected) {
    // Left and right edges are scaled one by one, not the width: Button1's 16 and 137 become 20
    // and 171.
    RECT want{scale(e.left), scale(e.top), scale(e.left + e.width), scale(e.top + e.height)};
    CHECK_EQ(Describe(e2e::ClientRectOf(e.control, window.form)), Describe(want));
  }
  // The font grows too: the label fits "Frame size" in MS Sans Serif at 120 pixels per inch.
  CHECK_EQ(Describe(e2e::ClientRectOf(window.label1, window.form)),
           Describe(RECT{scale(15), scale(111), scale(15) + 66, scale(111) + 16}));
  CHECK_EQ(window.Close(), 0u);
}

E2E_TEST(dialog, refused_write_keeps_the_window_open_and_closing_again_retries) {
  // A folder in the settings file's place: the program starts on its window (no settings file)
  // and every write is refused, whoever runs it.
  SettingsWindow window;
  std::string settingsPath = window.Files().SettingsPath();
  // Creating the folder must succeed here, which also shows that no settings file was there.
  CHECK(CreateDirectoryA(settingsPath.c_str(), nullptr));
  // Typed after the default "5", giving "25".
  e2e::PostChars(window.spinEdit, "2");  // "25": the window keeps what was edited
  CHECK(e2e::WaitUntil([&] { return window.FrameSizeText() == "25"; }));
  // Two refused closes in a row must both leave the window open.
  window.CloseRefused();
  window.CloseRefused();
  CHECK_EQ(window.FrameSizeText(), "25");
  // Once the folder is gone the write can succeed, so the next close exits with 0.
  CHECK(RemoveDirectoryA(settingsPath.c_str()));
  CHECK_EQ(window.Close(), 0u);
  Values saved = window.Saved();
  CHECK_EQ(saved["Frame size"], "25");
  // Only the six keys the window owns are written into the new file.
  CHECK_EQ(saved.size(), 6u);
}
