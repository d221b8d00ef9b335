# Warning and sanitizer flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(ZOV_WERROR)
  add_compile_options(-Werror)
endif()
# clang checks who holds which lock (core/foundation/mutex.h): a field guarded by a mutex
# touched without it, or a function that needs a lock called without it, fails the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

if(ZOV_SANITIZE)
  set(ZOV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${ZOV_SANITIZER_FLAGS})
  add_link_options(${ZOV_SANITIZER_FLAGS})
endif()

if(ZOV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(WARNING "ZOV_FUZZ needs clang; the fuzz targets are not built")
  set(ZOV_FUZZ OFF)
endif()
