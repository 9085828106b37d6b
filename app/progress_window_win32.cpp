// The progress of a selection: the batch runs on a thread of its own while this thread keeps the
// system's messages flowing, and a batch that takes a while shows a small window with Cancel.
#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dialog_template_win32.h"
#include "errors.h"
#include "front_end.h"
#include "paths.h"
#include "program_win32.h"

namespace pictrim {

namespace {

// A batch that ends sooner shows nothing, like a single picture.
constexpr DWORD kShowAfterMs = 700;
constexpr WORD kCounterId = 101, kNameId = 102, kBarId = 103;
// The settings dialog's font, which the dialog manager sizes for the screen's pixels per inch,
// as it does the window's dialog units.
constexpr char kFontFace[] = "MS Sans Serif";
constexpr WORD kFontPoints = 8;

// What the copying thread tells the window's thread.
struct Progress {
  explicit Progress(size_t total) : Total(total) {}
  const size_t Total;
  std::mutex Mutex;        // guards Current and Finished
  size_t Current = 0;      // the place of the picture being copied
  size_t Finished = 0;     // pictures done, copied or not
  std::atomic<bool> Cancel{false};
  std::atomic<bool> Done{false};
};

// The event that wakes the window's thread: an auto-reset event, set after every change.
class Signal {
 public:
  Signal() : event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    if (!event_) throw Exception("Cannot create an event");
  }
  ~Signal() { CloseHandle(event_); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  HANDLE Handle() const { return event_; }
  void Set() { SetEvent(event_); }

 private:
  HANDLE event_;
};

// The taskbar button's progress, where the system offers it (ITaskbarList3); nothing where not.
class TaskbarProgress {
 public:
  explicit TaskbarProgress(HWND window) : window_(window) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comStarted_ = SUCCEEDED(com);
    if (comStarted_ && SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_ITaskbarList3, reinterpret_cast<void**>(&list_))) &&
        FAILED(list_->HrInit())) {
      list_->Release();
      list_ = nullptr;
    }
  }
  ~TaskbarProgress() {
    if (list_) {
      list_->SetProgressState(window_, TBPF_NOPROGRESS);
      list_->Release();
    }
    if (comStarted_) CoUninitialize();
  }
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;
  void Show(size_t done, size_t total) {
    if (list_) list_->SetProgressValue(window_, done, total);
  }

 private:
  HWND window_;
  bool comStarted_ = false;
  ITaskbarList3* list_ = nullptr;
};

INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {  // the button, Esc and closing the window
        reinterpret_cast<Progress*>(GetWindowLongPtrA(dialog, DWLP_USER))->Cancel = true;
        EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);  // taken; the copy under way ends first
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// The window: "Copying picture N of M", the picture's file name, a bar of the pictures done and
// Cancel, captioned with the application title and centred on the screen.
class ProgressWindow {
 public:
  ProgressWindow(Progress& progress, const std::vector<std::string>& pictures)
      : progress_(progress), pictures_(pictures) {}
  ~ProgressWindow() {
    taskbar_.reset();
    if (window_) DestroyWindow(window_);
  }
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  bool Shown() const { return shown_; }
  HWND Handle() const { return window_; }

  void Show() {
    shown_ = true;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const std::string title = ApplicationTitle();
    DialogTemplate dialog(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, title.c_str(), 220, 70,
                          kFontPoints, kFontFace);
    dialog.Add(ControlClass::Static, kCounterId, "", SS_LEFT | SS_NOPREFIX, 7, 7, 206, 9);
    dialog.Add(ControlClass::Static, kNameId, "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 7, 19, 206, 9);
    dialog.Add(PROGRESS_CLASSA, kBarId, "", 0, 7, 32, 206, 10);
    dialog.Add(ControlClass::Button, IDCANCEL, "Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP, 163, 49, 50, 14);
    window_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), dialog.Get(), nullptr, ProgressProc,
                                         reinterpret_cast<LPARAM>(&progress_));
    if (!window_) return;  // the copies go on without it, as they would without a screen
    SendDlgItemMessageA(window_, kBarId, PBM_SETRANGE32, 0, static_cast<LPARAM>(progress_.Total));
    taskbar_ = std::make_unique<TaskbarProgress>(window_);
    Update();
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
  }

  void Update() {
    size_t current, finished;
    {
      std::lock_guard<std::mutex> lock(progress_.Mutex);
      current = progress_.Current;
      finished = progress_.Finished;
    }
    // The bar first: whoever reads "Copying picture N" finds the N - 1 before it done.
    if (finished != shownFinished_) {
      shownFinished_ = finished;
      SendDlgItemMessageA(window_, kBarId, PBM_SETPOS, finished, 0);
      taskbar_->Show(finished, progress_.Total);
    }
    if (current != shownCurrent_) {
      shownCurrent_ = current;
      SetDlgItemTextA(window_, kCounterId,
                      FormatText("Copying picture %llu of %llu", static_cast<unsigned long long>(current + 1),
                                 static_cast<unsigned long long>(progress_.Total))
                          .c_str());
      SetDlgItemTextA(window_, kNameId, ExtractFileName(pictures_[current]).c_str());
    }
  }

 private:
  Progress& progress_;
  const std::vector<std::string>& pictures_;
  bool shown_ = false;  // tried once, whether or not the system made the window
  HWND window_ = nullptr;
  std::unique_ptr<TaskbarProgress> taskbar_;
  size_t shownCurrent_ = static_cast<size_t>(-1);
  size_t shownFinished_ = static_cast<size_t>(-1);
};

// Every message that waits; the window's keys (Esc, Tab) through the dialog manager.
void PumpMessages(HWND window) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (window && IsDialogMessageA(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

BatchResult RunBatchShowingProgress(const std::vector<std::string>& pictures, int32_t size,
                                    const CopyOptions& options, BatchControl control) {
  Progress progress(pictures.size());
  Signal changed;
  control.Progress = [&](const BatchEvent& event) {
    {
      std::lock_guard<std::mutex> lock(progress.Mutex);
      if (event.Finished)
        ++progress.Finished;
      else
        progress.Current = event.Picture;
    }
    changed.Set();
    return !progress.Cancel;
  };
  BatchResult result;
  std::exception_ptr error;
  std::thread copier([&] {
    try {
      result = RunBatch(pictures, size, options, control);
    } catch (...) {
      error = std::current_exception();
    }
    progress.Done = true;
    changed.Set();
  });
  // Should this thread fail, the copier is still waited for: it uses what lives here.
  struct Join {
    std::thread& thread;
    Progress& progress;
    ~Join() {
      progress.Cancel = true;
      if (thread.joinable()) thread.join();
    }
  } join{copier, progress};

  {
    ProgressWindow window(progress, pictures);
    const DWORD start = GetTickCount();
    const bool mayShow = pictures.size() >= 2;
    while (!progress.Done) {
      DWORD wait = INFINITE;
      if (mayShow && !window.Shown()) {
        const DWORD elapsed = GetTickCount() - start;
        wait = elapsed >= kShowAfterMs ? 0 : kShowAfterMs - elapsed;
      }
      const HANDLE wake = changed.Handle();
      MsgWaitForMultipleObjects(1, &wake, FALSE, wait, QS_ALLINPUT);
      PumpMessages(window.Handle());
      if (progress.Done) break;
      if (mayShow && !window.Shown() && GetTickCount() - start >= kShowAfterMs) window.Show();
      if (window.Handle()) window.Update();
    }
  }  // the window goes before the end message and the clipboard
  copier.join();
  if (error) std::rethrow_exception(error);
  return result;
}

}  // namespace pictrim
