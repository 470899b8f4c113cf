include(GoogleTest)

# orbion_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...])
#
# One test executable per unit. Every test case runs as its own CTest
# process (so each gets its own temporary $HOME from the shared test main).
# LABELS threaded puts the test into the ThreadSanitizer run (one label at
# most; tests without one are labelled "unit").
# RESOURCE_LOCK serialises tests that share a fixed path such as a socket
# under /tmp.
function(orbion_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orbion_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orbion_test_main GTest::gmock)
  # One label per test: the discovered tests get their properties through a
  # generated script that splits list values, so a second label would be
  # read as a property name.
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "orbion_add_test(${name}): give at most one label")
  elseif(label_count EQUAL 1)
    set(props LABELS "${T_LABELS}")
  else()
    set(props LABELS unit)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props} TIMEOUT 300)
endfunction()
