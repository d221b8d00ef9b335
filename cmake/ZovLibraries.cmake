# Libraries of one layer each, built into the server library.
# zov_layered_library(<name> ALLOWED <include prefixes...>)
# Makes the .cpp files directly in the current folder a static library of their own, built
# into the server library whole, whose files may include only project files under the given
# prefixes: the build fails on an include that points elsewhere (see CheckIncludes.cmake).
function(zov_layered_library name)
  cmake_parse_arguments(ARG "" "" "ALLOWED" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  string(REPLACE ";" "|" allowed "${ARG_ALLOWED}")
  add_custom_command(TARGET ${name} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${CMAKE_CURRENT_SOURCE_DIR} "-DALLOWED=${allowed}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    VERBATIM)
  target_link_libraries(ZovMediaServer PRIVATE
    -Wl,--whole-archive ${name} -Wl,--no-whole-archive)
endfunction()
