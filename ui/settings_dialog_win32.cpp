// The settings dialog: the form TForm1, laid out in pixels for 96 pixels per inch and scaled to the
// screen's, with its seven event handlers. Its settings are read when it is shown and all written
// back when it is closed; a refused write keeps it open.
#include <windows.h>

#include <new>
#include <string>

#include "color_dialog_win32.h"
#include "errors.h"
#include "front_end.h"
#include "program_win32.h"
#include "select_directory_win32.h"
#include "settings.h"
#include "shape_win32.h"
#include "spin_edit_win32.h"

namespace pictrim {

namespace {

constexpr char kFormClass[] = "TForm1";
constexpr char kCaption[] = "Pictrim Settings";
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_APPWINDOW;

// Control ids. 1 and 2 stay free: the dialog manager sends IDOK for Enter and IDCANCEL for Esc,
// and the form has neither button.
enum : int { kButton1 = 101, kSpinEdit1, kCkFrame, kCkSquare, kLabel1 };

// Places and sizes in client pixels at 96 pixels per inch.
struct Placement {
  int left, top, width, height;
};
constexpr int kClientWidth = 222, kClientHeight = 148;
constexpr Placement kButton1Place{16, 19, 121, 25};
constexpr Placement kSpinEdit1Place{92, 105, 42, 22};
constexpr Placement kCkFramePlace{16, 56, 97, 17};
constexpr Placement kCkSquarePlace{32, 81, 97, 17};
constexpr Placement kLabel1Place{15, 111, 50, 13};
constexpr Placement kShape1Place{152, 18, 49, 111};
constexpr int kSpinButtonsWidth = 15;
constexpr int kShapePenWidth = 4;
// "MS Sans Serif", 8 point at 96 pixels per inch. Windows has it as a bitmap font, and so does Wine
// (its sserife.fon, same metrics) once Wine's own fonts are in the prefix's Fonts folder; where they
// are not (a fresh prefix of Debian's wine 8), the font mapper takes the closest installed face,
// Liberation Sans, whose text runs a little wider. Label1 therefore sizes itself to its text.
constexpr char kFontFace[] = "MS Sans Serif";
constexpr int kFontHeight = -11;

bool Checked(HWND box) { return SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

class TForm1 {
 public:
  explicit TForm1(int pixelsPerInch);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return window_; }
  // Runs FormShow, then shows the window with Button1 focused.
  void Show();

  HWND Button1 = nullptr;
  Shape Shape1;
  SpinEdit SpinEdit1;
  HWND Label1 = nullptr;
  HWND ckFrame = nullptr;
  HWND ckSquare = nullptr;
  ColorDialog CD1;
  SelectDirectory SD1;

  void ckFrameClick();
  void Shape1MouseDown(MouseButton button);
  void FormShow();
  void FormClose();
  void Button1Click();
  void ckSquareClick();
  void SpinEdit1Change();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(int id, int code);
  void CreateControls();
  HWND CreateControl(const char* className, const char* text, DWORD style, int id,
                     const Placement& place);
  RECT Bounds(const Placement& place) const;
  // Sizes a label to its text in the form's font (50 x 13 for "Frame size" in MS Sans Serif), so
  // that a wider substitute face does not cut it off.
  void FitToText(HWND label);
  int Scale(int value) const { return ::MulDiv(value, pixelsPerInch_, 96); }
  // Like setting a check box's state from code: a change of state runs its click handler.
  void SetChecked(HWND box, bool checked, void (TForm1::*onClick)());
  // Runs an event handler; an error it raises is shown, and the window stays as it is.
  template <typename Handler>
  bool Run(Handler handler);
  void ShowError(std::string message);

  Settings settings_;
  int pixelsPerInch_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HWND focus_ = nullptr;  // the control to give the focus back to when the window is activated
};

TForm1::TForm1(int pixelsPerInch) : pixelsPerInch_(pixelsPerInch) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = ProgramIcon();
  windowClass.hIconSm = ProgramIcon(true);
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kFormClass;
  RegisterClassExA(&windowClass);

  RECT frame{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  font_ = CreateFontA(::MulDiv(kFontHeight, pixelsPerInch_, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                      FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontFace);
  window_ = CreateWindowExA(kExStyle, kFormClass, kCaption, kStyle, left, top, width, height,
                            nullptr, nullptr, instance, this);
  if (!window_) return;
  // A fixed-size dialog: its system menu offers only Move and Close.
  HMENU menu = GetSystemMenu(window_, FALSE);
  for (UINT item : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) DeleteMenu(menu, item, MF_BYCOMMAND);
  CreateControls();
}

TForm1::~TForm1() {
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
  if (font_) DeleteObject(font_);
}

RECT TForm1::Bounds(const Placement& place) const {
  return RECT{Scale(place.left), Scale(place.top), Scale(place.left + place.width),
              Scale(place.top + place.height)};
}

HWND TForm1::CreateControl(const char* className, const char* text, DWORD style, int id,
                           const Placement& place) {
  RECT bounds = Bounds(place);
  HWND control = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, bounds.left,
                                 bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                                 window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return control;
}

void TForm1::FitToText(HWND label) {
  char text[256];
  GetWindowTextA(label, text, sizeof text);
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, font_);
  RECT extent{0, 0, 0, 0};
  DrawTextA(dc, text, -1, &extent, DT_CALCRECT | DT_EXPANDTABS | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  SetWindowPos(label, nullptr, 0, 0, extent.right, extent.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Created in tab order: Button1, SpinEdit1, ckFrame, ckSquare; then the two without a tab stop.
void TForm1::CreateControls() {
  Button1 = CreateControl("BUTTON", "Destination folder", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP,
                          kButton1, kButton1Place);
  SpinEdit1.Create(window_, kSpinEdit1, Bounds(kSpinEdit1Place), Scale(kSpinButtonsWidth), font_);
  SpinEdit1.SetValue(4);
  ckFrame = CreateControl("BUTTON", "Add frame", BS_AUTOCHECKBOX | WS_TABSTOP, kCkFrame, kCkFramePlace);
  ckSquare = CreateControl("BUTTON", "Square frame", BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED,
                           kCkSquare, kCkSquarePlace);
  Label1 = CreateControl("STATIC", "Frame size", SS_LEFTNOWORDWRAP, kLabel1, kLabel1Place);
  FitToText(Label1);
  Shape1.Create(window_, Bounds(kShape1Place), Scale(kShapePenWidth));
  Shape1.OnMouseDown = [this](MouseButton button) { Run([&] { Shape1MouseDown(button); }); };
}

void TForm1::Show() {
  Run([&] { FormShow(); });
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
  SetFocus(Button1);
  UpdateWindow(window_);
}

void TForm1::SetChecked(HWND box, bool checked, void (TForm1::*onClick)()) {
  if (Checked(box) == checked) return;
  SendMessageA(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  (this->*onClick)();
}

template <typename Handler>
bool TForm1::Run(Handler handler) {
  try {
    handler();
    return true;
  } catch (const Exception& e) {
    ShowError(e.Message());
  } catch (const std::bad_alloc&) {
    ShowError("Out of memory");
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  return false;
}

void TForm1::ShowError(std::string message) {
  if (!message.empty() && message.back() != '.') message += '.';
  MessageBoxA(window_, message.c_str(), ApplicationTitle().c_str(), MB_OK | MB_ICONSTOP);
}

// --- Event handlers ---

void TForm1::FormShow() {
  LoadDialogSettings(settings_);
  SetChecked(ckFrame, settings_.AddFrame, &TForm1::ckFrameClick);
  SetChecked(ckSquare, settings_.SquareFrame, &TForm1::ckSquareClick);
  SpinEdit1.SetValue(settings_.FrameSize);  // SpinEdit1Change stores it back
  Shape1.SetBrushColor(settings_.BackColor);
  Shape1.SetPenColor(settings_.BorderColor);
}

void TForm1::ckFrameClick() {
  bool checked = Checked(ckFrame);
  EnableWindow(ckSquare, checked);
  settings_.AddFrame = checked;
}

void TForm1::ckSquareClick() { settings_.SquareFrame = Checked(ckSquare); }

void TForm1::SpinEdit1Change() { settings_.FrameSize = SpinEdit1.Value(); }

void TForm1::Shape1MouseDown(MouseButton button) {
  if (button == MouseButton::Left) {
    CD1.Color = Shape1.BrushColor();
    if (CD1.Execute(window_)) {
      settings_.BackColor = CD1.Color;
      Shape1.SetBrushColor(CD1.Color);
    }
  } else {
    CD1.Color = Shape1.PenColor();
    if (CD1.Execute(window_)) {
      settings_.BorderColor = CD1.Color;
      Shape1.SetPenColor(CD1.Color);
    }
  }
}

void TForm1::Button1Click() {
  SD1.InitialDir = settings_.ImageFolder;
  if (SD1.Execute(window_)) settings_.ImageFolder = IncludeTrailingBackslash(SD1.Directory);
}

void TForm1::FormClose() { SaveDialogSettings(settings_); }

// --- Messages ---

void TForm1::OnCommand(int id, int code) {
  switch (id) {
    case kButton1:
      if (code == BN_CLICKED) {
        Run([&] { Button1Click(); });
      } else if (code == BN_SETFOCUS || code == BN_KILLFOCUS) {
        // The focused button is the default one, so that Enter presses it.
        DWORD look = code == BN_SETFOCUS ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        SendMessageA(Button1, BM_SETSTYLE, look | BS_NOTIFY, TRUE);
      }
      break;
    case kCkFrame:
      if (code == BN_CLICKED) Run([&] { ckFrameClick(); });
      break;
    case kCkSquare:
      if (code == BN_CLICKED) Run([&] { ckSquareClick(); });
      break;
    case kSpinEdit1:
      if (code == EN_CHANGE) Run([&] { SpinEdit1Change(); });
      break;
  }
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case DM_GETDEFID:
      // Enter presses Button1 while it has the focus, and nothing otherwise.
      return GetFocus() == Button1 ? MAKELRESULT(kButton1, DC_HASDEFID) : 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window_, focus)) focus_ = focus;
      } else {
        SetFocus(focus_ && IsWindow(focus_) ? focus_ : Button1);
      }
      return 0;
    case WM_CLOSE:
      // The close button, Alt+F4 and the system menu all end here.
      if (Run([&] { FormClose(); })) DestroyWindow(window_);
      return 0;
    case WM_ENDSESSION:
      // Logging off closes the window too; nothing can be shown any more if the write fails.
      if (wParam) {
        try {
          FormClose();
        } catch (...) {
        }
        DestroyWindow(window_);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window_, message, wParam, lParam);
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* form = static_cast<TForm1*>(create->lpCreateParams);
    form->window_ = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!form) return DefWindowProcA(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    form->window_ = nullptr;
    return DefWindowProcA(window, message, wParam, lParam);
  }
  return form->OnMessage(message, wParam, lParam);
}

int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return pixelsPerInch > 0 ? pixelsPerInch : 96;
}

}  // namespace

void RunSettingsDialog() {
  TForm1 Form1(ScreenPixelsPerInch());
  if (!Form1.Handle()) return;
  Form1.Show();
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // The dialog manager gives the window its keyboard: Tab, Shift+Tab, Space, Enter.
    if (IsDialogMessageA(Form1.Handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace pictrim
