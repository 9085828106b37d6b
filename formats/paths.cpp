#include "paths.h"

namespace pictrim {

namespace {

// Position just after the last separator; 0 when there is none.
std::string::size_type NameStart(const std::string& path) {
  std::string::size_type cut = path.find_last_of("\\:/");
  return cut == std::string::npos ? 0 : cut + 1;
}

std::string::size_type ExtensionStart(const std::string& path) {
  std::string::size_type dot = path.rfind('.');
  if (dot == std::string::npos || dot < NameStart(path)) return std::string::npos;
  return dot;
}

}  // namespace

std::string ExtractFileName(const std::string& path) { return path.substr(NameStart(path)); }

std::string ExtractFilePath(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string ExtractFileExt(const std::string& path) {
  std::string::size_type dot = ExtensionStart(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  return path.substr(0, ExtensionStart(path)) + extension;
}

std::string LowerCaseAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string LowerCaseAnsi(std::string text) {
  for (char& ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      c = static_cast<unsigned char>(c + 0x20);
    else if (c == 0x8A || c == 0x8C || c == 0x8E)  // S, OE, Z with caron or ligature
      c = static_cast<unsigned char>(c + 0x10);
    else if (c == 0x9F)  // Y with diaeresis
      c = 0xFF;
    ch = static_cast<char>(c);
  }
  return text;
}

}  // namespace pictrim
