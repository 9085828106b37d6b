// Wavefront RLA pictures, read as Wavefront's description of the RLA file of the Advanced
// Visualizer 3.0 lays them out: a 740-byte header, a table of each scan line's offset, and the scan
// lines, bottom one first, each channel of a line run-length encoded behind its byte count.
#include "rla.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytereader.h"
#include "own_rows.h"
#include "pixels.h"
#include "source_reader.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "RLA";

constexpr uint64_t kHeaderSize = 740;
// Where the fields read here start: the active window (left, right, bottom, top), which is the
// picture (the full window before it is not); storage type and channel counts; channel bits.
constexpr uint64_t kActiveWindowOffset = 8, kStorageTypeOffset = 18, kChannelBitsOffset = 658;
constexpr int16_t kIntegerChannels = 0;  // storage and matte types; others hold floating point
// Files from before the bit fields were added leave them 0: 8 bits.
constexpr int16_t kOldFileBits = 8;

struct RLAHeader {
  int32_t left = 0, right = 0, bottom = 0, top = 0;
  int16_t storageType = kIntegerChannels;
  int16_t colorChannels = 0, matteChannels = 0;
  int16_t colorBits = kOldFileBits, matteType = kIntegerChannels, matteBits = kOldFileBits;

  int64_t Width() const { return int64_t{right} - left + 1; }
  int64_t Height() const { return int64_t{top} - bottom + 1; }
  int Channels() const { return colorChannels + matteChannels; }
  int BitsOf(int channel) const { return channel < colorChannels ? colorBits : matteBits; }
};

RLAHeader ReadRLAHeader(SourceReader& in) {
  in.Require(kHeaderSize);
  RLAHeader h;
  in.Seek(kActiveWindowOffset);
  h.left = in.I16BE(), h.right = in.I16BE(), h.bottom = in.I16BE(), h.top = in.I16BE();
  in.Seek(kStorageTypeOffset);
  h.storageType = in.I16BE();
  h.colorChannels = in.I16BE();
  h.matteChannels = in.I16BE();
  in.Seek(kChannelBitsOffset);
  const int16_t colorBits = in.I16BE();
  h.matteType = in.I16BE();
  const int16_t matteBits = in.I16BE();
  if (colorBits != 0) h.colorBits = colorBits;
  if (matteBits != 0) h.matteBits = matteBits;
  return h;
}

void CheckRLAHeader(const SourceReader& in, const RLAHeader& h, RowsFor use) {
  if (h.right < h.left || h.top < h.bottom) in.Fail("the active window is empty");
  if (h.storageType != kIntegerChannels || h.matteType != kIntegerChannels)
    in.Fail("floating-point channels are not supported");
  if (h.colorChannels != 1 && h.colorChannels != 3)
    in.Fail(FormatText("%d colour channels are not supported", h.colorChannels));
  if (h.matteChannels < 0 || h.matteChannels > 1)
    in.Fail(FormatText("%d matte channels are not supported", h.matteChannels));
  if (h.colorBits < 1 || h.colorBits > 16 || h.matteBits < 1 || h.matteBits > 16)
    in.Fail(FormatText("%d bits per channel are not supported", h.colorBits));
  CheckHeaderSize(use, h.Width(), h.Height(), kFormat);
}

// One channel of one scan line: its run-length encoded bytes, a byte plane at a time with the
// most significant plane first when a sample takes two bytes. A count byte c >= 0 repeats the next
// byte c + 1 times; c < 0 copies -c bytes as they are.
void DecodeChannel(ByteReader& in, int sampleBytes, std::vector<uint32_t>& samples) {
  for (uint32_t& s : samples) s = 0;
  for (int plane = 0; plane < sampleBytes; ++plane) {
    size_t x = 0;
    while (x < samples.size() && !in.AtEnd()) {
      int count = static_cast<int8_t>(in.U8());
      if (count >= 0) {
        uint8_t v = in.U8();
        for (int i = 0; i <= count && x < samples.size(); ++i, ++x) samples[x] = (samples[x] << 8) | v;
      } else {
        std::span<const uint8_t> run = in.Bytes(static_cast<uint64_t>(-count));
        for (size_t i = 0; i < run.size() && x < samples.size(); ++i, ++x)
          samples[x] = (samples[x] << 8) | run[i];
      }
    }
    for (; x < samples.size(); ++x) samples[x] <<= 8;  // a short plane reads as zeros
  }
}

// The scan lines, where the offset table says they start.
class ScanLines {
 public:
  // Reads the offset table; the reader stands anywhere.
  ScanLines(SourceReader& in, const RLAHeader& h) : in_(in), h_(h) {
    in.Seek(kHeaderSize);
    in.Require(static_cast<uint64_t>(h.Height()) * 4);
    offsets_.resize(static_cast<size_t>(h.Height()));
    for (uint32_t& offset : offsets_) offset = in.U32BE();
  }

  // Decodes scan line `line` (0 is the bottom one): each channel's samples scaled to 0..255.
  void Read(int64_t line, std::vector<std::vector<uint32_t>>& samples) {
    in_.Seek(offsets_[static_cast<size_t>(line)]);
    for (int c = 0; c < h_.Channels(); ++c) {
      const uint16_t length = in_.U16BE();
      ByteReader encoded(in_.Bytes(length), kFormat);
      const int bits = h_.BitsOf(c);
      std::vector<uint32_t>& channel = samples[static_cast<size_t>(c)];
      DecodeChannel(encoded, (bits + 7) / 8, channel);
      const uint32_t maxValue = (1u << bits) - 1;
      for (uint32_t& s : channel) s = ScaleSample(s, maxValue);
    }
  }

 private:
  SourceReader& in_;
  const RLAHeader& h_;
  std::vector<uint32_t> offsets_;
};

// One scan line as 24-bit pixels: gray or RGB, the matte drawn over white.
void PutLine(const RLAHeader& h, const std::vector<std::vector<uint32_t>>& samples, uint8_t* row) {
  for (int64_t x = 0; x < h.Width(); ++x) {
    const size_t at = static_cast<size_t>(x);
    uint32_t rgb[3];
    for (int i = 0; i < 3; ++i)
      rgb[i] = samples[h.colorChannels == 3 ? static_cast<size_t>(i) : 0][at];
    if (h.matteChannels) {
      const uint32_t alpha = samples[static_cast<size_t>(h.colorChannels)][at];
      for (uint32_t& v : rgb) v = OverWhite(v, alpha);
    }
    PutRGB(row, x, static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]),
           static_cast<uint8_t>(rgb[2]));
  }
}

// The scan lines from the top: each is found where the offset table says, bottom one first, and read
// as it is asked for.
class RlaRows : public OwnRows {
 public:
  RlaRows(ByteSource& source, RowsFor use) : OwnRows(use, kFormat), in_(source, kFormat) {
    h_ = ReadRLAHeader(in_);
    CheckRLAHeader(in_, h_, use);
    lines_.emplace(in_, h_);
    Width = static_cast<int32_t>(h_.Width());
    Height = static_cast<int32_t>(h_.Height());
    Reserve(static_cast<uint64_t>(h_.Width()) * static_cast<uint64_t>(h_.Channels()) * sizeof(uint32_t));
    samples_.assign(static_cast<size_t>(h_.Channels()), std::vector<uint32_t>(static_cast<size_t>(h_.Width())));
  }

  void ReadRow(uint8_t* bgr) override {
    lines_->Read(h_.Height() - 1 - next_++, samples_);
    PutLine(h_, samples_, bgr);
  }

 private:
  SourceReader in_;
  RLAHeader h_;
  std::optional<ScanLines> lines_;
  std::vector<std::vector<uint32_t>> samples_;
  int64_t next_ = 0;
};

std::unique_ptr<PictureRows> OpenRLARows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<RlaRows>(source);
}

}  // namespace

TGraphic ReadRLA(std::span<const uint8_t> file, const std::string&) { return ReadOwnWhole<RlaRows>(file); }

const PictureFormat RlaFormat{"RLA", ReadRLA, nullptr, OpenRLARows};

}  // namespace pictrim
