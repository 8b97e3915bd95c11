#pragma once
// Building and running the consumer example (examples/consumer) against an installed library, the
// way a host's developer would: with find_package and with pkg-config.

#include <filesystem>
#include <string>
#include <vector>

#include "support/Child.hpp"
#include "support/Support.hpp"

namespace install_test {

inline const std::string kSource = KESTROVA_SOURCE_DIR;
inline const std::string kBinary = KESTROVA_BINARY_DIR;
inline const std::string kLibdir = KESTROVA_INSTALL_LIBDIR;

constexpr bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

// The absolute path of a program on PATH, or empty.
std::string program(const std::string& name);
// Runs a tool to its end (240 s at most) in the C locale, whose messages the tests read, with env
// in addition.
testing_support::RunResult sh(std::vector<std::string> argv, std::vector<std::string> env = {});
// Splits at white space, as a shell splits $(pkg-config ...).
std::vector<std::string> words(const std::string& text);

// Configures and builds examples/consumer in dir/build with the given -D settings, runs it and
// expects a working host (the version line; the library's complaint about the missing key).
void expectCMakeConsumerRuns(const testing_support::TempDir& dir,
                             const std::vector<std::string>& settings,
                             const std::filesystem::path& libdir);
// Compiles examples/consumer/main.cpp with the flags pkg-config gives under env, then the same.
void expectPkgConfigConsumerRuns(const testing_support::TempDir& dir,
                                 const std::vector<std::string>& env,
                                 const std::filesystem::path& libdir);
// The compiler run for main.cpp with pkg-config's flags and extra options, to its end.
testing_support::RunResult compileWithPkgConfig(const std::vector<std::string>& env,
                                                const std::vector<std::string>& options,
                                                const std::filesystem::path& out);

}  // namespace install_test
