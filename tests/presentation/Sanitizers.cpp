// Drawing a picture goes through Pango into fontconfig, which the sanitizers cannot see into:
// fontconfig loses a few bytes once while parsing its configuration, and Pango loads that
// configuration on a thread of its own, synchronised through GLib's futex-based locks that
// ThreadSanitizer does not understand. The checkers are told to leave that library alone.

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n";
}
