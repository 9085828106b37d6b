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

const Values kFirstStartValues = {
    {"Frame size", "5"},        {"Default folder", ""},    {"Add frame", "1"},
    {"Add square frame", "0"},  {"Back color", "16777215"}, {"Border color", "8421504"},
};

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

std::string Describe(const Values& values) {
  std::string text;
  for (const auto& [key, value] : values) text += key + "=" + value + "; ";
  return text;
}

int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace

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
  CHECK_EQ(e2e::ScreenPixel(window.shape1, 3, 3), RGB(128, 128, 128));
  CHECK_EQ(e2e::ScreenPixel(window.shape1, 4, 4), RGB(255, 255, 255));
  CHECK_EQ(e2e::ScreenPixel(window.shape1, 45, 107), RGB(128, 128, 128));

  CHECK_EQ(window.Close(), 0u);
  CHECK_EQ(Describe(window.Saved()), Describe(kFirstStartValues));
}

E2E_TEST(dialog, window_and_controls_sit_where_laid_out) {
  CHECK_EQ(ScreenPixelsPerInch(), 96);
  SettingsWindow window;
  HWND form = window.form;

  RECT client;
  GetClientRect(form, &client);
  CHECK_EQ(Describe(client), "0,0 222x148");
  RECT frame;
  GetWindowRect(form, &frame);
  CHECK(std::abs((frame.left + frame.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2) <= 1);
  CHECK(std::abs((frame.top + frame.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2) <= 1);
  LONG style = GetWindowLongA(form, GWL_STYLE);
  CHECK((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU));
  CHECK(!(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)));
  CHECK(GetWindowLongA(form, GWL_EXSTYLE) & WS_EX_TOPMOST);

  // The label fits its text; in MS Sans Serif 8 that is 50 x 13.
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
  HGDIOBJ old = SelectObject(dc, font);
  RECT text{0, 0, 0, 0};
  DrawTextA(dc, "Frame size", -1, &text, DT_CALCRECT | DT_SINGLELINE);
  char face[LF_FACESIZE] = "";
  GetTextFaceA(dc, sizeof face, face);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  if (std::string(face) == "MS Sans Serif") CHECK_EQ(Describe(text), "0,0 50x13");

  struct Expected {
    const char* name;
    HWND control;
    RECT rect;  // left, top, width, height
  } expected[] = {
      {"Button1", window.button1, {16, 19, 121, 25}},
      {"SpinEdit1", window.spinEdit, {92, 105, 42, 22}},
      {"ckFrame", window.ckFrame, {16, 56, 97, 17}},
      {"ckSquare", window.ckSquare, {32, 81, 97, 17}},
      {"Label1", window.label1, {15, 111, text.right, text.bottom}},
      {"Shape1", window.shape1, {152, 18, 49, 111}},
  };
  for (const Expected& e : expected) {
    RECT want{e.rect.left, e.rect.top, e.rect.left + e.rect.right, e.rect.top + e.rect.bottom};
    CHECK_EQ(std::string(e.name) + " " + Describe(e2e::ClientRectOf(e.control, form)),
             std::string(e.name) + " " + Describe(want));
  }
  // The up/down buttons fill the right end of the edit's inside, 15 pixels wide.
  RECT inside;
  GetClientRect(window.spinEdit, &inside);
  RECT buttons = e2e::ClientRectOf(window.spinButtons, window.spinEdit);
  CHECK_EQ(Describe(buttons), Describe(RECT{inside.right - 15, 0, inside.right, inside.bottom}));
  CHECK_EQ(window.Close(), 0u);
}

E2E_TEST(dialog, tab_visits_the_controls_in_order_and_esc_enter_do_not_close) {
  SettingsWindow window;
  CHECK(e2e::WaitUntil([&] { return e2e::FocusOf(window.form) == window.button1; }));
  const HWND order[] = {window.spinEdit, window.ckFrame, window.ckSquare, window.button1};
  for (HWND next : order) {
    e2e::PostKey(e2e::FocusOf(window.form), VK_TAB);
    CHECK(e2e::WaitUntil([&] { return e2e::FocusOf(window.form) == next; }));
  }
  // No cancel button: Esc leaves the window open.
  e2e::PostKey(window.button1, VK_ESCAPE);
  Sleep(300);
  CHECK(IsWindowVisible(window.form));
  // Enter presses the focused button, which opens the folder chooser.
  e2e::PostKey(window.button1, VK_RETURN);
  HWND chooser = e2e::WaitForWindow(window.Program().Id(), "Select Directory", "#32770");
  e2e::PressButton(chooser, IDCANCEL);
  e2e::WaitForClose(chooser);
  CHECK_EQ(window.Close(), 0u);
}

E2E_TEST(dialog, folder_chooser_opens) {
  SettingsWindow window;
  PostMessageA(window.button1, BM_CLICK, 0, 0);
  HWND chooser = e2e::WaitForWindow(window.Program().Id(), "Select Directory", "#32770", 3000);
  e2e::PressButton(chooser, IDCANCEL);
  e2e::WaitForClose(chooser);
  CHECK_EQ(window.Close(), 0u);
}
