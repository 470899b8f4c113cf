// LeakSanitizer's suppressions for the programs of these tests: libraries
// under Qt keep memory for the life of the process and LeakSanitizer reports
// it when the process ends: fontconfig its font caches (nothing calls
// FcFini), libdbus the connection the X11 platform opens to the session bus.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
