# Precompiled headers for clang's builds: the standard library's most used
# headers (and GoogleTest's for tests, Qt's for targets that use Qt) are
# parsed once per build instead of once per batch. A precompiled header is
# only taken by a compile with the same optimisation level,
# position-independence and visibility, so there are two, each made by a
# small target of its own whose settings match its users' (and each again
# with Qt's headers):
#   orbion_pch_library  libraries of ours (position-independent code);
#   orbion_pch_test     test executables (which orbion_add_test compiles as
#                       position-independent code too, as Qt asks of the
#                       tests that use it, so that one header serves all).
# A target with other settings sets DISABLE_PRECOMPILE_HEADERS. A compile
# that cannot use its header fails rather than going slow unseen.
# Measured on 8 cores: the AddressSanitizer build took about a fifth less
# CPU with them (1,138 CPU-seconds without, 880 with), the ThreadSanitizer
# build about as much; g++'s build took a third more (each of its parallel
# compiles reads the whole header, over 100 MB, where clang reads only what
# a source uses), so g++ goes without by default. The g++ build, without
# them, also shows a source that lacks an include of its own.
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
set(ORBION_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
set(ORBION_PCH_QT_HEADERS
  <QApplication> <QCoreApplication> <QGuiApplication> <QImage> <QKeyEvent> <QLabel> <QPainter> <QPointer>
  <QString> <QThread> <QTimer> <QWidget>)

if(ORBION_PRECOMPILED_HEADERS)
  set(orbion_pch_carrier_dir ${CMAKE_CURRENT_LIST_DIR}/pch)
  add_library(orbion_pch_library STATIC ${orbion_pch_carrier_dir}/library_carrier.cc)
  target_precompile_headers(orbion_pch_library PRIVATE ${ORBION_PCH_STANDARD_HEADERS})

  add_library(orbion_pch_qt_library STATIC ${orbion_pch_carrier_dir}/library_carrier.cc)
  target_link_libraries(orbion_pch_qt_library PRIVATE Qt6::Widgets)
  target_precompile_headers(orbion_pch_qt_library PRIVATE ${ORBION_PCH_STANDARD_HEADERS} ${ORBION_PCH_QT_HEADERS})

  add_executable(orbion_pch_test ${orbion_pch_carrier_dir}/test_carrier.cc)
  orbion_test_code_options(orbion_pch_test)
  target_link_libraries(orbion_pch_test PRIVATE GTest::gmock)
  target_precompile_headers(orbion_pch_test PRIVATE ${ORBION_PCH_STANDARD_HEADERS} ${ORBION_PCH_TEST_HEADERS})

  add_executable(orbion_pch_qt_test ${orbion_pch_carrier_dir}/test_carrier.cc)
  orbion_test_code_options(orbion_pch_qt_test)
  target_link_libraries(orbion_pch_qt_test PRIVATE GTest::gmock Qt6::Widgets)
  target_precompile_headers(orbion_pch_qt_test PRIVATE
    ${ORBION_PCH_STANDARD_HEADERS} ${ORBION_PCH_TEST_HEADERS} ${ORBION_PCH_QT_HEADERS})
endif()

# orbion_use_precompiled_headers(<target> LIBRARY|TEST): the header is
# chosen once every target's links are known (those that use Qt get the
# one with Qt's headers): orbion_apply_precompiled_headers() at the end.
function(orbion_use_precompiled_headers target kind)
  if(ORBION_PRECOMPILED_HEADERS)
    set_property(GLOBAL APPEND PROPERTY ORBION_PCH_USERS "${target}:${kind}")
  endif()
endfunction()

# Whether <target> links Qt, directly or through the targets it links.
function(orbion_links_qt target result)
  set(queue ${target})
  set(seen "")
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${current})
      continue()
    endif()
    set(properties INTERFACE_LINK_LIBRARIES)
    get_target_property(imported ${current} IMPORTED)
    if(NOT imported)
      list(APPEND properties LINK_LIBRARIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(links ${current} ${property})
      if(NOT links)
        continue()
      endif()
      foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(NOT link MATCHES "^\\$<")
          list(APPEND queue ${link})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(orbion_apply_precompiled_headers)
  get_property(users GLOBAL PROPERTY ORBION_PCH_USERS)
  foreach(user IN LISTS users)
    string(REPLACE ":" ";" parts "${user}")
    list(GET parts 0 target)
    list(GET parts 1 kind)
    orbion_links_qt(${target} qt)
    set(carrier orbion_pch)
    if(qt)
      string(APPEND carrier _qt)
    endif()
    if(kind STREQUAL "TEST")
      string(APPEND carrier _test)
    else()
      string(APPEND carrier _library)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${carrier})
  endforeach()
endfunction()
