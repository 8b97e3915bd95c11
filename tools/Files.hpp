#pragma once
// The files the tools are given: read with the reason when they cannot be, folders checked for
// writing before any work starts.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::tools {

// The whole of a regular file of at most maxBytes; nullopt with the reason in *why ("No such
// file or directory", "not a regular file", "larger than N bytes"). A FIFO or a device is
// refused without blocking. "-" reads standard input.
std::optional<std::string> readInputFile(const std::filesystem::path& path, std::string* why,
                                         std::size_t maxBytes = 16u << 20);

// Makes folder (and its parents) when missing and checks that a file can be made in it; "" when
// it can, else the reason.
std::string prepareWritableFolder(const std::filesystem::path& folder);

}  // namespace kestrova::tools
