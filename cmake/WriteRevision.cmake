# Script mode: SOURCE_DIR and OUTPUT are given with -D.
# The revision is "<branch>.<40-hex commit>"; outside a git checkout "unknown." and 40 zeros.
set(branch "unknown")
set(commit "0000000000000000000000000000000000000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    string(LENGTH "${out}" len)
    if(len EQUAL 40)
      set(commit "${out}")
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE b RESULT_VARIABLE rc2
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(rc2 EQUAL 0 AND NOT b STREQUAL "")
        set(branch "${b}")
      endif()
    endif()
  endif()
endif()
set(content "// Generated at build time; do not edit.\n#pragma once\n#define MEDIASERVER_GIT_REVISION \"${branch}.${commit}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
