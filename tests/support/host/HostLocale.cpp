// Linked into every test executable. With KESTROVA_TEST_HOST_LOCALE set, the process takes the
// locale of its environment before any test runs, as a host application does (GUI toolkits call
// setlocale(LC_ALL, "") at start): a run under an unusual locale then shows whatever in the
// library follows the process locale.

#include <clocale>
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kAdopted = [] {
  const char* v = std::getenv("KESTROVA_TEST_HOST_LOCALE");
  return v != nullptr && *v != '\0' && std::setlocale(LC_ALL, "") != nullptr;
}();

}  // namespace
