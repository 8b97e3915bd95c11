// Checks made without the costly machinery they stand for must agree with it: whether a value
// can be written as a property list, how many characters a colour text has, and an interface
// resource built again from the same bytes.

#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/PropertyList.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UINib.hpp"
#include "restriction/Models.hpp"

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

}  // namespace
