// SGI pictures, read as "The SGI Image File Format, Version 1.00" (Silicon Graphics) lays them
// out: a 512-byte header, then either every channel's rows verbatim, bottom row first, or a table
// of each row's offset and one of its length, and the run-length encoded rows where those point.
#include "sgi.h"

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

constexpr const char* kFormat = "SGI";

constexpr uint16_t kMagic = 474;
constexpr uint64_t kHeaderSize = 512;
enum Storage : uint8_t { kVerbatim = 0, kRunLength = 1 };
constexpr uint64_t kUnreadFields = 4 + 4 + 4 + 80;  // minimum and maximum value, unused, name
constexpr uint32_t kNormalColormap = 0;  // the samples are the colours themselves

// A run-length code: the low seven bits count samples (0 ends the row); with the top bit set they
// follow as they are, without it one sample is repeated.
constexpr uint32_t kCountMask = 0x7F, kLiteral = 0x80;

struct SGIHeader {
  uint8_t storage = kVerbatim;
  uint8_t bytesPerChannel = 0;
  uint16_t dimension = 0;
  uint16_t width = 0, height = 0, channels = 0;
  uint32_t colormap = kNormalColormap;

  // A one-dimensional picture is one row; one of fewer than three dimensions has one channel.
  uint16_t Rows() const { return dimension == 1 ? 1 : height; }
  uint16_t Channels() const { return dimension < 3 ? 1 : channels; }
  // Gray, gray with alpha, RGB, RGB with alpha; further channels are not part of the colour.
  int UsedChannels() const { return Channels() > 4 ? 4 : Channels(); }
  uint32_t MaxValue() const { return bytesPerChannel == 1 ? 255 : 65535; }
};

SGIHeader ReadSGIHeader(SourceReader& in) {
  if (in.U16BE() != kMagic) in.Fail("the file is not an SGI picture");
  SGIHeader h;
  h.storage = in.U8();
  h.bytesPerChannel = in.U8();
  h.dimension = in.U16BE();
  h.width = in.U16BE();
  h.height = in.U16BE();
  h.channels = in.U16BE();
  in.Skip(kUnreadFields);
  h.colormap = in.U32BE();
  return h;
}

void CheckSGIHeader(const SourceReader& in, const SGIHeader& h) {
  if (h.storage > kRunLength) in.Fail(FormatText("storage format %d is not supported", h.storage));
  if (h.bytesPerChannel != 1 && h.bytesPerChannel != 2)
    in.Fail(FormatText("%d bytes per channel are not supported", h.bytesPerChannel));
  if (h.dimension < 1 || h.dimension > 3)
    in.Fail(FormatText("dimension %d is not supported", h.dimension));
  if (h.colormap != kNormalColormap)
    in.Fail(FormatText("colour map type %u is not supported", h.colormap));
  if (h.Channels() == 0) in.Fail("the picture has no channels");
}

uint32_t ReadSample(SourceReader& in, int bytes) { return bytes == 1 ? in.U8() : in.U16BE(); }

// One run-length encoded row of one channel into samples. A row that runs longer than the picture
// is cut; one that ends early leaves zeros.
void DecodeRow(SourceReader& in, int bytes, std::vector<uint32_t>& samples) {
  size_t i = 0;
  while (i < samples.size()) {
    uint32_t code = ReadSample(in, bytes);
    uint32_t count = code & kCountMask;
    if (count == 0) break;
    if (code & kLiteral) {
      for (; count > 0; --count) {
        uint32_t v = ReadSample(in, bytes);
        if (i < samples.size()) samples[i++] = v;
      }
    } else {
      uint32_t v = ReadSample(in, bytes);
      for (; count > 0 && i < samples.size(); --count) samples[i++] = v;
    }
  }
  for (; i < samples.size(); ++i) samples[i] = 0;
}

// The rows of the channels: row y of channel z is the (z * rows + y)th, verbatim or where the
// offset table points. Each channel is read through a reader of its own, so that the channels'
// rows, which lie apart in the file, are each read a buffer at a time.
class ChannelRows {
 public:
  // Reads the offset table of run-length encoded rows, or checks that the verbatim rows are all
  // there, before any picture is made.
  ChannelRows(SourceReader& in, const SGIHeader& h) : h_(h) {
    in.Seek(kHeaderSize);
    const uint64_t rows = uint64_t{h.Rows()} * h.Channels();
    if (h.storage != kRunLength) {
      in.Require(rows * h.width * h.bytesPerChannel);
    } else {
      in.Require(rows * 8);  // the offsets, then the lengths
      starts_.resize(rows);
      for (uint32_t& s : starts_) s = in.U32BE();
      for (uint32_t s : starts_)
        if (s > in.Size()) in.Fail("a row offset points beyond the end of the file");
    }
    channels_.assign(static_cast<size_t>(h.UsedChannels()), in);
  }

  // Decodes row y (counted from the bottom) of each used channel into samples[z].
  void Read(int y, std::vector<std::vector<uint32_t>>& samples) {
    for (int z = 0; z < h_.UsedChannels(); ++z) {
      const uint64_t row = static_cast<uint64_t>(z) * h_.Rows() + static_cast<uint64_t>(y);
      std::vector<uint32_t>& out = samples[static_cast<size_t>(z)];
      SourceReader& in = channels_[static_cast<size_t>(z)];
      if (h_.storage == kRunLength) {
        in.Seek(starts_[row]);
        DecodeRow(in, h_.bytesPerChannel, out);
      } else {
        in.Seek(kHeaderSize + row * h_.width * h_.bytesPerChannel);
        for (uint32_t& s : out) s = ReadSample(in, h_.bytesPerChannel);
      }
    }
  }

 private:
  const SGIHeader& h_;
  std::vector<uint32_t> starts_;
  std::vector<SourceReader> channels_;
};

// One row of samples as 24-bit pixels, alpha drawn over white.
void PutRow(const SGIHeader& h, const std::vector<std::vector<uint32_t>>& samples, uint8_t* line) {
  const int used = h.UsedChannels();
  for (int x = 0; x < h.width; ++x) {
    uint8_t c[4];
    for (int z = 0; z < used; ++z)
      c[z] = ScaleSample(samples[static_cast<size_t>(z)][static_cast<size_t>(x)], h.MaxValue());
    if (used <= 2) {
      uint8_t gray = used == 2 ? OverWhite(c[0], c[1]) : c[0];
      PutRGB(line, x, gray, gray, gray);
    } else if (used == 3) {
      PutRGB(line, x, c[0], c[1], c[2]);
    } else {
      PutRGB(line, x, OverWhite(c[0], c[3]), OverWhite(c[1], c[3]), OverWhite(c[2], c[3]));
    }
  }
}

// The rows from the top: each is found where the file keeps it, bottom row first, and read as it is
// asked for.
class SgiRows : public OwnRows {
 public:
  SgiRows(ByteSource& source, RowsFor use) : OwnRows(use, kFormat), in_(source, kFormat) {
    h_ = ReadSGIHeader(in_);
    CheckSGIHeader(in_, h_);
    if (h_.storage == kRunLength) Reserve(uint64_t{h_.Rows()} * h_.Channels() * sizeof(uint32_t));
    rows_.emplace(in_, h_);
    CheckHeaderSize(use, h_.width, h_.Rows(), kFormat);
    Width = h_.width;
    Height = h_.Rows();
    Reserve(uint64_t{h_.width} * static_cast<uint64_t>(h_.UsedChannels()) * sizeof(uint32_t));
    samples_.assign(static_cast<size_t>(h_.UsedChannels()), std::vector<uint32_t>(h_.width));
  }

  void ReadRow(uint8_t* bgr) override {
    rows_->Read(h_.Rows() - 1 - next_++, samples_);
    PutRow(h_, samples_, bgr);
  }

 private:
  SourceReader in_;
  SGIHeader h_;
  std::optional<ChannelRows> rows_;
  std::vector<std::vector<uint32_t>> samples_;
  int next_ = 0;
};

std::unique_ptr<PictureRows> OpenSGIRows(std::unique_ptr<ByteSource>& source, const std::string&) {
  return OpenOwnRows<SgiRows>(source);
}

}  // namespace

TGraphic ReadSGI(std::span<const uint8_t> file, const std::string&) { return ReadOwnWhole<SgiRows>(file); }

const PictureFormat SgiFormat{"SGI", ReadSGI, nullptr, OpenSGIRows};

}  // namespace pictrim
