# Run by the build at every build (cmake -P): writes SourceState.h, the commit the
# sources come from and its time, and touches the file only when they changed, so a
# build of an unchanged tree rebuilds nothing. The commit names the build in the
# version resources and in CdHost; its time is the programs' PE time stamp (the
# linker takes SOURCE_DATE_EPOCH), so two builds of one commit give the same bytes.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... [-DCOMMIT=... -DCOMMIT_TIME=...] -P SourceState.cmake
#
# COMMIT and COMMIT_TIME, when given, stand for what git would say (a copy of the
# sources without the repository). A tree with changes not committed gets "-modified"
# after the commit.
if(NOT COMMIT)
  execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT COMMIT MATCHES "^[0-9a-f]+$")
    set(COMMIT unknown)
    set(COMMIT_TIME 0)
  else()
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct HEAD
                    OUTPUT_VARIABLE COMMIT_TIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND git -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE changed OUTPUT_QUIET ERROR_QUIET)
    if(changed)
      string(APPEND COMMIT "-modified")
    endif()
  endif()
endif()
if(NOT COMMIT_TIME MATCHES "^[0-9]+$")
  set(COMMIT_TIME 0)
endif()
string(SUBSTRING "${COMMIT}" 0 12 COMMIT_SHORT)
if(COMMIT MATCHES "-modified$")
  string(APPEND COMMIT_SHORT "-modified")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "// Written by cmake/SourceState.cmake at every build; plain #defines for windres too.
#pragma once
#define CD_COMMIT \"${COMMIT}\"
#define CD_COMMIT_SHORT \"${COMMIT_SHORT}\"
#define CD_COMMIT_TIME ${COMMIT_TIME}
")
