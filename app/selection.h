// Pictures chosen together: the rules of the hand-over between the instances that Explorer starts
// for a selection, and of the file list they share on the clipboard. Portable; the Win32 side is
// in selection_win32.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pictrim {

// The name that the instances of one program (one settings file) share for their selection: the
// same for every spelling of the path in another case.
std::string SelectionName(const std::string& settingsPath);

// What a later instance hands to the leader: its pictures and the moment (the system's tick count)
// after which it no longer waits for an answer and makes its own job instead.
struct Handover {
  uint32_t Deadline = 0;
  std::vector<std::string> Paths;
};
std::string EncodeHandover(const Handover& handover);
// Nothing when the bytes are not a hand-over (no deadline, no path, or a path that is not ended).
std::optional<Handover> DecodeHandover(std::string_view bytes);

// The file list of the clipboard's CF_HDROP block after its 20-byte header: every path followed
// by a zero byte, and one more zero byte that ends the list.
std::string DropFileList(const std::vector<std::string>& paths);
// The clipboard's text: the paths joined by CR LF, with none after the last.
std::string PathListText(const std::vector<std::string>& paths);

}  // namespace pictrim
