// kestrova-service as `cmake --install --component service` lays it out, under a prefix of its
// own: the service in bin/, the child that draws its pictures in libexec/kestrova/, found there.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/Child.hpp"
#include "support/Support.hpp"

namespace fs = std::filesystem;

TEST(ServiceInstall, UnderAnyPrefixItsPicturesAreDrawnByTheInstalledChild) {
  testing_support::TempDir dir;
  const fs::path prefix = dir / "prefix";
  platform::Process::Launch install({"cmake", "--install", KESTROVA_BINARY_DIR, "--component",
                                     "service", "--prefix", prefix.string()});
  install.searchPath = true;
  auto installed = platform::runProcess(install, std::chrono::seconds(120));
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  ASSERT_TRUE(fs::exists(prefix / "bin" / "kestrova-service"));
  ASSERT_TRUE(fs::exists(prefix / "libexec" / "kestrova" / "kestrova-service-preview"));

  testing_support::writeFile(dir / "configuration.json",
                             R"({"type": "view", "title": {"text": "Update required"}})");
  auto drawn = testing_support::run({(prefix / "bin" / "kestrova-service").string(), "preview",
                                     (dir / "configuration.json").string(), "--out",
                                     (dir / "picture.png").string()});
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_NE(drawn.err.find("the restriction screen drawn"), std::string::npos) << drawn.err;
  EXPECT_EQ(testing_support::readFile(dir / "picture.png").rfind("\x89PNG", 0), 0u);
}
