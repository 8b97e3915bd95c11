#pragma once
// The benchmark executable run as a child for the figures that need a fresh process.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// After how many activations the memory child reports.
inline constexpr std::array<std::size_t, 3> kMemoryMarks = {100, 1000, 10000};

// args: the words after "--child"; the figures go to standard output. Returns the exit status.
int childMain(const std::vector<std::string>& args);

}  // namespace bench
