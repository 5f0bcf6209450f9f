# Helpers shared by every folder's CMakeLists.

# quenlark_test(NAME SOURCES src... [LIBS lib...] [LABELS label...])
# One GoogleTest executable, registered with ctest test by test.
# One label per test executable (the discovery script splits lists).
# Label "threads" marks tests that the ThreadSanitizer build runs again;
# label "x11" marks tests that need a display (run under xvfb-run); the others
# run with QUENLARK_WINDOW=headless.
function(quenlark_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QUENLARK_TESTS OR QUENLARK_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(env "QUENLARK_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUENLARK_BUILD_DIR=${CMAKE_BINARY_DIR}")
  # Unit tests get headless windows unless they need a display; those that
  # need one share the server and take turns, since they read back what it
  # shows and a window of a parallel test could cover theirs.
  set(lock "")
  if(NOT "x11" IN_LIST T_LABELS)
    list(APPEND env "QUENLARK_WINDOW=headless")
  else()
    set(lock RESOURCE_LOCK display)
  endif()
  # Test properties pass through a script that splits lists, so the environment
  # is given by running each test through env(1) instead.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" ${lock})
endfunction()

# quenlark_fuzz(NAME SOURCES src... [LIBS lib...] [SEEDS dir])
# A libFuzzer target (LLVMFuzzerTestOneInput). In the fuzz build it links libFuzzer;
# in the ordinary build it links a small driver and ctest runs it over its seeds.
function(quenlark_fuzz name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(QUENLARK_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QUENLARK_FUZZ_TARGETS ${name})
  elseif(QUENLARK_TESTS)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/standalone_driver.cpp)
    if(F_SEEDS)
      add_test(NAME fuzzseeds.${name} COMMAND ${name} ${F_SEEDS})
      set_tests_properties(fuzzseeds.${name} PROPERTIES LABELS fuzzseeds)
    endif()
  endif()
endfunction()
