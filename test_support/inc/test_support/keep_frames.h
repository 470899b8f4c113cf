// ORBION_KEEP_FRAME: a function that keeps a call and a frame of its own,
// so a stack walk or a crash report shows it by name. g++ would otherwise
// clone it into a specialised copy; clang has no such pass (nor attribute).
#pragma once

#if __has_attribute(noclone)
#define ORBION_KEEP_FRAME __attribute__((noinline, noclone))
#else
#define ORBION_KEEP_FRAME __attribute__((noinline))
#endif
