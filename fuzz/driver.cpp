// libFuzzer driver for one target, chosen at build time.

#include <cstdlib>
#include <cstring>

#include "Targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kestrova::fuzz::Entry entry = [] {
    for (const auto& t : kestrova::fuzz::targets())
      if (std::strcmp(t.name, KESTROVA_FUZZ_TARGET_NAME) == 0) return t.entry;
    std::abort();
  }();
  return entry(data, size);
}
