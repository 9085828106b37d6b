// Readers still being written: each raises a clear error until its format's own unit replaces it.
#include "errors.h"
#include "readers.h"

namespace pictrim {

#define PENDING_READER(Object, ClassName)                                          \
  static TGraphic Object##Pending(std::span<const uint8_t>, const std::string&) {   \
    throw EInvalidGraphic(ClassName " pictures are not supported yet");             \
  }                                                                                 \
  const PictureReader Object{ClassName, Object##Pending};

// Main formats.

// Older formats.
PENDING_READER(TargaReader, "TTargaGraphic")
PENDING_READER(EPSReader, "TEPSGraphic")
PENDING_READER(PCXReader, "TPCXGraphic")
PENDING_READER(RLAReader, "TRLAGraphic")
PENDING_READER(SGIReader, "TSGIGraphic")
PENDING_READER(PSDReader, "TPSDGraphic")
PENDING_READER(PPMReader, "TPPMGraphic")
PENDING_READER(AutodeskReader, "TAutodeskGraphic")
PENDING_READER(PCDReader, "TPCDGraphic")
PENDING_READER(CUTReader, "TCUTGraphic")
PENDING_READER(PSPReader, "TPSPGraphic")

}  // namespace pictrim
