#include "eps.h"

#include "bytereader.h"
#include "metafile.h"
#include "tiff_format.h"

namespace pictrim {

namespace {

constexpr const char* kFormat = "EPS";

}  // namespace

TGraphic ReadEPS(std::span<const uint8_t> file, const std::string& path) {
  ByteReader in(file, kFormat);
  if (file.size() >= 4 && file[0] == 0xC5 && file[1] == 0xD0 && file[2] == 0xD3 && file[3] == 0xC6) {
    // The DOS EPS binary header: where the PostScript, the WMF preview and the TIFF preview lie.
    in.Skip(4 + 8);  // signature, PostScript offset and length
    uint32_t wmfOffset = in.U32LE(), wmfLength = in.U32LE();
    uint32_t tiffOffset = in.U32LE(), tiffLength = in.U32LE();
    if (tiffLength) {
      in.Seek(tiffOffset);
      return TiffFormat.Read(in.Bytes(tiffLength), path);
    }
    if (wmfLength) {
      in.Seek(wmfOffset);
      return MetafileFormat.Read(in.Bytes(wmfLength), path);
    }
    in.Fail("the file has no preview picture, and PostScript is not rendered");
  }
  if (file.size() >= 2 && file[0] == '%' && file[1] == '!')
    in.Fail("the file is PostScript without a preview picture, and PostScript is not rendered");
  in.Fail("the file is not an Encapsulated PostScript file");
}

const PictureFormat EpsFormat{"EPS", ReadEPS, nullptr};

}  // namespace pictrim
