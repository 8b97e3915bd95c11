// What the sanitizers are told about the system libraries this layer uses, for every program
// built on it (tests, tools, their child processes). Compiled in sanitizer builds only.

#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define PLATFORM_LEAK_CHECKED 1
#endif
#endif

#ifdef PLATFORM_LEAK_CHECKED
// fontconfig (2.14) loses a few hundred bytes of its own configuration each time it loads it;
// the leak checker is told so, for every program built on this layer.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_RACE_CHECKED 1
#endif
#endif

#ifdef PLATFORM_RACE_CHECKED
// Pango loads fontconfig's configuration, and sorts the fonts a layout may use, on threads of
// its own ("[pango] FcFontSetSort") and hands the results over through GLib's futex-based locks
// and queues, which the race checker cannot see: it is told to leave fontconfig and GLib's
// memory handed over that way alone, for every program built on this layer that draws.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libglib-2.0.so\n";
}
#endif
