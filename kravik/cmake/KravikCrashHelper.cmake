# kravik_add_crash_helper(<target>): a copy of the crash report helper
# (kravik-crash-helper, built in kravik/) beside the program's executable,
# where the program's crash handler looks for it. Usable before kravik/ is
# configured: the helper target is named, not needed, here.
include_guard(GLOBAL)

function(kravik_add_crash_helper target)
  # A target of its own, so the copy follows every rebuild of the helper,
  # not only the program's relinks.
  add_custom_target(${target}_crash_helper
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kravik-crash-helper>
            $<TARGET_FILE_DIR:${target}>/kravik-crash-helper
    VERBATIM)
  add_dependencies(${target}_crash_helper kravik-crash-helper)
  add_dependencies(${target} ${target}_crash_helper)
endfunction()
