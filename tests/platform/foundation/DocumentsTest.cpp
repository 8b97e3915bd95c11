/*
 * Checks how values are turned into JSON and property lists and back, and that bad input comes
 * back as an empty result instead of a crash. Most tests are self-contained: they build a Value or
 * a text, pass it through read or write, and compare. The locale test is different, since it
 * changes state of the whole process and has to put it back at its end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "platform/foundation/JSON.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/Support.hpp"
#include "support/Tools.hpp"  // values printed in failures

using platform::Dictionary;
using platform::JSONSerialization;
using platform::PropertyList;
using platform::Value;

namespace {

TEST(JSON, ReadsFragmentsAndWritesCompactly) {
  std::string error;
  EXPECT_EQ(JSONSerialization::read("true", &error), Value(true));
  EXPECT_EQ(JSONSerialization::read("\"x\"", &error), Value("x"));
  EXPECT_EQ(JSONSerialization::read("null", &error), Value());
  // The keys are given as b, a and come out as a, b: the writer's order is sorted, not that of the
  // input.
  auto doc = JSONSerialization::read(R"( { "b" : [1, 2.5, "s", null], "a": {} } )", &error);
  ASSERT_TRUE(doc) << error;
  EXPECT_EQ(JSONSerialization::write(*doc, &error), R"({"a":{},"b":[1,2.5,"s",null]})");
}

// The cases are no text at all, an object cut short, extra text after a complete value, and a byte
// that cannot occur in UTF-8.
TEST(JSON, ReportsWhyTextIsNotJSON) {
  struct Case {
    std::string text, errorPart;
  } cases[] = {
      {"", "syntax error"},
      {"{\"a\":", "syntax error"},
      {"[1] x", "syntax error"},
      {"\"\xff\"", "syntax error"},  // not UTF-8
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(JSONSerialization::read(c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.text << ": " << error;
  }
}

TEST(JSON, RefusesNestingPastTheLimitWithoutRecursing) {
  std::string error;
  // A million open brackets would exhaust the stack of a parser that recursed once per level.
  std::string deep(1'000'000, '[');
  EXPECT_FALSE(JSONSerialization::read(deep, &error));
  EXPECT_EQ(error, "JSON nesting is deeper than 128 levels.");
  // Exactly 128 levels pass; the extra pair of brackets below makes 129 and is refused.
  std::string fits = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(JSONSerialization::read(fits, &error)) << error;
  EXPECT_FALSE(JSONSerialization::read("[" + fits + "]", &error));
}

TEST(JSON, WriteRefusesWhatJSONCannotHold) {
  std::string error;
  // The byte \xc3 opens a two-byte UTF-8 sequence whose second byte is absent. The next two values
  // fail for another reason: JSON has no infinity and no type for raw bytes.
  EXPECT_FALSE(JSONSerialization::write(Value(Dictionary{{"s", "\xc3"}}), &error));
  EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
  EXPECT_FALSE(JSONSerialization::write(Value(std::numeric_limits<double>::infinity()), &error));
  EXPECT_FALSE(JSONSerialization::write(Value(platform::Data{1, 2}), &error));
}

TEST(PropertyList, RoundTripsBothFormats) {
  Value v(Dictionary{{"s", "text"},
                     {"i", -7},
                     {"r", 2.5},
                     {"b", true},
                     {"d", platform::Data{0, 1, 255}},
                     {"l", platform::Array{Value(1), Value("x"), Value(Dictionary{})}},
                     {"nul", std::string("a\0b", 3)}});
  for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
    auto bytes = PropertyList::write(v, format);
    ASSERT_TRUE(bytes);
    auto back = PropertyList::read(*bytes);
    ASSERT_TRUE(back);
    // The fallback 0 differs from -7, so a value that came back as something other than an integer
    // fails the check instead of dereferencing an empty result.
    EXPECT_EQ(back->find("i")->integer() ? *back->find("i")->integer() : 0, -7);
    EXPECT_EQ(*back->find("l"), *v.find("l"));
    EXPECT_EQ(*back->find("d"), *v.find("d"));
    EXPECT_EQ(*back->find("b"), Value(true));
  }
}

// A host may set a process locale from the user's: here Turkish, with its decimal comma.
// Documents read and write as under the C locale.
TEST(DocumentsUnderProcessLocale, NumbersReadAndWriteAsInTheCLocale) {
  testing_support::TempDir dir;
  std::string error;
  if (!testing_support::buildLocale(dir, "tr_TR.UTF-8", &error)) GTEST_SKIP() << error;
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  // With a decimal comma strtod stops at the point and reads "0.5" as 0. This proves the locale is
  // in force; otherwise the checks below would pass without testing anything.
  ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the locale reads a decimal comma";

  const Value numbers(Dictionary{{"alpha", 0.25}, {"size", -12.75}, {"count", 3}});
  EXPECT_EQ(PropertyList::read("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<plist version=\"1.0\"><dict>"
                               "<key>alpha</key><real>0.25</real>"
                               "<key>size</key><real>-12.75</real>"
                               "<key>count</key><integer>3</integer>"
                               "</dict></plist>"),
            numbers);
  for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
    auto bytes = PropertyList::write(numbers, format);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(PropertyList::read(*bytes), numbers);
    // The round trip alone would miss a writer and a reader that both used "0,25", so the XML text
    // is examined too. The binary format holds reals as bits, with no decimal sign to look for.
    if (format == PropertyList::Format::XML) {
      EXPECT_NE(bytes->find("<real>0.25</real>"), std::string::npos) << *bytes;
    }
  }
  EXPECT_EQ(JSONSerialization::read(R"({"alpha":0.25,"size":-12.75,"count":3})", &error), numbers);
  EXPECT_EQ(JSONSerialization::write(numbers, &error), R"({"alpha":0.25,"count":3,"size":-12.75})");
  EXPECT_EQ(Value(0.25).description(), "0.25");
  // 0.1 has no exact double, and 17 significant digits show it; 0.25 is exact and stays short.
  EXPECT_EQ(Value(0.1).description(), "0.10000000000000001");
  // The locale belongs to the process, so later tests in the same run would otherwise inherit the
  // decimal comma.
  std::setlocale(LC_ALL, "C");
}

TEST(PropertyList, NullIsNotAPropertyListAndGarbageIsNothing) {
  EXPECT_FALSE(PropertyList::write(Value(Dictionary{{"n", Value()}}), PropertyList::Format::XML));
  // Nothing, plain text, a binary header with no body, and XML that ends inside its dictionary.
  for (std::string bad : {std::string(), std::string("garbage"), std::string("bplist00"),
                          std::string("<?xml version=\"1.0\"?><plist><dict><key>a</key>")})
    EXPECT_FALSE(PropertyList::read(bad)) << bad;
}

TEST(PropertyList, BinaryKeyHoldingNulIsRefusedNotFatal) {
  // A binary list whose dictionary key holds a NUL byte: the library below would abort on it.
  auto bytes = PropertyList::write(Value(Dictionary{{"ab", 1}}), PropertyList::Format::Binary);
  ASSERT_TRUE(bytes);
  // The key's ASCII bytes stand as they are in the binary form, so they can be found and patched.
  // Overwriting the "b" keeps the length, and with it every offset in the list, so only the NUL is
  // wrong.
  auto at = bytes->find("ab");
  ASSERT_NE(at, std::string::npos);
  (*bytes)[at + 1] = '\0';
  EXPECT_FALSE(PropertyList::read(*bytes));
}

}  // namespace
