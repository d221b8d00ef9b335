# The Debian package: `cmake --build <folder> --target zov_package` builds what the package
# holds and writes package/zovmediaserver_<version>_<arch>.deb in that folder (`cpack` there
# does the same once those are built; installing builds nothing first, so that packaging does
# not wait for the tests and benchmarks). It holds the programs and their library under /usr,
# the service's unit (installed disabled), its settings file under /etc (a conffile), the
# desktop launcher and autostart entry with their icon, the manual pages, the nginx example
# and the licence texts. Its dependencies are what dpkg-shlibdeps finds the programs and the
# library linked against, so every library the build links is declared with no list to keep.
# The packaging files live in deploy/package/.
set(ZOV_PACKAGE_NAME zovmediaserver)
set(ZOV_PACKAGE_MAINTAINER "ZovMediaServer developers <zovmediaserver@glimmerdeck.example>"
  CACHE STRING "The Maintainer field of the Debian package")
set(zov_package_files ${PROJECT_SOURCE_DIR}/deploy/package)
set(zov_package_build ${CMAKE_BINARY_DIR}/package-files)

# The autostart entry is the launcher, off until the person turns it on: desktop settings
# list it unticked and, when ticked, copy it to ~/.config/autostart without the line.
file(READ ${zov_package_files}/zovmediaserver.desktop zov_launcher)
file(WRITE ${zov_package_build}/autostart/zovmediaserver.desktop
  "${zov_launcher}# Off for every user until they tick it in their session's startup settings.\n"
  "Hidden=true\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${zov_package_files}/zovmediaserver.desktop)

install(FILES ${zov_package_files}/zovmediaserver.service DESTINATION /lib/systemd/system)
install(FILES ${zov_package_files}/zovmediaserver.conf DESTINATION /etc/zovmediaserver)
install(FILES ${zov_package_build}/autostart/zovmediaserver.desktop
  DESTINATION /etc/xdg/autostart)
install(FILES ${zov_package_files}/zovmediaserver.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/web/icon.svg
  DESTINATION share/icons/hicolor/scalable/apps RENAME zovmediaserver.svg)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/nginx/zovmediaserver.conf
  DESTINATION share/doc/${ZOV_PACKAGE_NAME}/examples/nginx)

find_program(ZOV_GZIP gzip REQUIRED)
# What is compiled into the library, and the file that holds its licence.
set(zov_licences
  "hls.js ${zov_hls_pinned}, the web page's player: Apache License 2.0|${zov_hls_dir}/LICENSE"
  "easylogging++, the log: MIT licence|/usr/share/doc/libeasyloggingpp-dev/copyright"
  "RapidJSON, JSON reading and writing: MIT licence|/usr/share/doc/rapidjson-dev/copyright")
install(CODE "
  set(ZOV_PACKAGE_NAME [==[${ZOV_PACKAGE_NAME}]==])
  set(ZOV_PACKAGE_VERSION [==[${PROJECT_VERSION}]==])
  set(ZOV_PACKAGE_MAINTAINER [==[${ZOV_PACKAGE_MAINTAINER}]==])
  set(ZOV_SOURCE_DIR [==[${PROJECT_SOURCE_DIR}]==])
  set(ZOV_REVISION_HEADER [==[${CMAKE_BINARY_DIR}/generated/mediaserver/ZOVRevision.h]==])
  set(ZOV_GZIP [==[${ZOV_GZIP}]==])
  set(ZOV_MAN_PAGES [==[${zov_package_files}/ZovMediaServerApp.1]==]
    [==[${zov_package_files}/zovmediainfo.1]==])
  set(ZOV_LICENSE_FILES [==[${zov_licences}]==])
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/WritePackageDocs.cmake)

# Every file under /etc is the administrator's once installed: an upgrade keeps their changes.
file(WRITE ${zov_package_build}/control/conffiles
  "/etc/xdg/autostart/zovmediaserver.desktop\n/etc/zovmediaserver/zovmediaserver.conf\n")
# The programs' library lies in /usr/lib: the loader's cache learns of it on install and removal.
file(WRITE ${zov_package_build}/control/triggers "activate-noawait ldconfig\n")
# It is the programs' own (no other package links it): it has no version and names no package.
install(FILES ${zov_package_files}/lintian-overrides DESTINATION share/lintian/overrides
  RENAME ${ZOV_PACKAGE_NAME})
foreach(script postinst prerm postrm)
  configure_file(${zov_package_files}/${script} ${zov_package_build}/control/${script} COPYONLY)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZOV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZOV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "films on this machine's disks as HLS streams for the local network")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "ZovMediaServer makes the films in the folders it shares playable by the
screens of the local network: phones, tablets, TVs and computers find it by
UDP broadcast, browse its folders and play each film as an HLS stream, or
open its web page in any browser. Each segment of about six seconds is cut
on a key frame and muxed from the file when it is asked for: video is never
re-encoded and nothing is written to disk.
.
The package installs the server as a systemd service, disabled until the
administrator enables it, with its settings in
/etc/zovmediaserver/zovmediaserver.conf; and, for a desktop, a launcher and
an autostart entry for the program with its tray icon, which keeps the
display awake while it runs. zovmediainfo shows how the server reads a file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://glimmerdeck.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts make the service's system user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nginx")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${zov_package_build}/control/conffiles
  ${zov_package_build}/control/triggers
  ${zov_package_build}/control/postinst
  ${zov_package_build}/control/prerm
  ${zov_package_build}/control/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(zov_package
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Making the Debian package"
  VERBATIM)
add_dependencies(zov_package ZovMediaServer ZovMediaServerApp zovmediainfo)

# The package's tests, in the optimised tree only (a package is made from it, not from the
# sanitizer build). package.build makes the package for the others: what it holds, lintian,
# and two throwaway roots (deploy/package/tests/package_root_test.sh): the install itself,
# then the enabled service booted with a settings file. Each root has a network of its own, so
# the server's fixed ports there are not this machine's and need no lock.
if(ZOV_BUILD_TESTS AND NOT ZOV_SANITIZE)
  # The package's name, as CPack gives it (DEB-DEFAULT): name_version_architecture.deb.
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE zov_deb_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(zov_deb
    ${CMAKE_BINARY_DIR}/package/${ZOV_PACKAGE_NAME}_${PROJECT_VERSION}_${zov_deb_arch}.deb)
  set(zov_package_tests ${zov_package_files}/tests)
  add_test(NAME package.build
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(package.build PROPERTIES FIXTURES_SETUP zov_package TIMEOUT 300)
  add_test(NAME package.contents
    COMMAND bash ${zov_package_tests}/package_contents_test.sh ${zov_deb} ${PROJECT_VERSION})
  add_test(NAME package.lintian
    COMMAND lintian --fail-on error,warning --pedantic ${zov_deb})
  add_test(NAME package.install
    COMMAND bash ${zov_package_tests}/package_root_test.sh install ${zov_deb}
            ${CMAKE_BINARY_DIR}/fixtures/bframes.mp4)
  add_test(NAME package.service
    COMMAND bash ${zov_package_tests}/package_root_test.sh service ${zov_deb}
            ${CMAKE_BINARY_DIR}/fixtures/bframes.mp4)
  set_tests_properties(package.contents package.lintian PROPERTIES
    FIXTURES_REQUIRED zov_package TIMEOUT 300)
  set_tests_properties(package.install package.service PROPERTIES
    FIXTURES_REQUIRED "zov_package;zov_media_fixtures" TIMEOUT 600)
endif()
