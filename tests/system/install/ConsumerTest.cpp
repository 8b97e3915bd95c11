// The library as `cmake --install` lays it out, consumed by a host: find_package and pkg-config.

#include <gtest/gtest.h>

#include <algorithm>

#include "Consumer.hpp"

namespace {

using namespace install_test;
namespace fs = std::filesystem;

class Install : public testing::Test {
 protected:
  void SetUp() override {
    if (sanitizedBuild()) GTEST_SKIP() << "a consumer of a sanitized library needs the runtime too";
    auto installed = sh({program("cmake"), "--install", kBinary, "--prefix", prefix.string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  }
  // pkg-config that sees only this install.
  std::vector<std::string> pkgConfigEnv() const {
    return {"PKG_CONFIG_LIBDIR=" + (libdir / "pkgconfig").string(), "PKG_CONFIG_PATH="};
  }

  testing_support::TempDir dir;
  const fs::path prefix = dir / "prefix";
  const fs::path libdir = prefix / kLibdir;
};

TEST_F(Install, AConsumerBuildsWithFindPackageAndWithPkgConfig) {
  expectCMakeConsumerRuns(dir, {"-DCMAKE_PREFIX_PATH=" + prefix.string()}, libdir);
  expectPkgConfigConsumerRuns(dir, pkgConfigEnv(), libdir);
  auto installedPrefix =
      sh({program("pkg-config"), "--variable=prefix", "kestrova"}, pkgConfigEnv());
  EXPECT_EQ(installedPrefix.out, prefix.string() + "\n") << installedPrefix.err;
}

TEST_F(Install, LaysOutTheLibraryTheCommandItsManPageAndCompletion) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(prefix))
    if (!entry.is_directory()) {
      std::string file = entry.path().lexically_relative(prefix).string();
      // One file per build type: the default build's is named -relwithdebinfo.
      if (file.find("Targets-") != std::string::npos)
        file = file.substr(0, file.rfind('-')) + "-CONFIG.cmake";
      files.push_back(file);
    }
  std::sort(files.begin(), files.end());
  const std::string lib = kLibdir + "/";
  std::vector<std::string> expected = {
      "bin/kestrova",
      "include/kestrova/Kestrova.hpp",
      "include/kestrova/device.hpp",
      "include/kestrova/export.hpp",
      "include/kestrova/display.hpp",
      "include/kestrova/host.hpp",
      lib + "cmake/Kestrova/KestrovaConfig.cmake",
      lib + "cmake/Kestrova/KestrovaConfigVersion.cmake",
      lib + "cmake/Kestrova/KestrovaTargets-CONFIG.cmake",
      lib + "cmake/Kestrova/KestrovaTargets.cmake",
      lib + "libkestrova.so",
      lib + "libkestrova.so.1",
      lib + "libkestrova.so.1.0.0",
      lib + "pkgconfig/kestrova.pc",
      "share/bash-completion/completions/kestrova",
      "share/man/man1/kestrova.1.gz",
  };
  if (KESTROVA_QT_PACKAGES) {
    const std::string cmake = lib + "cmake/Kestrova/";
    expected.insert(
        expected.end(),
        {cmake + "KestrovaQt.cmake", cmake + "KestrovaQtTargets-CONFIG.cmake",
         cmake + "KestrovaQtTargets.cmake", lib + "libkestrova-qt.so", lib + "libkestrova-qt.so.1",
         lib + "libkestrova-qt.so.1.0.0", lib + "pkgconfig/kestrova-qt.pc"});
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(fs::read_symlink(libdir / "libkestrova.so"), "libkestrova.so.1");

  auto help = sh({(prefix / "bin" / "kestrova").string(), "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE((help.out + help.err).find("preview"), std::string::npos);
}

TEST_F(Install, TheTargetRaisesAConsumerToCxx17AndTheHeadersStopOneBelowIt) {
  // A CMake consumer asking for C++14 is compiled at C++17: the target says what it needs.
  expectCMakeConsumerRuns(
      dir, {"-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_CXX_STANDARD=14"}, libdir);
  // Flags that force C++14 anyway stop at one line that says why.
  auto compiled = compileWithPkgConfig(pkgConfigEnv(), {"-std=c++14"}, dir / "consumer-14");
  EXPECT_NE(compiled.status, 0);
  EXPECT_NE(compiled.err.find("Kestrova needs C++17 or later"), std::string::npos) << compiled.err;
}

}  // namespace

namespace {

using namespace install_test;
namespace fs = std::filesystem;

// The libraries a program needs at run time, as the linker recorded them.
std::string needed(const fs::path& binary) {
  return sh({program("readelf"), "--dynamic", binary.string()}).out;
}

TEST_F(Install, AQtHostThatNeverCallsTheLibraryKeepsItLinkedUnderAsNeeded) {
  if (!KESTROVA_QT_PACKAGES) GTEST_SKIP() << "built without Kestrova::Qt";
  // examples/qt on its own: find_package(Kestrova COMPONENTS Qt), linked with --as-needed.
  const fs::path build = dir / "qt-build";
  auto configure = sh({program("cmake"), "-S", kSource + "/examples/qt", "-B", build.string(),
                       "-DCMAKE_PREFIX_PATH=" + prefix.string()});
  ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
  auto built = sh({program("cmake"), "--build", build.string()});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_NE(needed(build / "kestrova-qt-example").find("[libkestrova-qt.so.1]"), std::string::npos);
  // Neither the host nor the integration links the library itself: the integration loads the one
  // beside it once the host's first frame is out.
  EXPECT_EQ(needed(build / "kestrova-qt-example").find("[libkestrova.so.1]"), std::string::npos);
  EXPECT_EQ(needed(libdir / "libkestrova-qt.so.1").find("[libkestrova.so.1]"), std::string::npos);

  // pkg-config (this install, Qt from the system), with the same linker setting in front.
  auto flags = sh({program("pkg-config"), "--cflags", "--libs", "kestrova-qt", "Qt6Widgets"},
                  {"PKG_CONFIG_PATH=" + (libdir / "pkgconfig").string()});
  ASSERT_EQ(flags.status, 0) << flags.err;
  std::vector<std::string> compile = {program("c++"),
                                      "-std=c++20",
                                      "-fPIC",
                                      "-Wl,--as-needed",
                                      kSource + "/examples/qt/main.cpp",
                                      "-o",
                                      (dir / "qt-pc").string()};
  for (const auto& w : words(flags.out)) {
    EXPECT_NE(w, "-lkestrova");  // a linker without --as-needed would load it at start
    compile.push_back(w);
  }
  auto compiled = sh(compile);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_NE(needed(dir / "qt-pc").find("[libkestrova-qt.so.1]"), std::string::npos);
  EXPECT_EQ(needed(dir / "qt-pc").find("[libkestrova.so.1]"), std::string::npos);
}

}  // namespace
