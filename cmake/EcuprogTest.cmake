# ecuprog_add_test(NAME name SOURCES a.cpp b.cpp [LIBS lib...] [TIMEOUT seconds] [LINE_TIMED])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# LINE_TIMED: the tests run whole exchanges with the virtual ECU (in real time on its
# pseudo-terminal, or in emulated time in the test's process) and are the suite's longest. CTest
# starts them first (ECUPROG_LINE_TEST_COST), so that they overlap the many short tests; they run
# beside each other and beside any load, as a user's machine runs the tool.
set(ECUPROG_LINE_TEST_COST 1000)
set(ECUPROG_LINE_TEST_PROPERTIES COST ${ECUPROG_LINE_TEST_COST} LABELS line)
function(ecuprog_add_test)
  cmake_parse_arguments(T "LINE_TIMED" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ecuprog_core GTest::gtest GTest::gmock GTest::gtest_main)
  # The tool's data folder (its job journal) inside the build tree, never the user's own.
  set(properties TIMEOUT ${T_TIMEOUT} ENVIRONMENT "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data-home")
  if(T_LINE_TIMED)
    list(APPEND properties ${ECUPROG_LINE_TEST_PROPERTIES})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
