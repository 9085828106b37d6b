# Win32 targets, built with MinGW-w64: natively on Windows, or cross-compiled on Linux with
# cmake/mingw-w64-x86_64.cmake (scripts/build win64), where Wine runs them.
#
#   pictrim_win32_library(name sources...)               static library of Win32 code
#   pictrim_win32_executable(name GUI|CONSOLE sources...) program; .rc files become resources
#   pictrim_version_resource(target description)         a program's icon and version resource

if(PICTRIM_WIN32 AND NOT WIN32)
  message(STATUS "The Win32 targets need a Windows compiler (scripts/build win64): off here")
  set(PICTRIM_WIN32 OFF)
endif()
if(WIN32)
  enable_language(RC)
  # The programs' icon, drawn by a script of ours at the sizes that Windows shows.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(PICTRIM_ICON ${CMAKE_BINARY_DIR}/pictrim.ico)
  add_custom_command(OUTPUT ${PICTRIM_ICON}
                     COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/make_icon.py ${PICTRIM_ICON}
                     DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make_icon.py
                     COMMENT "Drawing the programs' icon" VERBATIM)
  add_custom_target(pictrim_icon DEPENDS ${PICTRIM_ICON})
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
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${PICTRIM_ICON})
  add_dependencies(${target} pictrim_icon)
endfunction()

function(_pictrim_win32_setup target)
  # The system's headers trip the pedantic warnings that portable code keeps.
  target_compile_options(${target} PRIVATE -Wno-pedantic -Wno-conversion -Wno-shadow)
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX STRICT)
endfunction()

function(pictrim_win32_library name)
  add_library(${name} STATIC ${ARGN})
  _pictrim_win32_setup(${name})
endfunction()

function(pictrim_win32_executable name subsystem)
  if(subsystem STREQUAL "GUI")
    add_executable(${name} WIN32 ${ARGN})
  else()
    add_executable(${name} ${ARGN})
  endif()
  # windres finds the files that an .rc names (the manifest, an icon) beside it; a change to one
  # of them compiles the resources again.
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.rc$")
      get_filename_component(rc_abs ${src} ABSOLUTE)
      get_filename_component(rc_dir ${rc_abs} DIRECTORY)
      file(GLOB rc_files CONFIGURE_DEPENDS ${rc_dir}/*.manifest ${rc_dir}/*.ico)
      set_property(SOURCE ${src} APPEND PROPERTY INCLUDE_DIRECTORIES ${rc_dir})
      set_property(SOURCE ${src} APPEND PROPERTY OBJECT_DEPENDS ${rc_files})
    endif()
  endforeach()
  _pictrim_win32_setup(${name})
endfunction()
