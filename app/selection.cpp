#include "selection.h"

#include <cctype>
#include <cstdio>

namespace pictrim {

std::string SelectionName(const std::string& settingsPath) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the upper-cased path
  for (unsigned char c : settingsPath) {
    hash ^= static_cast<unsigned char>(std::toupper(c));
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("PictrimSelection-") + text;
}

std::string EncodeHandover(const Handover& handover) {
  std::string bytes = std::to_string(handover.Deadline);
  bytes.push_back('\0');
  for (const std::string& path : handover.Paths) {
    bytes += path;
    bytes.push_back('\0');
  }
  return bytes;
}

std::optional<Handover> DecodeHandover(std::string_view bytes) {
  size_t end = bytes.find('\0');
  if (end == std::string_view::npos || end == 0 || end > 10) return std::nullopt;
  Handover handover;
  for (char c : bytes.substr(0, end))
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t deadline = std::stoull(std::string(bytes.substr(0, end)));
  if (deadline > UINT32_MAX) return std::nullopt;
  handover.Deadline = static_cast<uint32_t>(deadline);
  for (size_t start = end + 1; start < bytes.size(); start = end + 1) {
    end = bytes.find('\0', start);
    if (end == std::string_view::npos || end == start) return std::nullopt;
    handover.Paths.emplace_back(bytes.substr(start, end - start));
  }
  if (handover.Paths.empty()) return std::nullopt;
  return handover;
}

std::string DropFileList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    list += path;
    list.push_back('\0');
  }
  list.push_back('\0');
  return list;
}

std::string PathListText(const std::vector<std::string>& paths) {
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) text += "\r\n";
    text += paths[i];
  }
  return text;
}

}  // namespace pictrim
