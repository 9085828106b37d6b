// The native build links libheif: the table holds its functions.
#include "heif_library.h"

namespace pictrim {

const HeifFunctions& Libheif(const char*) {
  static const HeifFunctions functions = [] {
    HeifFunctions f;
#define PICTRIM_HEIF_LINKED(name) f.name = &::name;
    PICTRIM_HEIF_FUNCTIONS(PICTRIM_HEIF_LINKED)
#undef PICTRIM_HEIF_LINKED
    return f;
  }();
  return functions;
}

}  // namespace pictrim
