// Under ThreadSanitizer, this program reads what Qt itself is known for (tsan.supp beside it);
// TSAN_OPTIONS from the environment still adds to it and wins for every other option.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
  return "suppressions=" KESTROVA_QT_TESTS_DIR "/tsan.supp";
}
#endif
