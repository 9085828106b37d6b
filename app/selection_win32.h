// A selection in Explorer as one job. Explorer starts one process for each chosen file; the first
// of them to start becomes the leader of the user's session for this program (a named mutex) and
// opens a hidden message window; the others find that window, hand their pictures over
// (WM_COPYDATA) and end. The leader takes what arrives while its size prompt is open and for a
// short quiet period after the last arrival, then stops collecting, and a later instance becomes
// a new leader.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pictrim {

class Selection {
 public:
  enum class Role {
    Leader,      // collects the others' pictures
    HandedOver,  // a leader took the pictures: this process ends at once
    Alone,       // no leader could be reached in time: this process makes its own job
  };

  static constexpr DWORD kQuietMs = 300;     // collecting goes on this long after the last arrival
  static constexpr DWORD kHandoverMs = 1000; // a later instance waits this long for a leader

  // Joins the selection of the program whose settings file is settingsPath, with this process's
  // pictures (at least one).
  Selection(const std::string& settingsPath, std::vector<std::string> pictures);
  ~Selection();  // stops collecting
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  Role GetRole() const { return role_; }

  // Goes on collecting until the quiet period after the last arrival has passed, then stops.
  // Returns every picture of the job in the order of arrival, this process's own first.
  const std::vector<std::string>& Finish();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool BecomeLeader();
  bool HandOver(HWND leader, const std::string& payload, DWORD deadline);
  void StopCollecting();

  std::string name_;
  std::vector<std::string> pictures_;
  Role role_ = Role::Alone;
  HANDLE mutex_ = nullptr;
  bool ownsMutex_ = false;
  HWND window_ = nullptr;
  bool collecting_ = false;
  DWORD lastArrival_ = 0;
};

}  // namespace pictrim
