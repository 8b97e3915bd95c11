/*
 * Builds the example host against an installed library, once through CMake and once through
 * pkg-config, then runs it and checks its output. Both ways end in the same run and the same
 * expectations, so they differ only in how the program is built. Every tool and the host itself
 * are started through sh, and a failed build step ends the helper with the tool's output as the
 * message. The programs and the host's folders are kept under the caller's temporary folder.
 */
#include "Consumer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace install_test {
namespace {

void expectHostRan(const testing_support::RunResult& ran) {
  EXPECT_EQ(ran.status, 0) << ran.err;
  // Standard output must match whole, while the complaint is only searched for, so other lines on
  // standard error do no harm.
  EXPECT_EQ(ran.out, "version 1.0\n");
  EXPECT_NE(ran.err.find("[KESTROVA] Missing KestrovaKey in your info.plist"), std::string::npos)
      << ran.err;
}

testing_support::RunResult runHost(const testing_support::TempDir& dir,
                                   const std::filesystem::path& exe,
                                   const std::filesystem::path& libdir) {
  // The Info.plist holds an identifier and no KestrovaKey, which is what draws the complaint
  // expectHostRan looks for.
  testing_support::writeInfoPlist(dir / "App", {{"CFBundleIdentifier", "com.example.consumer"}});
  return sh({exe.string(), (dir / "App").string(), (dir / "State").string()},
            {"LD_LIBRARY_PATH=" + libdir.string()});
}

}  // namespace

std::string program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const auto candidate = std::filesystem::path(folder) / name;
    // Empty entries are skipped: with "/opt/a::/usr/bin" the second is passed over, and the first
    // folder with an executable match wins.
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

testing_support::RunResult sh(std::vector<std::string> argv, std::vector<std::string> env) {
  env.insert(env.begin(), "LC_ALL=C");
  return testing_support::run(std::move(argv), std::move(env), std::chrono::seconds(240));
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string word;
  // Reading with >> drops the newline that ends pkg-config's output, so no empty argument reaches
  // the compiler.
  while (in >> word)
    out.push_back(word);
  return out;
}

void expectCMakeConsumerRuns(const testing_support::TempDir& dir,
                             const std::vector<std::string>& settings,
                             const std::filesystem::path& libdir) {
  std::vector<std::string> configure = {program("cmake"), "-S", kSource + "/examples/consumer",
                                        "-B", (dir / "build").string()};
  configure.insert(configure.end(), settings.begin(), settings.end());
  auto configured = sh(configure);
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  auto built = sh({program("cmake"), "--build", (dir / "build").string()});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  expectHostRan(runHost(dir, dir / "build" / "consumer", libdir));
}

testing_support::RunResult compileWithPkgConfig(const std::vector<std::string>& env,
                                                const std::vector<std::string>& options,
                                                const std::filesystem::path& out) {
  auto flags = sh({program("pkg-config"), "--cflags", "--libs", "kestrova"}, env);
  // A pkg-config failure is returned in place of a compiler result, so callers check one status
  // for both steps.
  if (flags.status != 0) return flags;
  std::vector<std::string> compile = {program("c++")};
  compile.insert(compile.end(), options.begin(), options.end());
  compile.insert(compile.end(), {kSource + "/examples/consumer/main.cpp", "-o", out.string()});
  // The flags follow the source file because a linker may drop a library named before the object
  // that needs it.
  for (auto& word : words(flags.out))
    compile.push_back(word);
  return sh(compile);
}

void expectPkgConfigConsumerRuns(const testing_support::TempDir& dir,
                                 const std::vector<std::string>& env,
                                 const std::filesystem::path& libdir) {
  auto compiled = compileWithPkgConfig(env, {}, dir / "consumer-pc");
  ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
  expectHostRan(runHost(dir, dir / "consumer-pc", libdir));
}

}  // namespace install_test
