# Win32 targets: PE programs with MinGW-w64 (natively on Windows or cross-compiled on Linux),
# Winelib in a native Linux build.
#
#   pictrim_win32_library(name [OBJECT] sources...)     static (or object) library of Win32 code
#   pictrim_win32_executable(name GUI|CONSOLE sources...) program; .rc files become resources
#   pictrim_version_resource(target description)        a PE program's version resource
#
# On Linux g++ stays the compiler; a launcher hands each compile and link of these targets to
# wineg++, so native static libraries (compiled with -fPIC) link into the Winelib program.

if(PICTRIM_WIN32 AND NOT WIN32)
  find_program(PICTRIM_WINEGXX wineg++ PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(PICTRIM_WRC wrc)
  if(NOT PICTRIM_WINEGXX OR NOT PICTRIM_WRC)
    message(FATAL_ERROR "PICTRIM_WIN32 needs wineg++ and wrc (packages wine64-tools, libwine-dev)")
  endif()
  set(PICTRIM_WIN32_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/wineg++-launcher)
endif()

if(WIN32)
  enable_language(RC)
endif()

function(pictrim_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(PICTRIM_RC_NAME ${target})
  set(PICTRIM_RC_DESCRIPTION ${description})
  set(PICTRIM_RC_MINOR ${PROJECT_VERSION_MINOR})
  set(PICTRIM_RC_PATCH ${PROJECT_VERSION_PATCH})
  if(NOT PICTRIM_RC_MINOR)
    set(PICTRIM_RC_MINOR 0)
  endif()
  if(NOT PICTRIM_RC_PATCH)
    set(PICTRIM_RC_PATCH 0)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

function(_pictrim_win32_setup target)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES
      CXX_COMPILER_LAUNCHER ${PICTRIM_WIN32_LAUNCHER}
      CXX_LINKER_LAUNCHER ${PICTRIM_WIN32_LAUNCHER})
  endif()
  # The system's headers trip the pedantic warnings that portable code keeps.
  target_compile_options(${target} PRIVATE -Wno-pedantic -Wno-conversion -Wno-shadow)
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX STRICT)
endfunction()

function(pictrim_win32_library name)
  set(kind STATIC)
  set(sources ${ARGN})
  if(sources MATCHES "^OBJECT;")
    set(kind OBJECT)
    list(REMOVE_AT sources 0)
  endif()
  add_library(${name} ${kind} ${sources})
  _pictrim_win32_setup(${name})
endfunction()

function(pictrim_win32_executable name subsystem)
  set(sources)
  set(resources)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.rc$")
      list(APPEND resources ${src})
    else()
      list(APPEND sources ${src})
    endif()
  endforeach()
  if(WIN32)
    if(subsystem STREQUAL "GUI")
      add_executable(${name} WIN32 ${sources} ${resources})
    else()
      add_executable(${name} ${sources} ${resources})
    endif()
    # windres finds the files that an .rc names (the manifest) beside it.
    foreach(rc IN LISTS resources)
      get_filename_component(rc_abs ${rc} ABSOLUTE)
      get_filename_component(rc_dir ${rc_abs} DIRECTORY)
      set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${rc_dir})
    endforeach()
  else()
    set(res_files)
    foreach(rc IN LISTS resources)
      get_filename_component(rc_abs ${rc} ABSOLUTE)
      get_filename_component(rc_dir ${rc_abs} DIRECTORY)
      get_filename_component(rc_name ${rc} NAME_WE)
      file(GLOB rc_extra ${rc_dir}/*.manifest ${rc_dir}/*.ico)
      set(res ${CMAKE_CURRENT_BINARY_DIR}/${name}_${rc_name}.res)
      # wrc resolves file names in the .rc relative to the working directory.
      add_custom_command(OUTPUT ${res}
        COMMAND ${PICTRIM_WRC} -o ${res} ${rc_abs}
        WORKING_DIRECTORY ${rc_dir}
        DEPENDS ${rc_abs} ${rc_extra}
        COMMENT "Compiling resources ${rc}")
      list(APPEND res_files ${res})
    endforeach()
    add_executable(${name} ${sources} ${res_files})
    set_target_properties(${name} PROPERTIES SUFFIX ".exe")
    if(subsystem STREQUAL "GUI")
      target_link_options(${name} PRIVATE -mwindows)
    else()
      target_link_options(${name} PRIVATE -mconsole)
    endif()
    foreach(res IN LISTS res_files)
      target_link_options(${name} PRIVATE ${res})
    endforeach()
  endif()
  _pictrim_win32_setup(${name})
endfunction()
