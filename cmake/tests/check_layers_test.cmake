# cmake -DSOURCE=<source folder> -DWORK=<scratch folder> -P check_layers_test.cmake
# The layer check against probe trees: each probe is one include that reaches up or across the
# layers (the segment into the server, the demuxer into the transport-stream writer, a room of
# the server into the dispatch above it, the probe tool into the server) and must fail the
# check with its file, line and reason; the same tree without the probe passes.
cmake_minimum_required(VERSION 3.18)

set(probes
  "core/segment/probe.cpp|mediaserver/vod/ZOVVODChannel.h|core/segment may not include mediaserver/vod"
  "core/demux/probe.cpp|core/mpegts/Ap4Mpeg2Ts.h|core/demux may not include core/mpegts"
  "mediaserver/vod/probe.cpp|mediaserver/server/ZOVMediaServer.h|mediaserver/vod may not include mediaserver/server"
  "mediaserver/system/probe.cpp|mediaserver/vod/ZOVVODManager.h|mediaserver/system may not include mediaserver/vod"
  "app/zovmediainfo/probe.cpp|mediaserver/vod/ZOVVODChannel.h|app/zovmediainfo may not include mediaserver/vod"
  "core/segment/probe.cpp|core/segment/tests/probe.h|production code may not include tests")

function(run_check root result_out output_out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${SOURCE}/cmake/CheckLayers.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_out} ${result} PARENT_SCOPE)
  set(${output_out} "${output}" PARENT_SCOPE)
endfunction()

# A tree of empty headers named as the real ones, so that every include resolves.
file(REMOVE_RECURSE ${WORK})
foreach(header mediaserver/vod/ZOVVODChannel.h mediaserver/vod/ZOVVODManager.h
               mediaserver/server/ZOVMediaServer.h core/mpegts/Ap4Mpeg2Ts.h
               core/segment/tests/probe.h core/demux/ZOVIDemuxer.h)
  file(WRITE ${WORK}/${header} "#pragma once\n")
endforeach()
file(WRITE ${WORK}/core/segment/legal.cpp "#include \"core/demux/ZOVIDemuxer.h\"\n")
run_check(${WORK} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a tree of legal includes was refused:\n${output}")
endif()

foreach(probe IN LISTS probes)
  string(REPLACE "|" ";" parts "${probe}")
  list(GET parts 0 file)
  list(GET parts 1 included)
  list(GET parts 2 why)
  file(WRITE ${WORK}/${file} "// probe\n#include \"${included}\"\n")
  run_check(${WORK} result output)
  file(REMOVE ${WORK}/${file})
  if(result EQUAL 0)
    message(FATAL_ERROR "${file} including ${included} passed the layer check")
  endif()
  string(FIND "${output}" "${file}:2: #include \"${included}\"" at_line)
  string(FIND "${output}" "(${why})" at_reason)
  if(at_line EQUAL -1 OR at_reason EQUAL -1)
    message(FATAL_ERROR "${file} including ${included} was refused without naming its line "
      "and \"${why}\":\n${output}")
  endif()
endforeach()
message(STATUS "every probe refused")
