// A selection in Explorer as one job: the leader's mutex and message window, and the hand-over.
#include "selection_win32.h"

#include "selection.h"

namespace pictrim {

namespace {

constexpr char kWindowClass[] = "PictrimSelection";
constexpr ULONG_PTR kHandoverTag = 0x50535431;  // "PST1": a hand-over of pictures
// A hand-over answered this close to its sender's deadline is refused: the sender may already have
// stopped waiting and be making its own job.
constexpr LONG kReplyMarginMs = 150;
constexpr DWORD kPollMs = 10;

// A later instance gives the leader full paths: its own current folder may differ.
std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : path;
}

void RegisterWindowClass(WNDPROC procedure) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassA(&windowClass);  // fails harmlessly when already registered
}

}  // namespace

Selection::Selection(const std::string& settingsPath, std::vector<std::string> pictures)
    : name_(SelectionName(settingsPath)), pictures_(std::move(pictures)) {
  // Local\ is the user's session: other users' selections never meet this one.
  mutex_ = CreateMutexA(nullptr, FALSE, ("Local\\" + name_).c_str());
  if (!mutex_) return;  // Alone: the job of today's kind

  Handover handover;
  const DWORD deadline = GetTickCount() + kHandoverMs;
  handover.Deadline = deadline;
  for (const std::string& picture : pictures_) handover.Paths.push_back(FullPath(picture));
  const std::string payload = EncodeHandover(handover);
  for (;;) {
    DWORD wait = WaitForSingleObject(mutex_, 0);
    // An abandoned mutex: the last leader died; this instance takes over.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      ownsMutex_ = true;
      if (BecomeLeader()) return;
      break;
    }
    if (HWND leader = FindWindowExA(HWND_MESSAGE, nullptr, kWindowClass, name_.c_str())) {
      if (HandOver(leader, payload, deadline)) {
        role_ = Role::HandedOver;
        return;
      }
    }
    if (static_cast<LONG>(GetTickCount() - deadline) >= 0) break;
    Sleep(kPollMs);
  }
  StopCollecting();
  role_ = Role::Alone;
}

Selection::~Selection() { StopCollecting(); }

bool Selection::BecomeLeader() {
  RegisterWindowClass(WindowProc);
  window_ = CreateWindowExA(0, kWindowClass, name_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  if (!window_) return false;
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  role_ = Role::Leader;
  collecting_ = true;
  lastArrival_ = GetTickCount();
  return true;
}

bool Selection::HandOver(HWND leader, const std::string& payload, DWORD deadline) {
  LONG left = static_cast<LONG>(deadline - GetTickCount());
  if (left <= 0) return false;
  COPYDATASTRUCT data{kHandoverTag, static_cast<DWORD>(payload.size()),
                      const_cast<char*>(payload.data())};
  DWORD_PTR accepted = FALSE;
  return SendMessageTimeoutA(leader, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                             static_cast<UINT>(left), &accepted) &&
         accepted == TRUE;
}

LRESULT CALLBACK Selection::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  auto* self = reinterpret_cast<Selection*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (!self || !self->collecting_ || !data || data->dwData != kHandoverTag || !data->lpData)
    return FALSE;
  std::optional<Handover> handover =
      DecodeHandover(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
  if (!handover || static_cast<LONG>(handover->Deadline - GetTickCount()) < kReplyMarginMs)
    return FALSE;
  for (std::string& path : handover->Paths) self->pictures_.push_back(std::move(path));
  self->lastArrival_ = GetTickCount();
  return TRUE;
}

const std::vector<std::string>& Selection::Finish() {
  if (role_ == Role::Leader) {
    for (;;) {
      LONG left = static_cast<LONG>(lastArrival_ + kQuietMs - GetTickCount());
      if (left <= 0) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }
  StopCollecting();
  return pictures_;
}

void Selection::StopCollecting() {
  collecting_ = false;
  if (window_) {
    DestroyWindow(window_);  // a hand-over still on its way fails, and its sender tries again
    window_ = nullptr;
  }
  if (ownsMutex_) {
    ReleaseMutex(mutex_);
    ownsMutex_ = false;
  }
  if (mutex_) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

}  // namespace pictrim
