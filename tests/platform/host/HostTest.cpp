/*
 * Checks which folder the host picks for its state when the options name none: one under
 * XDG_STATE_HOME, called after the bundle identifier if that is a plain name and "app" otherwise.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/Device.hpp"
#include "support/Support.hpp"

namespace {

TEST(Host, DefaultStateFolderIsNamedByAPlainBundleIdentifierOnly) {
  // An identifier is taken whole or not at all: "a/b" gives "app", not a folder b inside a.
  struct Case {
    const char* identifier;
    const char* folder;
  } cases[] = {{"com.example.app", "com.example.app"},
               {"../../etc", "app"},
               {"a/b", "app"},
               {".hidden", "app"},
               {"", "app"}};
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    ::setenv("XDG_STATE_HOME", (dir / "xdg").c_str(), 1);
    kestrova::host::Options options;
    options.bundle = dir / "App";
    testing_support::writeInfoPlist(options.bundle, {{"CFBundleIdentifier", c.identifier}});
    kestrova::host::start(options);
    EXPECT_EQ(platform::stateDirectory(), dir / "xdg" / c.folder) << c.identifier;
    EXPECT_TRUE(std::filesystem::is_directory(platform::stateDirectory()));
  }
}

}  // namespace
