#include <gtest/gtest.h>

#include <algorithm>

#include "Printers.hpp"
#include "platform/uikit/UIFont.hpp"
#include "support/Child.hpp"

using platform::UIFont;

namespace {

// The machine's fonts as fc-list reports them: "family[,alias...]\tpostscript name" lines.
std::vector<std::pair<std::string, std::string>> fcList() {
  auto r =
      testing_support::run({"/usr/bin/fc-list", "--format", "%{family}\\t%{postscriptname}\\n"});
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    start = end + 1;
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.emplace_back(line.substr(0, std::min(tab, line.find(','))), line.substr(tab + 1));
  }
  return out;
}

TEST(UIFontMachine, FindsInstalledFontsByExactPostScriptNameOnly) {
  auto bold = UIFont::fontWithName("DejaVuSans-Bold", 30);
  ASSERT_TRUE(bold) << "fonts-dejavu-core is part of the setup";
  EXPECT_EQ(*bold, (UIFont{"DejaVuSans-Bold", "DejaVu Sans", 30, false}));
  EXPECT_EQ(UIFont::fontWithName("dejavusans-bold", 30), std::nullopt);
  EXPECT_EQ(UIFont::fontWithName("DejaVu Sans Bold", 30), std::nullopt);
  EXPECT_EQ(UIFont::fontWithName("DejaVuSans-Bol", 30), std::nullopt);
  EXPECT_EQ(UIFont::fontWithName("DejaVu Sans", 30), std::nullopt);  // a family, not a font
  EXPECT_EQ(UIFont::fontWithName("", 30), std::nullopt);
}

TEST(UIFontMachine, FamiliesAndNamesAreWhatFontconfigLists) {
  const auto listed = fcList();
  ASSERT_FALSE(listed.empty());
  const auto families = UIFont::familyNames();
  EXPECT_EQ(families, UIFont::familyNames()) << "the order is stable";

  std::size_t names = 0;
  for (const auto& family : families) {
    const auto fonts = UIFont::fontNamesForFamilyName(family);
    EXPECT_FALSE(fonts.empty()) << family;
    names += fonts.size();
    for (const auto& font : fonts) {
      EXPECT_NE(std::find(listed.begin(), listed.end(), std::make_pair(family, font)), listed.end())
          << family << " / " << font;
      EXPECT_TRUE(UIFont::fontWithName(font, 12)) << font;
    }
  }
  EXPECT_EQ(names, listed.size());
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
  EXPECT_TRUE(UIFont::fontNamesForFamilyName("No Such Family").empty());
}

TEST(UIFontCatalogue, TestingCatalogueStandsInAndGoesBack) {
  UIFont::setCatalogueForTesting(
      UIFont::Catalogue{{"B Family", {"B-One", "B-Two"}}, {"A Family", {"A-One"}}});
  EXPECT_EQ(UIFont::familyNames(), (std::vector<std::string>{"B Family", "A Family"}));
  EXPECT_EQ(UIFont::fontNamesForFamilyName("B Family"),
            (std::vector<std::string>{"B-One", "B-Two"}));
  EXPECT_EQ(UIFont::fontWithName("A-One", 9), (UIFont{"A-One", "A Family", 9, false}));
  EXPECT_EQ(UIFont::fontWithName("DejaVuSans", 9), std::nullopt);

  UIFont::setCatalogueForTesting(std::nullopt);
  EXPECT_EQ(UIFont::fontWithName("A-One", 9), std::nullopt);
  EXPECT_TRUE(UIFont::fontWithName("DejaVuSans", 9));
}

TEST(UIFontCatalogue, SystemFontIsItsOwn) {
  EXPECT_EQ(UIFont::systemFontOfSize(16), (UIFont{UIFont::kSystemFontName, "System", 16, true}));
}

}  // namespace
