#pragma once
// Fuzz entry points. The libFuzzer drivers call them, and the ordinary tests replay every kept
// input (fuzz/corpus/<name>/) through the same functions.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);
struct Target {
  const char* name;
  Entry entry;
};

// Every target, registered by the files in fuzz/targets/.
std::vector<Target>& targets();

struct Register {
  Register(const char* name, Entry entry) { targets().push_back({name, entry}); }
};

}  // namespace kestrova::fuzz

#define KESTROVA_FUZZ_TARGET(name)                                                                 \
  static int kestrovaFuzz_##name(const std::uint8_t* data, std::size_t size);                      \
  static const ::kestrova::fuzz::Register kestrovaFuzzRegister_##name(#name, kestrovaFuzz_##name); \
  static int kestrovaFuzz_##name(const std::uint8_t* data, std::size_t size)
