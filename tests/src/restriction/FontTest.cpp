/*
 * Compares the font lookup of UIFont with what the fontconfig tool fc-list reports on the same
 * machine. Both sides are reduced to sets of family and PostScript name, so order and repeated
 * files do not count as differences. One test gives fontconfig a configuration of its own through
 * an environment variable, which the child process fc-list sees as well. The catalogue tests
 * replace the machine's fonts by a fixed list and have to put the real ones back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "Printers.hpp"
#include "platform/uikit/UIFont.hpp"
#include "support/Child.hpp"
#include "support/Support.hpp"

using platform::UIFont;

namespace {

using FontPairs = std::set<std::pair<std::string, std::string>>;

// The fonts fontconfig lists, compared like with like: (first family name, PostScript name) of
// each face, once (fc-list shows a face once per file, and one font may be installed in several
// formats or folders), without the faces that have no PostScript name.
FontPairs fcList() {
  // The backslashes are doubled so that fc-list receives \t and \n as two characters each and
  // turns them into a tab and a line end itself.
  auto r =
      testing_support::run({"/usr/bin/fc-list", "--format", "%{family[0]}\\t%{postscriptname}\\n"});
  FontPairs out;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    // A last line without a line end still counts: end becomes the size, start goes one past it
    // and the loop stops.
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    start = end + 1;
    auto tab = line.find('\t');
    // Drops lines without a tab, without a family or without a PostScript name. For "DejaVu Sans"
    // followed by a bare tab the tab is at 11 and the size is 12, so 11 + 1 == 12 skips the face.
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
    out.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

// How many faces fc-list shows, every file counted.
std::size_t fcListFaces() {
  // Prints one short line for each face, so counting line ends counts faces, even those without a
  // name.
  auto r = testing_support::run({"/usr/bin/fc-list", "--format", "x\\n"});
  return static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
}

// The library's fonts as the same pairs, each family and each name in it checked once.
FontPairs libraryFonts() {
  FontPairs out;
  const auto families = UIFont::familyNames();
  // Duplicates have to be looked for here, on the plain lists, because the set of pairs would
  // swallow them.
  EXPECT_EQ(std::set<std::string>(families.begin(), families.end()).size(), families.size())
      << "each family once";
  for (const auto& family : families) {
    const auto fonts = UIFont::fontNamesForFamilyName(family);
    EXPECT_FALSE(fonts.empty()) << family;
    EXPECT_EQ(std::set<std::string>(fonts.begin(), fonts.end()).size(), fonts.size())
        << family << ": each name once";
    for (const auto& font : fonts) {
      out.emplace(family, font);
      // Each listed name must also be found under exactly that name. The family of the result is
      // not compared, since a name in two families belongs to the first.
      auto found = UIFont::fontWithName(font, 12);
      EXPECT_TRUE(found && found->fontName == font) << font;
    }
  }
  return out;
}

// The pairs only one side has, for a readable failure.
std::string difference(const FontPairs& library, const FontPairs& listed) {
  std::string out;
  for (const auto& [family, font] : listed)
    if (!library.count({family, font})) out += "\n  fc-list only: " + family + " / " + font;
  for (const auto& [family, font] : library)
    if (!listed.count({family, font})) out += "\n  library only: " + family + " / " + font;
  return out;
}

TEST(UIFontMachine, FindsInstalledFontsByExactPostScriptNameOnly) {
  auto bold = UIFont::fontWithName("DejaVuSans-Bold", 30);
  ASSERT_TRUE(bold) << "fonts-dejavu-core is part of the setup";
  EXPECT_EQ(*bold, (UIFont{"DejaVuSans-Bold", "DejaVu Sans", 30, false}));
  // The lookup neither folds case, nor takes a full name or a prefix, nor falls back to a similar
  // font. A miss is an empty optional.
  EXPECT_EQ(UIFont::fontWithName("dejavusans-bold", 30), std::nullopt);
  EXPECT_EQ(UIFont::fontWithName("DejaVu Sans Bold", 30), std::nullopt);
  EXPECT_EQ(UIFont::fontWithName("DejaVuSans-Bol", 30), std::nullopt);
  EXPECT_EQ(UIFont::fontWithName("DejaVu Sans", 30), std::nullopt);  // a family, not a font
  EXPECT_EQ(UIFont::fontWithName("", 30), std::nullopt);
}

TEST(UIFontMachine, FamiliesAndNamesAreWhatFontconfigLists) {
  const auto listed = fcList();
  // Two empty sets would compare equal, so an fc-list that printed nothing must stop the test
  // here.
  ASSERT_FALSE(listed.empty());
  const auto families = UIFont::familyNames();
  EXPECT_EQ(families, UIFont::familyNames()) << "the order is stable";
  const auto library = libraryFonts();
  // The text after << is evaluated on failure alone, so difference() costs nothing while the sets
  // agree.
  EXPECT_EQ(library, listed) << difference(library, listed);
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
  EXPECT_TRUE(UIFont::fontNamesForFamilyName("No Such Family").empty());
}

// fontconfig with a machine of its own: one face in two folders, another in one, and a face
// whose PostScript name a scan rule takes away.
TEST(UIFontMachine, AFaceInTwoFoldersIsOneFontAndOneWithoutAPostScriptNameIsLeftOut) {
  testing_support::TempDir dir;
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::copy_file(dejavu / "DejaVuSans.ttf", dir / "a" / "DejaVuSans.ttf");
  std::filesystem::copy_file(dejavu / "DejaVuSans.ttf", dir / "b" / "DejaVuSans.ttf");
  std::filesystem::copy_file(dejavu / "DejaVuSans-Bold.ttf", dir / "b" / "DejaVuSans-Bold.ttf");
  // The new file name is what the scan rule below matches, so this one face loses its PostScript
  // name while the others keep theirs.
  std::filesystem::copy_file(dejavu / "DejaVuSerif.ttf", dir / "b" / "NoPostScriptName.ttf");
  // The configuration names just the two temporary folders, so installed fonts stay out of sight,
  // and its cache lies in the same place, so the user's own cache is not touched.
  testing_support::writeFile(
      dir / "fonts.conf",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<fontconfig>\n"
      "  <dir>" +
          (dir / "a").string() +
          "</dir>\n"
          "  <dir>" +
          (dir / "b").string() +
          "</dir>\n"
          "  <cachedir>" +
          (dir / "cache").string() +
          "</cachedir>\n"
          "  <match target=\"scan\">\n"
          "    <test name=\"file\" compare=\"contains\"><string>NoPostScriptName</string></test>\n"
          "    <edit name=\"postscriptname\" mode=\"assign_replace\"><string></string></edit>\n"
          "  </match>\n"
          "</fontconfig>\n");
  ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);

  // One file in a and three in b make four. Two pairs remain of them: the second DejaVuSans.ttf
  // repeats a pair, and the renamed serif face has no name to be listed by.
  ASSERT_EQ(fcListFaces(), 4u) << "fontconfig lists every file";
  const FontPairs expected = {{"DejaVu Sans", "DejaVuSans"}, {"DejaVu Sans", "DejaVuSans-Bold"}};
  EXPECT_EQ(fcList(), expected);
  EXPECT_EQ(UIFont::familyNames(), std::vector<std::string>{"DejaVu Sans"});
  EXPECT_EQ(libraryFonts(), expected);
  // The family had no other face, so it disappears as a whole instead of being listed with no
  // fonts.
  EXPECT_TRUE(UIFont::fontNamesForFamilyName("DejaVu Serif").empty());
  EXPECT_EQ(UIFont::fontWithName("DejaVuSerif", 12), std::nullopt);
}

TEST(UIFontCatalogue, TestingCatalogueStandsInAndGoesBack) {
  // The families are deliberately out of alphabetical order, since the given order must be kept,
  // and "B-Two" stands in both to show which family wins.
  UIFont::setCatalogueForTesting(
      UIFont::Catalogue{{"B Family", {"B-One", "B-Two"}}, {"A Family", {"A-One", "B-Two"}}});
  EXPECT_EQ(UIFont::familyNames(), (std::vector<std::string>{"B Family", "A Family"}));
  EXPECT_EQ(UIFont::fontNamesForFamilyName("B Family"),
            (std::vector<std::string>{"B-One", "B-Two"}));
  EXPECT_EQ(UIFont::fontWithName("A-One", 9), (UIFont{"A-One", "A Family", 9, false}));
  // A name in two families is the first family's.
  EXPECT_EQ(UIFont::fontWithName("B-Two", 9), (UIFont{"B-Two", "B Family", 9, false}));
  // The testing catalogue takes the place of the machine's fonts and does not add to them.
  EXPECT_EQ(UIFont::fontWithName("DejaVuSans", 9), std::nullopt);

  // Without this step, later tests in the same process would still see the made-up fonts.
  UIFont::setCatalogueForTesting(std::nullopt);
  EXPECT_EQ(UIFont::fontWithName("A-One", 9), std::nullopt);
  EXPECT_TRUE(UIFont::fontWithName("DejaVuSans", 9));
}

TEST(UIFontCatalogue, SystemFontIsItsOwn) {
  EXPECT_EQ(UIFont::systemFontOfSize(16), (UIFont{UIFont::kSystemFontName, "System", 16, true}));
}

}  // namespace
