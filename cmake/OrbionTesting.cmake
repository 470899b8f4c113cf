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
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 300)

  # List-valued properties cannot go through gtest_discover_tests' PROPERTIES
  # (it flattens "LABELS a;b" into LABELS a plus a property named b), so they
  # are set on the discovered tests by a script CTest includes afterwards.
  set(list_props "LABELS \"unit;${T_LABELS}\"")
  if(T_RESOURCE_LOCK)
    string(APPEND list_props " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
  endif()
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_list_properties.cmake)
  file(WRITE ${props_file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ${list_props})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()
