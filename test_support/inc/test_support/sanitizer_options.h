#pragma once

#include <string>

namespace test_support {

// Names `file` as ThreadSanitizer's suppressions for the programs this test
// process starts (they inherit TSAN_OPTIONS), unless the options already
// name a suppressions file. For programs built on libraries that are not
// built for ThreadSanitizer, such as Debian's Qt.
void UseTsanSuppressions(const std::string& file);

}  // namespace test_support
