# Dependencies come from Debian's packages, found through pkg-config and CMake config files.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBEVENT REQUIRED IMPORTED_TARGET libevent_core libevent_extra libevent_pthreads)
pkg_check_modules(ELPP REQUIRED easyloggingpp)
find_package(RapidJSON REQUIRED)

# easylogging++ is a header plus one source file; the source is compiled once, into the
# library, and every user of the header must see the same configuration macros.
add_library(zov_logging_headers INTERFACE)
target_include_directories(zov_logging_headers SYSTEM INTERFACE ${ELPP_INCLUDEDIR})
target_compile_definitions(zov_logging_headers INTERFACE ELPP_THREAD_SAFE)
set(ZOV_ELPP_SOURCE ${ELPP_INCLUDEDIR}/easylogging++.cc)

if(ZOV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZOV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
