# The web page (web/) and the pinned hls.js that `npm ci` fetches into web/node_modules are
# compiled into the library, so the installed server needs no files beside it.
set(ZOV_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(zov_hls_dir ${ZOV_WEB_DIR}/node_modules/hls.js)
if(NOT EXISTS ${zov_hls_dir}/dist/hls.min.js OR NOT EXISTS ${zov_hls_dir}/package.json)
  message(FATAL_ERROR "hls.js is missing from web/node_modules. Fetch the pinned version "
                      "first with 'npm ci' in web/:\n  (cd web && npm ci)\n"
                      "(bash scripts/setup.sh run and test do this.)")
endif()

# A node_modules left over from an older pin would be embedded silently: compare versions.
file(READ ${ZOV_WEB_DIR}/package.json zov_web_package)
string(REGEX MATCH "\"hls\\.js\" *: *\"([^\"]+)\"" zov_match "${zov_web_package}")
set(zov_hls_pinned "${CMAKE_MATCH_1}")
file(READ ${zov_hls_dir}/package.json zov_hls_package)
string(REGEX MATCH "\"version\" *: *\"([^\"]+)\"" zov_match "${zov_hls_package}")
if(NOT CMAKE_MATCH_1 STREQUAL zov_hls_pinned)
  message(FATAL_ERROR "web/node_modules holds hls.js ${CMAKE_MATCH_1}, web/package.json pins "
                      "${zov_hls_pinned}: run 'npm ci' in web/ (cd web && npm ci).")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ZOV_WEB_DIR}/package.json ${zov_hls_dir}/package.json)

# Text assets are embedded gzip-compressed as well.
find_program(ZOV_GZIP gzip)
if(NOT ZOV_GZIP)
  message(FATAL_ERROR "gzip is missing: it compresses the web page's text assets at build time "
                      "(apt-get install gzip).")
endif()

file(GLOB zov_web_files CONFIGURE_DEPENDS
  ${ZOV_WEB_DIR}/*.html ${ZOV_WEB_DIR}/*.css ${ZOV_WEB_DIR}/*.js ${ZOV_WEB_DIR}/*.svg)
set(zov_web_output ${CMAKE_BINARY_DIR}/generated/mediaserver/ZOVWebAssetData.cpp)
add_custom_command(OUTPUT ${zov_web_output}
  COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${ZOV_WEB_DIR} -DOUTPUT=${zov_web_output}
          -DGZIP=${ZOV_GZIP}
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedWebAssets.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/EmbedWebAssets.cmake ${zov_web_files}
          ${zov_hls_dir}/dist/hls.min.js ${zov_hls_dir}/LICENSE
  COMMENT "Embedding the web page and its assets"
  VERBATIM)
target_sources(ZovMediaServer PRIVATE ${zov_web_output})
