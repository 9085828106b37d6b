// The libheif functions that the HEIF reader calls, as one table of function pointers, filled the
// first time a HEIF or AVIF picture is read. The native build loads Debian's libheif.so.1
// (heif_library_loaded.cpp); the Windows build keeps libheif (LGPL, with its HEVC decoder
// libde265) in DLLs beside the programs (win32/heif_library_win32.cpp), so the programs themselves
// import only system DLLs.
#pragma once

#include <libheif/heif.h>

#include <string>

namespace pictrim {

#define PICTRIM_HEIF_FUNCTIONS(X)                                                                  \
  X(heif_init)                                                                                     \
  X(heif_check_filetype)                                                                           \
  X(heif_context_alloc)                                                                            \
  X(heif_context_free)                                                                             \
  X(heif_context_set_maximum_image_size_limit)                                                     \
  X(heif_context_set_max_decoding_threads)                                                         \
  X(heif_context_read_from_memory_without_copy)                                                    \
  X(heif_context_get_primary_image_handle)                                                         \
  X(heif_image_handle_release)                                                                     \
  X(heif_image_handle_get_ispe_width)                                                              \
  X(heif_image_handle_get_ispe_height)                                                             \
  X(heif_image_handle_get_width)                                                                   \
  X(heif_image_handle_get_height)                                                                  \
  X(heif_image_handle_has_alpha_channel)                                                           \
  X(heif_image_handle_is_premultiplied_alpha)                                                      \
  X(heif_image_handle_get_luma_bits_per_pixel)                                                     \
  X(heif_decoding_options_alloc)                                                                   \
  X(heif_decoding_options_free)                                                                    \
  X(heif_decode_image)                                                                             \
  X(heif_image_release)                                                                            \
  X(heif_image_get_width)                                                                          \
  X(heif_image_get_height)                                                                         \
  X(heif_image_get_plane_readonly)                                                                 \
  X(heif_image_get_bits_per_pixel_range)                                                           \
  X(heif_image_handle_get_color_profile_type)                                                      \
  X(heif_image_handle_get_raw_color_profile_size)                                                  \
  X(heif_image_handle_get_raw_color_profile)

// Each member has the name and type of the libheif function it points to.
struct HeifFunctions {
#define PICTRIM_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
  PICTRIM_HEIF_FUNCTIONS(PICTRIM_HEIF_MEMBER)
#undef PICTRIM_HEIF_MEMBER
};

// The table as the platform's half loads it, and what could not be had (empty when every function
// is there).
struct LoadedLibheif {
  HeifFunctions functions;
  std::string missing;
};

// The platform's half: loads the library and looks up every function. Called once, by Libheif.
LoadedLibheif LoadLibheif();

// The table, complete. When libheif cannot be had (a DLL or one of its functions is missing), raises
// EInvalidGraphic "Cannot load <format> image: ..." naming what is missing, on every call. Safe to
// call from several threads at once.
const HeifFunctions& Libheif(const char* format);

}  // namespace pictrim
