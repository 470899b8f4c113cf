# g++ takes its working memory straight from the kernel in pieces of 2 MiB
# (not through malloc). Where transparent huge pages are given only on
# request (the "madvise" setting, as on our CI machines, virtual ones where
# a page fault is dear), each 4 KiB page of it costs a fault of its own. A
# small library preloaded into each compile asks for huge pages on those
# pieces; the objects are byte for byte the same. Measured on 8 cores, the
# normal build took 1,096 to 1,206 CPU-seconds instead of 1,470 (147 to
# 162 s instead of 194 s alone; 140 s instead of 194 to 214 s in the test
# run). clang takes its memory through malloc, which the test run asks for
# huge pages through the C library's own setting.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(orbion_huge_pages_default ON)
else()
  set(orbion_huge_pages_default OFF)
endif()
option(ORBION_COMPILER_HUGE_PAGES "Have g++ ask for huge pages for its working memory" ${orbion_huge_pages_default})

if(ORBION_COMPILER_HUGE_PAGES)
  set(orbion_huge_pages_source ${CMAKE_CURRENT_LIST_DIR}/compiler_huge_pages/compiler_huge_pages.c)
  set(orbion_huge_pages_library ${CMAKE_BINARY_DIR}/orbion_compiler_huge_pages.so)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${orbion_huge_pages_source})
  if(orbion_huge_pages_library MATCHES "[ :]")
    # LD_PRELOAD splits its list at spaces and colons.
    message(STATUS "Build folder path has a space or colon: g++ compiles without huge pages")
  else()
    if(NOT EXISTS ${orbion_huge_pages_library} OR ${orbion_huge_pages_source} IS_NEWER_THAN ${orbion_huge_pages_library})
      execute_process(
        COMMAND ${CMAKE_C_COMPILER} -O2 -Wall -Wextra -shared -fPIC -o ${orbion_huge_pages_library}
                ${orbion_huge_pages_source} -ldl
        RESULT_VARIABLE orbion_huge_pages_result
        ERROR_VARIABLE orbion_huge_pages_errors)
      if(NOT orbion_huge_pages_result EQUAL 0)
        message(FATAL_ERROR "Cannot build ${orbion_huge_pages_library}: ${orbion_huge_pages_errors}")
      endif()
    endif()
    # A launcher given by the caller (ccache, say) stays.
    foreach(language C CXX)
      if(NOT CMAKE_${language}_COMPILER_LAUNCHER)
        set(CMAKE_${language}_COMPILER_LAUNCHER env LD_PRELOAD=${orbion_huge_pages_library})
      endif()
    endforeach()
  endif()
endif()
