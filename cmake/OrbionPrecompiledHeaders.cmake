# Precompiled headers for clang's builds: the standard library's most used
# headers (and, for tests, GoogleTest's) are parsed once per build instead
# of once per batch. A precompiled header is only taken by a compile with
# the same optimisation level, position-independence and visibility, so
# there are two, each made by a small target of its own whose settings
# match its users':
#   orbion_pch_library  libraries of ours (position-independent code);
#   orbion_pch_test     test executables (which orbion_add_test compiles as
#                       position-independent code too, as Qt asks of the
#                       tests that use it, so that one header serves all).
# A target with other settings sets DISABLE_PRECOMPILE_HEADERS. A compile
# that cannot use its header fails rather than going slow unseen.
# Measured on 8 cores: the AddressSanitizer build took 15 % less CPU with
# them; g++'s build took a third more (each of its parallel compiles reads
# the whole header, over 100 MB, where clang reads what it needs), so g++
# goes without by default.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(orbion_pch_default ON)
else()
  set(orbion_pch_default OFF)
endif()
option(ORBION_PRECOMPILED_HEADERS "Parse the most used outside headers once per build" ${orbion_pch_default})

set(ORBION_PCH_STANDARD_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring> <deque> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view>
  <thread> <utility> <vector>)

if(ORBION_PRECOMPILED_HEADERS)
  add_library(orbion_pch_library STATIC ${CMAKE_CURRENT_LIST_DIR}/pch/library_carrier.cc)
  target_precompile_headers(orbion_pch_library PRIVATE ${ORBION_PCH_STANDARD_HEADERS})

  add_executable(orbion_pch_test ${CMAKE_CURRENT_LIST_DIR}/pch/test_carrier.cc)
  orbion_test_code_options(orbion_pch_test)
  target_link_libraries(orbion_pch_test PRIVATE GTest::gmock)
  target_precompile_headers(orbion_pch_test PRIVATE ${ORBION_PCH_STANDARD_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
endif()

# orbion_use_precompiled_headers(<target> LIBRARY|TEST)
function(orbion_use_precompiled_headers target kind)
  if(NOT ORBION_PRECOMPILED_HEADERS)
    return()
  endif()
  if(kind STREQUAL "TEST")
    target_precompile_headers(${target} REUSE_FROM orbion_pch_test)
  else()
    target_precompile_headers(${target} REUSE_FROM orbion_pch_library)
  endif()
endfunction()
