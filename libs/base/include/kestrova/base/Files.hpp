#pragma once
// Reading a whole file without waiting on anything that is not one.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::base {

// Reads a whole regular file of at most maxBytes; nullopt when it cannot. Anything else in its
// place (a FIFO, a socket, a device) reads as missing, at once.
std::optional<std::string> readFile(const std::filesystem::path& path,
                                    std::size_t maxBytes = 16u << 20);

}  // namespace kestrova::base
