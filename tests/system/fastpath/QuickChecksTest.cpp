// Checks made without the costly machinery they stand for must agree with it: whether a value
// can be written as a property list, how many characters a colour text has, and an interface
// resource built again from the same bytes, or from bytes that changed.

#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/PropertyList.hpp"
#include "platform/uikit/UIFont.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UINib.hpp"
#include "restriction/Models.hpp"
#include "support/Support.hpp"

using platform::Array;
using platform::Dictionary;
using platform::PropertyList;
using platform::Value;

namespace {

Value nested(std::size_t depth) {
  Value v = "leaf";
  for (std::size_t i = 0; i < depth; ++i)
    v = Value(Array{v});
  return v;
}

TEST(QuickChecks, WritableMeansWhatWriteTakes) {
  const double kLast = 978307200.0 + std::numeric_limits<std::int32_t>::max();
  const Value values[] = {
      Value("text"),
      Value(),
      Value(Dictionary{{"a", Value(Array{1, Value()})}}),
      Value(platform::Date{0}),
      Value(platform::Date{kLast}),
      Value(platform::Date{kLast + 1}),
      Value(platform::Date{std::numeric_limits<double>::quiet_NaN()}),
      Value(Dictionary{{"d", platform::Date{-1e12}}}),
      nested(PropertyList::kMaxDepth - 1),
      nested(PropertyList::kMaxDepth),
      nested(PropertyList::kMaxDepth + 1),
      Value(platform::Data{0, 1}),
  };
  for (std::size_t i = 0; i < std::size(values); ++i)
    for (std::size_t depth = 0; depth <= 2; ++depth) {
      Value placed = values[i];
      for (std::size_t d = 0; d < depth; ++d)
        placed = Value(Dictionary{{"k", placed}});
      EXPECT_EQ(PropertyList::isWritable(values[i], depth),
                PropertyList::write(placed, PropertyList::Format::Binary).has_value())
          << "value " << i << " at depth " << depth;
    }
}

TEST(QuickChecks, ColourTextsAreCountedInCharactersAsBefore) {
  struct Row {
    std::string text;
    std::optional<std::uint32_t> rgb;  // nullopt: not six characters, so black
  } rows[] = {
      {"#1E3A5F", 0x1E3A5F},
      {"1e3a5f", 0x1E3A5F},
      {" \t#1E3A5F\n", 0x1E3A5F},
      {"#1E3A5", std::nullopt},
      {"#1E3A5F0", std::nullopt},
      {"AB\r\nCDE", 0xAB},  // CR LF is one character
      {"AB\n\rCD", 0xAB},   // LF CR are two
      {"AB\r\nCDEF", std::nullopt},
      {"e\xcc\x81"
       "ABCDE",
       0xE},  // the accent joins the letter before it
      {"e\xcc\x81"
       "ABCD",
       std::nullopt},
  };
  for (const auto& row : rows) {
    const std::uint32_t v = row.rgb.value_or(0);
    const platform::UIColor expected = {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0,
                                        (v & 0xFF) / 255.0, 1.0};
    const platform::UIColor c = kestrova::colorFromHex(row.text);
    EXPECT_EQ(c.red, expected.red) << row.text;
    EXPECT_EQ(c.green, expected.green) << row.text;
    EXPECT_EQ(c.blue, expected.blue) << row.text;
    EXPECT_EQ(c.alpha, 1.0) << row.text;
  }
}

struct Owner : platform::UIResponder {
  std::shared_ptr<platform::UIView> view;
  Owner() {
    registerOutlet("view",
                   [this](const std::shared_ptr<platform::UIView>& v) { return (view = v), true; });
  }
};

std::string labelNib(const std::string& text) {
  return R"({"format": 1, "objects": [{"class": "UIView", "id": "root", "subviews": [
    {"class": "UILabel", "id": "l", "text": ")" +
         text + R"("}]}], "outlets": {"view": "root"}})";
}

std::string builtText(const std::string& bytes, std::string* error = nullptr) {
  Owner owner;
  auto views = platform::UINib::nibWithData(bytes)->instantiateWithOwner(owner, error);
  if (!views || !owner.view || owner.view->subviews().empty()) return "<nothing>";
  auto label = std::dynamic_pointer_cast<platform::UILabel>(owner.view->subviews().front());
  return label ? label->text() : "<no label>";
}

TEST(QuickChecks, AResourceIsBuiltFromTheBytesGivenEachTime) {
  EXPECT_EQ(builtText(labelNib("first")), "first");
  EXPECT_EQ(builtText(labelNib("first")), "first");
  EXPECT_EQ(builtText(labelNib("second")), "second");
  std::string error;
  EXPECT_EQ(builtText("{not json", &error), "<nothing>");
  EXPECT_NE(error.find("not JSON"), std::string::npos) << error;
  EXPECT_EQ(builtText(labelNib("first")), "first");

  // Two screens from the same bytes are two sets of views.
  Owner a, b;
  const std::string bytes = labelNib("same");
  ASSERT_TRUE(platform::UINib::nibWithData(bytes)->instantiateWithOwner(a));
  ASSERT_TRUE(platform::UINib::nibWithData(bytes)->instantiateWithOwner(b));
  EXPECT_NE(a.view, b.view);
}

// What a resource is checked against besides its bytes is checked again each time: the owner's
// outlets and actions, the file as it is now, the installed fonts.
TEST(QuickChecks, AResourceReadBeforeIsCheckedAgainstWhatItMeetsNow) {
  const std::string bytes = R"({"format": 1, "objects": [{"class": "UIView", "id": "root",
    "subviews": [{"class": "UILabel", "id": "l", "font": {"name": "DejaVuSans", "size": 12}}]}],
    "outlets": {"view": "root", "label": "l"}})";
  struct Labelled : Owner {
    Labelled() {
      registerOutlet("label", [](const std::shared_ptr<platform::UIView>& v) {
        return std::dynamic_pointer_cast<platform::UILabel>(v) != nullptr;
      });
    }
  };
  for (int round = 0; round < 2; ++round) {
    Owner without;
    std::string error;
    EXPECT_FALSE(platform::UINib::nibWithData(bytes)->instantiateWithOwner(without, &error));
    EXPECT_EQ(error, "the owner has no outlet label");
    EXPECT_FALSE(without.view) << "nothing is connected";
    Labelled with;
    EXPECT_TRUE(platform::UINib::nibWithData(bytes)->instantiateWithOwner(with, &error)) << error;
  }

  // A faulty resource fails the same way each time.
  const std::string faulty = R"({"format": 1, "objects": [{"class": "UIView", "alpha": "1"}]})";
  std::string first, second;
  Owner a, b;
  EXPECT_FALSE(platform::UINib::nibWithData(faulty)->instantiateWithOwner(a, &first));
  EXPECT_FALSE(platform::UINib::nibWithData(faulty)->instantiateWithOwner(b, &second));
  EXPECT_EQ(first, "(UIView).alpha: expected a number");
  EXPECT_EQ(second, first);

  // A folder bundle's resource is read as it is when the screen is built.
  testing_support::TempDir dir;
  auto bundle = platform::Bundle::atPath(dir.path());
  auto fromFolder = [&] {
    Owner owner;
    std::string error;
    auto views =
        platform::UINib::nibWithNibName("Screen", bundle)->instantiateWithOwner(owner, &error);
    if (!views) return error;
    auto label = std::dynamic_pointer_cast<platform::UILabel>(owner.view->subviews().front());
    return label ? label->text() : "<no label>";
  };
  testing_support::writeFile(dir / "Screen.json", labelNib("one"));
  EXPECT_EQ(fromFolder(), "one");
  testing_support::writeFile(dir / "Screen.json", labelNib("two"));
  EXPECT_EQ(fromFolder(), "two");
  std::filesystem::remove(dir / "Screen.json");
  EXPECT_EQ(fromFolder(), "no interface resource named Screen");

  // Embedded bundles: each one's own bytes, whichever was read last.
  auto red = platform::Bundle::embedded({{"Screen.json", labelNib("red")}});
  auto blue = platform::Bundle::embedded({{"Screen.json", labelNib("blue")}});
  auto fromBundle = [&](const std::shared_ptr<const platform::Bundle>& holder) {
    Owner owner;
    if (!platform::UINib::nibWithNibName("Screen", holder)->instantiateWithOwner(owner))
      return std::string("<nothing>");
    auto label = std::dynamic_pointer_cast<platform::UILabel>(owner.view->subviews().front());
    return label ? label->text() : "<no label>";
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(fromBundle(red), "red");
    EXPECT_EQ(fromBundle(red), "red");
    EXPECT_EQ(fromBundle(blue), "blue");
    EXPECT_EQ(builtText(labelNib("given")), "given");
  }

  // A font is looked up among the fonts installed when the views are made.
  auto fontOfLabel = [&] {
    Labelled owner;
    std::shared_ptr<platform::UILabel> label;
    owner.registerOutlet("label", [&](const std::shared_ptr<platform::UIView>& v) {
      return (label = std::dynamic_pointer_cast<platform::UILabel>(v)) != nullptr;
    });
    EXPECT_TRUE(platform::UINib::nibWithData(bytes)->instantiateWithOwner(owner));
    return label ? label->font() : platform::UIFont{};
  };
  platform::UIFont::setCatalogueForTesting(platform::UIFont::Catalogue{});
  EXPECT_EQ(fontOfLabel(), platform::UIFont::systemFontOfSize(12));
  platform::UIFont::setCatalogueForTesting(
      platform::UIFont::Catalogue{{"DejaVu Sans", {"DejaVuSans"}}});
  EXPECT_EQ(fontOfLabel().fontName, "DejaVuSans");
  platform::UIFont::setCatalogueForTesting(std::nullopt);
}

}  // namespace
