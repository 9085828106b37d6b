// The Encapsulated PostScript reader: previews only, the PostScript is never run.
#include "eps.h"

#include "reader_test_support.h"

namespace pictrim {
namespace {

const std::string kPostScript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 2\nshowpage\n";

// The DOS EPS binary header: signature, then offset and length of the PostScript, the WMF preview
// and the TIFF preview, and a checksum.
Bytes DosEps(uint32_t wmfOffset, uint32_t wmfLength, uint32_t tiffOffset, uint32_t tiffLength) {
  Bytes b;
  b.U8s({0xC5, 0xD0, 0xD3, 0xC6}).U32LE(30).U32LE(static_cast<uint32_t>(kPostScript.size()));
  b.U32LE(wmfOffset).U32LE(wmfLength).U32LE(tiffOffset).U32LE(tiffLength).U16LE(0xFFFF);
  return b.Text(kPostScript);
}

TEST(EPSReader, TiffPreviewIsThePicture) {
  TGraphic picture = EpsFormat.Read(ReadTestFile("eps/tiff_preview.eps"), "x.eps");
  ExpectPixels(picture.Image, 4, 2,
               {kRed, kGreen, kBlue, kWhite, kBlack, RGBToColor(128, 64, 32), RGBToColor(0, 255, 255),
                RGBToColor(255, 255, 0)});
}

TEST(EPSReader, WithoutPreviewThePostScriptIsNotRendered) {
  Bytes plain;
  plain.Text(kPostScript);
  ExpectInvalid(EpsFormat, plain.data,
                "Cannot load EPS image: the file is PostScript without a preview picture");
  ExpectInvalid(EpsFormat, DosEps(0, 0, 0, 0).data, "the file has no preview picture");
  ExpectInvalid(EpsFormat, Bytes().Text("GIF89a").data, "not an Encapsulated PostScript file");
}

TEST(EPSReader, PreviewOutsideTheFileIsAnError) {
  Bytes beyond = DosEps(0, 0, 30 + static_cast<uint32_t>(kPostScript.size()), 100);
  beyond.Fill(10);
  ExpectInvalid(EpsFormat, beyond.data, "Cannot load EPS image: the file is truncated");
  ExpectInvalid(EpsFormat, DosEps(0, 0, 100000, 4).data, "an offset points beyond");
  ExpectInvalid(EpsFormat, DosEps(0, 0, 0, 0).PadTo(20).data, "the file is truncated");
}

}  // namespace
}  // namespace pictrim
