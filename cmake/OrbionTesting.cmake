include(GoogleTest)

# Tests known to run long (stress tests, real crashes, many processes).
# They get a high cost so that a run without earlier timings starts them
# first and does not end waiting on one of them alone.
set(ORBION_LONG_TESTS
  "ProgramsWritingAtOnce|TwoProcessesWritingManyKeys|TenQuitsNeverAbort|^CrashChildTest[.]|CrashKindTest[.]|AWriterKilledMidway|ConcurrentSendersNeverInterleave|FileBeginsAgainAfterEightMebibytes|RefusesBrokenOrHostileArchives|RecordsFromManyThreads|RepliesThatDoNotFitTheRange|LaunchRoadTest[.]|CRAlertDialogWindowTest[.]|CRUserNotificationWindowTest[.]|EveryEndConditionQuits|CRGameWindowTest[.]|SettingMenuOn[A-Za-z]*ScreenTest[.]|CRUpdateProgramTest[.]|CRGameProgramTest[.]|KRVQtSessionWindow[.]|ClientPeersTest[.]|ClientHttpAnswersTest[.]|AWriteThatWouldPassTheReadersBoundsIsRefused|PluginProgramCost[.]|WhatStandsInThePlaceOfAReporterFileIsMovedAside")

# The compile options of test code (and of the target that makes its
# precompiled header): no optimisation, as the test code itself needs none
# and compiling it optimised was most of the normal build's time (the code
# under test keeps its level); position-independent code, as Qt asks of the
# tests that use it, so that every test compiles alike.
function(orbion_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O0> -fPIC)
endfunction()

# orbion_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...])
#
# One test executable per unit. Every test case runs as its own CTest
# process (so each gets its own temporary $HOME from the shared test main).
# LABELS "threaded" puts the test into the ThreadSanitizer run.
# The target threaded_tests builds just those (for the ThreadSanitizer run).
# RESOURCE_LOCK serialises tests that share a fixed path such as a socket
# under /tmp.
function(orbion_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orbion_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orbion_test_main GTest::gmock)
  orbion_test_code_options(${name})
  orbion_use_precompiled_headers(${name} TEST)
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ORBION_THREADED_TESTS ${name})
  endif()
  # Listed when built, in parallel with the rest of the build: listed at
  # test time instead, CTest runs every executable one after the other
  # before the first test starts (about 17 s of an idle machine in the
  # AddressSanitizer build).
  gtest_discover_tests(${name}
    DISCOVERY_MODE POST_BUILD
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # Labels and resource locks are lists, which gtest_discover_tests cannot
  # pass on: a script of our own, run by CTest after the discovered tests
  # are defined, sets them on every test of this executable.
  set(labels unit ${T_LABELS})
  set(extra "")
  if(T_RESOURCE_LOCK)
    set(extra " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${script}
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\"${extra})\n"
    "  if(t MATCHES \"${ORBION_LONG_TESTS}\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES COST 1000)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# orbion_add_benchmarks(): the module's bench/ folder, when benchmarks are
# built (ORBION_BENCHMARKS).
function(orbion_add_benchmarks)
  if(ORBION_BENCHMARKS)
    add_subdirectory(bench)
  endif()
endfunction()
