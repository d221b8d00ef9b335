# Writes generated/mediaserver/ZOVRevision.h on every build, touching it only when the
# revision changed, so a new commit is picked up without reconfiguring.
add_custom_target(zov_revision ALL
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${CMAKE_BINARY_DIR}/generated/mediaserver/ZOVRevision.h
          -P ${PROJECT_SOURCE_DIR}/cmake/WriteRevision.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/mediaserver/ZOVRevision.h
  COMMENT "Checking the source revision")
