// The native build loads Debian's libheif the first time a HEIF or AVIF picture is read, not at
// start: libheif brings its HEVC and AV1 decoders, whose loading and set-up would otherwise cost
// every run of the program several milliseconds, more than the rest of its start together.
#include <dlfcn.h>

#include <string>

#include "heif_library.h"

namespace pictrim {

namespace {

// Debian's soname of libheif 1.x, found on the system's library path (never the current folder).
constexpr const char* kLibheif = "libheif.so.1";

}  // namespace

LoadedLibheif LoadLibheif() {
  LoadedLibheif loaded;
  void* library = dlopen(kLibheif, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    loaded.missing = std::string(kLibheif) + " could not be loaded" + (error ? std::string(": ") + error : "");
    return loaded;
  }
  // The library stays loaded until the program ends.
#define PICTRIM_HEIF_LOAD(name)                                                              \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));        \
  if (!loaded.functions.name && loaded.missing.empty())                                      \
    loaded.missing = std::string(kLibheif) + " has no function " #name;
  PICTRIM_HEIF_FUNCTIONS(PICTRIM_HEIF_LOAD)
#undef PICTRIM_HEIF_LOAD
  return loaded;
}

}  // namespace pictrim
