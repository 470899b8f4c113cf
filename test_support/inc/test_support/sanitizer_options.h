#pragma once

#include <string>

namespace test_support {

// Names `file` as ThreadSanitizer's suppressions for the programs this test
// process starts (they inherit TSAN_OPTIONS), unless the options already
// name a suppressions file. For programs built on libraries that are not
// built for ThreadSanitizer, such as Debian's Qt.
void UseTsanSuppressions(const std::string& file);

// Tells the sanitizers of the programs this test process starts to leave
// the fatal signals to the programs' own handlers (a sanitizer's handler
// would end a crashing program by an exit status, not by its signal), and
// AddressSanitizer not to look for leaks in programs that crash.
void LeaveFatalSignalsToPrograms();

}  // namespace test_support
