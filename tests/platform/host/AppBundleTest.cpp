/*
 * Checks that an AppBundle gives the same Bundle whether it is written to a folder and opened
 * there or embedded directly, and that write refuses resource names that do not belong in its
 * folder.
 */
#include "platform/host/AppBundle.hpp"

#include <gtest/gtest.h>

#include "support/Support.hpp"

using platform::AppBundle;
using platform::Bundle;
using platform::Dictionary;

namespace {

AppBundle localizedApp(platform::PropertyList::Format format) {
  AppBundle app(Dictionary{{"CFBundleIdentifier", "com.example.app"}, {"CFBundleVersion", "7"}});
  app.infoFormat = format;
  app.resources["fr.lproj/Localizable.strings"] = "\"OK\" = \"D'accord\";\n";
  app.resources["en.lproj/Localizable.strings"] = "\"OK\" = \"OK\";\n";
  app.resources["AppIcon60x60@2x.png"] = "\x89PNG";
  return app;
}

TEST(AppBundle, AFolderAndAnEmbeddedBundleReadTheSame) {
  for (auto format :
       {platform::PropertyList::Format::XML, platform::PropertyList::Format::Binary}) {
    testing_support::TempDir dir;
    const AppBundle app = localizedApp(format);
    ASSERT_TRUE(app.write(dir / "App"));
    for (const auto& bundle : {Bundle::atPath(dir / "App"), app.embedded()}) {
      EXPECT_EQ(bundle->bundleIdentifier(), "com.example.app");
      EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en", "fr"}));
      EXPECT_EQ(bundle->contentsOfResource("AppIcon60x60@2x.png"), "\x89PNG");
    }
    // Makes sure the file really is in the requested format, as otherwise both rounds of the loop
    // could be testing the same one.
    EXPECT_EQ(testing_support::readFile(dir / "App" / "Info.plist").starts_with("bplist00"),
              format == platform::PropertyList::Format::Binary);
  }
}

TEST(AppBundle, WithoutAnInfoPlistOrWithANameOutsideTheFolder) {
  testing_support::TempDir dir;
  ASSERT_TRUE(AppBundle().write(dir / "Bare"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Bare"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Bare" / "Info.plist"));
  EXPECT_EQ(Bundle::atPath(dir / "Bare")->infoDictionary(), nullptr);

  // A way out of the folder, an absolute path, the name the bundle's own property list uses, and
  // no name. Each gets a new AppBundle, so one refusal cannot stand in for another.
  for (const char* name : {"../outside", "/tmp/absolute", "Info.plist", ""}) {
    AppBundle app;
    app.resources[name] = "x";
    std::string error;
    EXPECT_FALSE(app.write(dir / "App", &error)) << name;
    EXPECT_NE(error, "") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "outside"));
}

}  // namespace
