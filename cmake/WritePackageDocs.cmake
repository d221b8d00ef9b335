# Install-time script (install(SCRIPT)): writes the Debian package's documentation into
# share/doc/<package> of the tree being installed. Set before it runs: ZOV_PACKAGE_NAME,
# ZOV_PACKAGE_VERSION, ZOV_PACKAGE_MAINTAINER, ZOV_SOURCE_DIR, ZOV_REVISION_HEADER,
# ZOV_GZIP, ZOV_MAN_PAGES (section 1 pages) and ZOV_LICENSE_FILES (pairs
# "<what>|<licence file>").
#   changelog.gz  one entry for this version, dated by the source's last commit
#   copyright     who made what the package holds, and the licence of every part compiled
#                 into it, the texts taken from the files that came with those parts
#   README.md.gz  the project's README
# and the manual pages, compressed, into share/man/man1.
set(doc "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/doc/${ZOV_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")

function(zov_write_gzipped text_file output)
  execute_process(COMMAND ${ZOV_GZIP} -9 -n -c "${text_file}"
    OUTPUT_FILE "${output}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${text_file}")
  endif()
endfunction()

# The revision the programs report, and the commit's time as the entry's date, so that the
# same source makes the same changelog.
set(revision "unknown")
if(EXISTS "${ZOV_REVISION_HEADER}")
  file(STRINGS "${ZOV_REVISION_HEADER}" line REGEX "MEDIASERVER_GIT_REVISION")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" revision "${line}")
endif()
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY "${ZOV_SOURCE_DIR}" OUTPUT_VARIABLE epoch RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog "${CMAKE_CURRENT_BINARY_DIR}/zov-changelog")
file(WRITE "${changelog}"
  "${ZOV_PACKAGE_NAME} (${ZOV_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the revision ${revision}.\n\n"
  " -- ${ZOV_PACKAGE_MAINTAINER}  ${date}\n")
zov_write_gzipped("${changelog}" "${doc}/changelog.gz")
file(REMOVE "${changelog}")

zov_write_gzipped("${ZOV_SOURCE_DIR}/README.md" "${doc}/README.md.gz")

set(man "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/man/man1")
file(MAKE_DIRECTORY "${man}")
foreach(page IN LISTS ZOV_MAN_PAGES)
  get_filename_component(name "${page}" NAME)
  zov_write_gzipped("${page}" "${man}/${name}.gz")
endforeach()

string(CONCAT copyright
  "This package holds ZovMediaServer ${ZOV_PACKAGE_VERSION}: the programs ZovMediaServerApp "
  "and zovmediainfo, their library\nlibZovMediaServer.so, the service and desktop files, and "
  "the nginx example under examples/.\nThey are built from the ZovMediaServer sources, "
  "written by the ZovMediaServer developers.\n\n"
  "Compiled into the library, each under its own licence (the texts follow):\n")
set(texts "")
foreach(entry IN LISTS ZOV_LICENSE_FILES)
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 what)
  list(GET pair 1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "The licence of ${what} is missing: ${path}")
  endif()
  file(READ "${path}" text)
  string(APPEND copyright "  - ${what}\n")
  string(APPEND texts "\n----- ${what} -----\n\n${text}")
endforeach()
string(APPEND copyright
  "\nOn Debian systems, the complete text of the Apache License, Version 2.0, can be found "
  "in\n/usr/share/common-licenses/Apache-2.0.\n")
file(WRITE "${doc}/copyright" "${copyright}${texts}")
