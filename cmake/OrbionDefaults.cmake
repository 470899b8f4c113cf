# Compiler settings shared by every target of ours. Generated code and
# outside libraries do not go through orbion_target_defaults().

# Code that must know which sanitizer it runs under asks these, not the
# compiler: g++ and clang say it in different ways.
if(ORBION_SANITIZE STREQUAL "address,undefined")
  add_compile_definitions(ORBION_ADDRESS_SANITIZER=1)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The test run starts these programs thousands of times. Each carries tens
  # of megabytes of sanitizer data full of pointers; as a position-dependent
  # executable it needs no relocation of that data at each start, which
  # saves about a third of a start's CPU.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang links its sanitizer runtime into each program; its shared
    # runtime instead, as g++ does. Linked in, the runtime's allocator reads
    # the clock through a library preloaded before it is set up (a test
    # runs a program under libfaketime), and the program hangs.
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
      OUTPUT_VARIABLE orbion_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(orbion_asan_runtime_dir "${orbion_asan_runtime}" DIRECTORY)
    add_link_options(-shared-libasan "LINKER:-rpath,${orbion_asan_runtime_dir}")
  endif()
elseif(ORBION_SANITIZE STREQUAL "thread")
  add_compile_definitions(ORBION_THREAD_SANITIZER=1)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORBION_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORBION_SANITIZE must be empty, 'address,undefined' or 'thread'")
endif()

# mold links in a fraction of the default linker's time; the test run's
# builds link about two hundred programs and libraries each. One thread per
# link: the builds already run a compile or link on every core, and a link
# spread over all of them mostly has its threads wait actively for each
# other. A test program of the AddressSanitizer build took 0.6 CPU-seconds
# to link instead of 2.3, and that build 8 % less CPU in all (most of it
# unseen by `time`: mold links in a child process that it leaves to end on
# its own).
option(ORBION_USE_MOLD "Link with mold when it is installed" ON)
find_program(ORBION_MOLD mold)
if(ORBION_USE_MOLD AND ORBION_MOLD)
  add_link_options(-fuse-ld=mold LINKER:--thread-count=1)
endif()

# In a batch every source but the first is an included file, so g++ takes
# a type of a source's anonymous namespace used in its own classes for one
# leaking out of a header.
if(ORBION_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

function(orbion_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ORBION_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  get_target_property(type ${target} TYPE)
  if(type MATCHES "_LIBRARY$" AND NOT type STREQUAL "INTERFACE_LIBRARY")
    orbion_use_precompiled_headers(${target} LIBRARY)
  endif()
endfunction()
