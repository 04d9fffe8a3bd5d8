# The version resource of the programs an integrator gets: file and product version
# from library/Version.h (200 = version 2.00 = 2.0.0.0), the company and product names
# of the installation (its registry key SOFTWARE\Tarvolin\Orvex), and a description
# of the file.
file(STRINGS ${CMAKE_SOURCE_DIR}/library/Version.h cd_version_define
     REGEX "^#define CD_LIBRARY_VERSION [0-9]+$")
if(NOT cd_version_define)
  message(FATAL_ERROR "library/Version.h defines no CD_LIBRARY_VERSION")
endif()
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" CD_LIBRARY_VERSION "${cd_version_define}")
math(EXPR CD_VERSION_MAJOR "${CD_LIBRARY_VERSION} / 100")
math(EXPR CD_VERSION_MINOR "${CD_LIBRARY_VERSION} % 100")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/library/Version.h)

# cd_version_resource(target "description"): call after the target's OUTPUT_NAME is set.
function(cd_version_resource target description)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(CD_FILE_TYPE VFT_DLL)
    set(CD_FILE_NAME ${name}.dll)
  else()
    set(CD_FILE_TYPE VFT_APP)
    set(CD_FILE_NAME ${name}.exe)
  endif()
  set(CD_FILE_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionInfo.rc.in ${rc} @ONLY)
  # windres takes none of the compilers' options: an object library of its own.
  add_library(${target}_version OBJECT ${rc})
  set_property(TARGET ${target}_version PROPERTY COMPILE_OPTIONS "")
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version>)
endfunction()
