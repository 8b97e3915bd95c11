// The browser test of the dashboard (tests/browser/dashboard.test.js: the system's chromium
// driven by playwright-core) as one case of the suite. It is no sanitizer work: the sanitizer
// presets leave it to the default one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/Child.hpp"

namespace {

std::filesystem::path onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t i = 0;
  while (i <= dirs.size()) {
    std::size_t colon = dirs.find(':', i);
    if (colon == std::string::npos) colon = dirs.size();
    std::filesystem::path p = std::filesystem::path(dirs.substr(i, colon - i)) / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
    i = colon + 1;
  }
  return {};
}

TEST(DashboardInABrowser, SignsInFreezesAVersionAndPreviewsWhatTheDeviceShows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the browser test runs in the default preset";
#endif
  const std::filesystem::path folder =
      std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests" / "browser";
  const auto node = onPath("node");
  ASSERT_FALSE(node.empty()) << "no node on PATH: scripts/setup.sh installs nodejs";
  ASSERT_FALSE(onPath("chromium").empty()) << "no chromium on PATH: scripts/setup.sh installs it";
  ASSERT_TRUE(std::filesystem::exists(folder / "node_modules" / "playwright-core"))
      << "no playwright-core in " << folder << ": scripts/setup.sh runs npm ci there";
  std::vector<std::string> env = {"KESTROVA_SERVICE_PATH=" KESTROVA_SERVICE_PATH,
                                  "KESTROVA_TOOL_PATH=" KESTROVA_TOOL_PATH,
                                  "KESTROVA_SOURCE_DIR=" KESTROVA_SOURCE_DIR,
                                  "NODE_PATH=" + (folder / "node_modules").string()};
#ifdef KESTROVA_QT_BUNDLE_HOST_PATH
  // Built with the Qt target: the example application shows the restriction too.
  env.push_back("KESTROVA_QT_BUNDLE_HOST_PATH=" KESTROVA_QT_BUNDLE_HOST_PATH);
  env.push_back("KESTROVA_QT_RCC_PATH=" KESTROVA_QT_RCC_PATH);
#else
  std::printf("the Qt example's step is skipped: the Qt target was not built (KESTROVA_QT=OFF)\n");
#endif
  // The screenshots of the main pages: beside the build unless asked for elsewhere (docs/images).
  if (!std::getenv("KESTROVA_SCREENSHOTS"))
    env.push_back("KESTROVA_SCREENSHOTS=" KESTROVA_BINARY_DIR "/dashboard-screenshots");
  auto r = testing_support::run({node.string(), (folder / "dashboard.test.js").string()}, env,
                                std::chrono::seconds(110));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
