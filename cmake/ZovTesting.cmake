# Helpers that every subsystem's tests, fuzzers and benchmarks use.
include(GoogleTest)

# zov_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [SERIAL] [LABELS <labels...>]
#               [FIXTURES <ctest fixtures...>] [TIMEOUT <seconds>])
# A GoogleTest program linked with the library; each test case becomes one CTest test.
# SERIAL marks tests that use the fixed server ports: they never run beside each other.
function(zov_add_gtest name)
  if(NOT ZOV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ZovMediaServer GTest::gtest GTest::gmock GTest::gtest_main
                        ${ARG_LIBS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # gtest_discover_tests flattens list-valued properties (ENVIRONMENT with two variables,
  # several LABELS) into separate words, which shifts every later name/value pair. So the
  # discovered tests get their properties from a small script that CTest includes after
  # discovery, where each value stays one quoted argument.
  set(props "TIMEOUT [==[${ARG_TIMEOUT}]==]"
      "ENVIRONMENT [==[ZOV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZOV_BINARY_DIR=${CMAKE_BINARY_DIR}]==]")
  if(ARG_SERIAL)
    list(APPEND props "RESOURCE_LOCK zov_server_ports")
  endif()
  if(ARG_LABELS)
    list(APPEND props "LABELS [==[${ARG_LABELS}]==]")
  endif()
  if(ARG_FIXTURES)
    list(APPEND props "FIXTURES_REQUIRED [==[${ARG_FIXTURES}]==]")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_LIST ${name}_TESTS)
  list(JOIN props "\n  " props_text)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES\n  ${props_text})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# zov_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [CORPUS <dir>] [SECONDS <n>])
# A libFuzzer target (clang builds with ZOV_FUZZ only). CTest runs it for a bounded time,
# starting from a copy of the seed corpus, and fails on any finding.
function(zov_add_fuzzer name)
  if(NOT ZOV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SECONDS;CORPUS;FIXTURE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(${name} zov_layers)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  if(ZOV_BUILD_TESTS)
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer.sh $<TARGET_FILE:${name}> ${ARG_SECONDS}
              ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus ${ARG_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
    if(ARG_FIXTURE)
      set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED ${ARG_FIXTURE})
    endif()
  endif()
endfunction()

# zov_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
# A Google Benchmark program; benchmarks are run by hand (see the README), never by CTest.
function(zov_add_benchmark name)
  if(NOT ZOV_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ZovMediaServer benchmark::benchmark ${ARG_LIBS})
endfunction()

