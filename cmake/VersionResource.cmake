# The version resource of the programs an integrator gets: file and product version
# from library/Version.h (200 = version 2.00 = 2.0.0.0), the company and product names
# of the installation (its registry key SOFTWARE\Tarvolin\Orvex), a description of
# the file in English that names the build, and the commit it was built from.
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

# The commit the build comes from (SourceState.h), asked of git at every build.
# CD_SOURCE_COMMIT and CD_SOURCE_COMMIT_TIME stand in for git in a copy of the sources
# without the repository.
set(CD_SOURCE_COMMIT "" CACHE STRING "The commit of the sources when git cannot tell (empty: ask git)")
set(CD_SOURCE_COMMIT_TIME "" CACHE STRING "That commit's time in seconds since 1970")
set(CD_SOURCE_STATE_H ${CMAKE_BINARY_DIR}/generated/SourceState.h)
add_custom_target(cd_source_state
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${CD_SOURCE_STATE_H}
          -DCOMMIT=${CD_SOURCE_COMMIT} -DCOMMIT_TIME=${CD_SOURCE_COMMIT_TIME}
          -P ${CMAKE_SOURCE_DIR}/cmake/SourceState.cmake
  BYPRODUCTS ${CD_SOURCE_STATE_H}
  VERBATIM)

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
  target_include_directories(${target}_version PRIVATE ${CMAKE_BINARY_DIR}/generated)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${CD_SOURCE_STATE_H})
  add_dependencies(${target}_version cd_source_state)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version>)
endfunction()
