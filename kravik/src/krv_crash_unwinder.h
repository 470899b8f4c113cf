#pragma once

// libunwind's local walker, loaded privately (dlopen with RTLD_LOCAL) after
// installation. Linked normally, libunwind's own _Unwind_* entry points
// would replace the C++ runtime's unwinder for every throw of the program
// (hundreds of times slower); loaded privately, only the crash walks use it.

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace kravik::crash_unwinder {

struct Functions {
  int (*getcontext)(unw_context_t*);
  int (*initLocal2)(unw_cursor_t*, unw_context_t*, int);
  int (*step)(unw_cursor_t*);
  int (*getReg)(unw_cursor_t*, unw_regnum_t, unw_word_t*);
};

// Starts loading the library on the reporter's shared workers, once, and
// sets libunwind up there (its first use takes locks and memory): the
// program's start does not wait for it. A failure is logged; walks then
// give no frames.
void LoadInBackground();
// The loaded functions (all null when the load failed or never started).
// While the load is under way, waits for it (at most one second), unless
// the caller is the loading thread itself. Async-signal-safe: the crash
// handler calls it.
const Functions& Get();

}  // namespace kravik::crash_unwinder
