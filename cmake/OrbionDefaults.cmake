# Compiler settings shared by every target of ours. Generated code and
# outside libraries do not go through orbion_target_defaults().

if(ORBION_SANITIZE STREQUAL "address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORBION_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORBION_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORBION_SANITIZE must be empty, 'address,undefined' or 'thread'")
endif()

function(orbion_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ORBION_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
