// The installed library as a host consumes it: find_package and pkg-config.

#include <gtest/gtest.h>

#include "support/Child.hpp"
#include "support/Support.hpp"

namespace {

const std::string kSource = KESTROVA_SOURCE_DIR;
const std::string kBinary = KESTROVA_BINARY_DIR;

bool sanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

testing_support::RunResult sh(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  return testing_support::run(std::move(argv), std::move(env), std::chrono::seconds(240));
}

TEST(Install, AConsumerBuildsWithFindPackageAndWithPkgConfig) {
  if (sanitizedBuild()) GTEST_SKIP() << "a consumer of a sanitized library needs the runtime too";
  testing_support::TempDir dir;
  const std::string prefix = (dir / "prefix").string();
  auto install = sh({"/usr/bin/cmake", "--install", kBinary, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  testing_support::writeInfoPlist(dir / "App", {{"CFBundleIdentifier", "com.example.consumer"}});
  const std::string lib = "LD_LIBRARY_PATH=" + prefix + "/lib";

  auto configure = sh({"/usr/bin/cmake", "-S", kSource + "/examples/consumer", "-B",
                       (dir / "build").string(), "-DCMAKE_PREFIX_PATH=" + prefix});
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  auto build = sh({"/usr/bin/cmake", "--build", (dir / "build").string()});
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  auto ran =
      sh({(dir / "build" / "consumer").string(), (dir / "App").string(), (dir / "State").string()},
         {lib});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "version 1.0\n");
  EXPECT_NE(ran.err.find("[KESTROVA] Missing KestrovaKey in your info.plist"), std::string::npos)
      << ran.err;

  auto flags = sh({"/usr/bin/pkg-config", "--cflags", "--libs", "kestrova"},
                  {"PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig"});
  ASSERT_EQ(flags.status, 0) << flags.err;
  std::vector<std::string> compile = {"/usr/bin/c++", "-std=c++20",
                                      kSource + "/examples/consumer/main.cpp", "-o",
                                      (dir / "consumer-pc").string()};
  std::string word;
  for (char c : flags.out + " ") {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) compile.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  auto cc = sh(compile);
  ASSERT_EQ(cc.status, 0) << cc.err;
  auto ran2 =
      sh({(dir / "consumer-pc").string(), (dir / "App").string(), (dir / "State").string()}, {lib});
  EXPECT_EQ(ran2.status, 0) << ran2.err;
  EXPECT_EQ(ran2.out, "version 1.0\n");
}

}  // namespace
