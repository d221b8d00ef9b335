# cmake -DROOT=<source folder> -P CheckLayers.cmake
# Fails when a file of the project includes a project file of a folder its own folder may not
# include: the layers of the README's "Layout", lowest first. Each folder may include itself
# and the folders listed for it; a tests/ folder may also include the tests/ folders of those.
# Production code includes no tests/ folder. Both #include "…" and #include <…> count; a
# quoted path is looked up beside the including file first, as the compiler does, and `..`
# is resolved before the folder is told. Run on every build (the target zov_layers).
cmake_minimum_required(VERSION 3.18)

set(ZOV_LAYERS
  "util:"
  "core/foundation:"
  "core/codec:core/foundation|util"
  "core/isomedia:core/codec|core/foundation|util"
  "core/matroska:core/codec|core/foundation|util"
  "core/mpegts:core/foundation|util"
  "core/fmp4:core/codec|core/foundation|util"
  "core/subtitles:core/codec|core/foundation|util"
  "core/transcode:core/codec|core/foundation|util"
  "core/http:core/foundation|util"
  "core/demux:core/isomedia|core/matroska|core/subtitles|core/codec|core/foundation|util"
  "core/segment:core/demux|core/mpegts|core/fmp4|core/subtitles|core/transcode|core/isomedia|core/matroska|core/codec|core/foundation|util"
  "mediaserver/common:core/http|core/foundation|util"
  "mediaserver/shares:mediaserver/common|core/http|core/foundation|util"
  "mediaserver/discovery:mediaserver/common|core/http|core/foundation|util"
  "mediaserver/system:mediaserver/shares|mediaserver/common|core/http|core/foundation|util"
  "mediaserver/vod:mediaserver/shares|mediaserver/common|core/segment|core/demux|core/http|core/foundation|core/isomedia|core/matroska|core/mpegts|core/fmp4|core/subtitles|core/transcode|core/codec|util"
  "mediaserver/media:mediaserver/vod|mediaserver/shares|mediaserver/common|core/http|core/foundation|util"
  "mediaserver/web:mediaserver/system|mediaserver/shares|mediaserver/common|core/demux|core/http|core/foundation|util"
  "mediaserver/server:mediaserver/web|mediaserver/media|mediaserver/vod|mediaserver/system|mediaserver/discovery|mediaserver/shares|mediaserver/common|core/segment|core/demux|core/http|core/foundation|core/isomedia|core/matroska|core/mpegts|core/fmp4|core/subtitles|core/transcode|core/codec|util"
  "app/ZovMediaServerApp:mediaserver/server|mediaserver/web|mediaserver/media|mediaserver/vod|mediaserver/system|mediaserver/discovery|mediaserver/shares|mediaserver/common|core/segment|core/demux|core/http|core/foundation|core/isomedia|core/matroska|core/mpegts|core/fmp4|core/subtitles|core/transcode|core/codec|util"
  "app/zovmediainfo:core/segment|core/demux|core/foundation|core/isomedia|core/matroska|core/mpegts|core/fmp4|core/subtitles|core/transcode|core/codec|util"
  "bench:app/ZovMediaServerApp|mediaserver/server|mediaserver/web|mediaserver/media|mediaserver/vod|mediaserver/system|mediaserver/discovery|mediaserver/shares|mediaserver/common|core/segment|core/demux|core/http|core/foundation|core/isomedia|core/matroska|core/mpegts|core/fmp4|core/subtitles|core/transcode|core/codec|util")

set(folders "")
foreach(entry IN LISTS ZOV_LAYERS)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(LENGTH parts count)
  set(allowed "")
  if(count GREATER 1)
    list(GET parts 1 allowed)
    string(REPLACE "|" ";" allowed "${allowed}")
  endif()
  list(APPEND folders ${folder})
  set(ALLOWED_${folder} ${folder} ${allowed})
endforeach()

# The folder of the table a path (relative to ROOT) lies in, the longest that fits ("" when
# none), and whether it lies in that folder's tests/.
function(zov_owner path folder_out tests_out)
  set(best "")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" best_length)
    if(length GREATER best_length)
      string(FIND "${path}" "${folder}/" at)
      if(at EQUAL 0)
        set(best "${folder}")
      endif()
    endif()
  endforeach()
  set(tests FALSE)
  if(best)
    string(FIND "${path}" "${best}/tests/" at)
    if(at EQUAL 0)
      set(tests TRUE)
    endif()
  endif()
  set(${folder_out} "${best}" PARENT_SCOPE)
  set(${tests_out} ${tests} PARENT_SCOPE)
endfunction()

set(sources "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found LIST_DIRECTORIES false
    ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.c ${ROOT}/${folder}/*.cpp)
  list(APPEND sources ${found})
endforeach()
list(REMOVE_DUPLICATES sources)
list(FILTER sources EXCLUDE REGEX "/node_modules/")

set(bad "")
foreach(file IN LISTS sources)
  file(RELATIVE_PATH relative ${ROOT} ${file})
  zov_owner("${relative}" folder in_tests)
  if(NOT folder)
    continue()
  endif()
  get_filename_component(file_dir ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(included "${CMAKE_MATCH_2}")
    set(target "")
    if(quote STREQUAL "\"" AND EXISTS ${file_dir}/${included})
      get_filename_component(target ${file_dir}/${included} ABSOLUTE)
    else()
      get_filename_component(target ${ROOT}/${included} ABSOLUTE)
    endif()
    file(RELATIVE_PATH target ${ROOT} ${target})
    zov_owner("${target}" target_folder target_in_tests)
    if(NOT target_folder)
      continue()  # a system or generated header outside the layers
    endif()
    set(why "")
    if(NOT target_folder IN_LIST ALLOWED_${folder})
      set(why "${folder} may not include ${target_folder}")
    elseif(target_in_tests AND NOT in_tests AND NOT folder STREQUAL "bench")
      set(why "production code may not include tests")
    endif()
    if(why)
      # The line number, for the message: count the lines before the include's text.
      file(READ ${file} text)
      string(FIND "${text}" "${line}" at)
      set(number "?")
      if(at GREATER -1)
        string(SUBSTRING "${text}" 0 ${at} before)
        string(REGEX MATCHALL "\n" breaks "${before}")
        list(LENGTH breaks number)
        math(EXPR number "${number} + 1")
      endif()
      if(quote STREQUAL "<")
        set(written "<${included}>")
      else()
        set(written "\"${included}\"")
      endif()
      string(APPEND bad "\n  ${relative}:${number}: #include ${written} reaches ${target} (${why})")
    endif()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "Includes that reach up or across the layers "
    "(each folder may include itself and the folders below it; see the README's Layout):${bad}")
endif()
