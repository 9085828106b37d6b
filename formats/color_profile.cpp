#include "color_profile.h"

#include <cstring>

namespace pictrim {

namespace {

// An ICC profile starts with a 128-byte header followed by the count of its tags.
constexpr size_t kProfileHeaderBytes = 132;

uint32_t U32BE(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void SetU32BE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A box of a JP2 file within [at, end): its type and where it ends. False when the bytes there
// are no box with a plain 32-bit length that fits.
bool BoxAt(const std::vector<uint8_t>& file, size_t at, size_t end, uint32_t* type, size_t* boxEnd) {
  if (end - at < 8) return false;
  const uint32_t length = U32BE(file.data() + at);
  if (length < 8 || length > end - at) return false;
  *type = U32BE(file.data() + at + 4);
  *boxEnd = at + length;
  return true;
}

constexpr uint32_t kHeaderBox = 0x6A703268;  // "jp2h"
constexpr uint32_t kColorBox = 0x636F6C72;   // "colr"
constexpr uint32_t kCodestreamBox = 0x6A703263;  // "jp2c"

}  // namespace

std::vector<uint8_t> KeptColorProfile(std::span<const uint8_t> profile) {
  if (profile.size() < kProfileHeaderBytes || profile.size() > kMaxColorProfileBytes) return {};
  if (U32BE(profile.data()) != profile.size()) return {};
  if (std::memcmp(profile.data() + 16, "RGB ", 4) != 0) return {};
  return {profile.begin(), profile.end()};
}

std::vector<uint8_t> WithJp2ColorProfile(std::vector<uint8_t> jp2, std::span<const uint8_t> profile) {
  if (profile.empty()) return jp2;
  // The header box comes before the codestream; the colour box is one of its boxes.
  uint32_t type = 0;
  size_t header = 0, headerEnd = 0;
  for (size_t at = 0;; at = headerEnd) {
    if (!BoxAt(jp2, at, jp2.size(), &type, &headerEnd) || type == kCodestreamBox) return jp2;
    if (type == kHeaderBox) {
      header = at;
      break;
    }
  }
  size_t color = header + 8, colorEnd = 0;
  for (;; color = colorEnd) {
    if (!BoxAt(jp2, color, headerEnd, &type, &colorEnd)) return jp2;
    // Method 1 (an enumerated colour space) is what the encoder writes: method, precedence,
    // approximation, then the colour space.
    if (type == kColorBox && colorEnd - color >= 11 && jp2[color + 8] == 1) break;
  }
  std::vector<uint8_t> box(11);
  SetU32BE(box.data(), static_cast<uint32_t>(box.size() + profile.size()));
  SetU32BE(box.data() + 4, kColorBox);
  box[8] = 2;   // method: an ICC profile follows
  box[9] = 0;   // precedence
  box[10] = 0;  // approximation
  box.insert(box.end(), profile.begin(), profile.end());
  const size_t newHeaderLength = headerEnd - header - (colorEnd - color) + box.size();
  jp2.erase(jp2.begin() + static_cast<std::ptrdiff_t>(color), jp2.begin() + static_cast<std::ptrdiff_t>(colorEnd));
  jp2.insert(jp2.begin() + static_cast<std::ptrdiff_t>(color), box.begin(), box.end());
  SetU32BE(jp2.data() + header, static_cast<uint32_t>(newHeaderLength));
  return jp2;
}

}  // namespace pictrim
