// Fontconfig, which Qt loads to draw text, keeps a cache it never frees:
// the leak checker of the sanitizer build is told to pass over it (and over
// nothing of ours) in the widget tests that draw text.

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
