# ecuprog_add_test(NAME name SOURCES a.cpp b.cpp [LIBS lib...] [TIMEOUT seconds] [LINE_TIMED])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# LINE_TIMED: the tests talk to the virtual ECU in real time and spend most of it waiting on the
# line. CTest starts them first (ECUPROG_LINE_TEST_COST), so that their long waits overlap the
# other tests. The virtual ECU hands the adapter's echo and its own bytes to the host only once its
# emulation has caught up with the wall clock; on a starved machine it falls behind by seconds and
# the host's time-outs expire. Until it keeps time under load, no two line tests run at once
# (ECUPROG_LINE_TESTS_ONE_AT_A_TIME=OFF lets them overlap, to look into that fault).
set(ECUPROG_LINE_TEST_COST 1000)
option(ECUPROG_LINE_TESTS_ONE_AT_A_TIME "Run no two tests on the virtual ECU's line at once" ON)
set(ECUPROG_LINE_TEST_PROPERTIES COST ${ECUPROG_LINE_TEST_COST} LABELS line)
if(ECUPROG_LINE_TESTS_ONE_AT_A_TIME)
  list(APPEND ECUPROG_LINE_TEST_PROPERTIES RESOURCE_LOCK virtual_ecu_line)
endif()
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
