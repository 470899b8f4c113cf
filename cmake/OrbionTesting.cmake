include(GoogleTest)

# orbion_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...])
#
# One test executable per unit. Every test case runs as its own CTest
# process (so each gets its own temporary $HOME from the shared test main).
# LABELS "threaded" puts the test into the ThreadSanitizer run.
# RESOURCE_LOCK serialises tests that share a fixed path such as a socket
# under /tmp.
function(orbion_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orbion_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orbion_test_main GTest::gmock)
  set(props LABELS "unit;${T_LABELS}")
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} TIMEOUT 300)
endfunction()
