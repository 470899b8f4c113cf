#pragma once

// libunwind's local walker, loaded privately (dlopen with RTLD_LOCAL) at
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

// Loads the library once; false when it cannot be had (walks then give no frames).
bool Load();
// The loaded functions (all null before Load or after its failure).
const Functions& Get();

}  // namespace kravik::crash_unwinder
