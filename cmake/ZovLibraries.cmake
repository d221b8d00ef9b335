# Libraries of one layer each, built into the server library.
# zov_layered_library(<name> [EXTRA_SOURCES <files...>])
# Makes the .cpp files directly in the current folder (and any extra sources) a static library
# of their own, built into the server library whole. What each folder may include is checked
# on every build (cmake/CheckLayers.cmake).
function(zov_layered_library name)
  cmake_parse_arguments(ARG "" "" "EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  add_dependencies(${name} zov_layers)
  target_link_libraries(ZovMediaServer PRIVATE
    -Wl,--whole-archive ${name} -Wl,--no-whole-archive)
endfunction()
