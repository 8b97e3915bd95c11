// The JSON writer goes straight from a value to its text; what it writes must be, byte for byte,
// what the JSON library writes for the same document, and what it refuses must be refused for
// the same reasons.

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/JSON.hpp"

using platform::Array;
using platform::Dictionary;
using platform::JSONSerialization;
using platform::Value;

namespace {

// A refusal fails the test with the writer's reason but does not stop it. "<refused>" is not JSON,
// so the caller's comparison then fails too, instead of an empty optional being read.
std::string written(const Value& v) {
  std::string error;
  auto text = JSONSerialization::write(v, &error);
  EXPECT_TRUE(text) << error;
  return text.value_or("<refused>");
}

TEST(JSONWriter, EscapesAsTheJSONLibraryDoes) {
  struct Case {
    // text is a std::string so that a length can be given: without the 3, the control character
    // case would end at its first NUL and test the empty text.
    std::string text, json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(Value(c.text)), c.json);
    EXPECT_EQ(written(Value(c.text)), nlohmann::json(c.text).dump());
    // The same text as a key must be escaped like a value; the empty text, for one, gives {"":1}.
    EXPECT_EQ(written(Value(Dictionary{{c.text, 1}})), "{" + c.json + ":1}");
  }
}

TEST(JSONWriter, NumbersContainersAndOrderMatchTheJSONLibrary) {
  // These are the easily lost details: 2.0 keeps its fraction, -0.0 its sign, and 5e-324 is the
  // smallest positive double.
  const double reals[] = {0.1, 2.0, -0.0, 1e300, 5e-324, -123.456, 1e21};
  for (double d : reals)
    EXPECT_EQ(written(Value(d)), nlohmann::json(d).dump()) << d;
  // The two ends of the range are compared as digits, because a detour through double would round
  // the upper one to 9223372036854775808.
  EXPECT_EQ(written(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(written(Value(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");

  // The keys are given as z, a, M but expected in byte order: M (0x4D), a (0x61), z (0x7A).
  Value nested(Dictionary{
      {"z", Array{1, true, false, Value(), "s", Array{}, Dictionary{}}},
      {"a", Dictionary{{"b", Dictionary{{"c", 2.5}}}}},
      {"M", "upper case sorts first"},
  });
  const std::string expected =
      R"({"M":"upper case sorts first","a":{"b":{"c":2.5}},"z":[1,true,false,null,"s",[],{}]})";
  EXPECT_EQ(written(nested), expected);
  std::string error;
  EXPECT_EQ(JSONSerialization::write(*nested.dictionary(), &error), expected);
}

TEST(JSONWriter, RefusesTextThatIsNotUTF8WithTheLibrarysReason) {
  const std::string bad[] = {
      "\xc3",              // cut short
      "\xc0\xaf",          // overlong
      "\xe0\x80\xaf",      // overlong
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf8\x88\x80\x80\x80",
      "ok\xff",
      "\xe2\x82",  // cut short at the end
  };
  for (const auto& text : bad) {
    // Each text stands alone, as a dictionary's value, as its key and inside an array, so no
    // position can let it through.
    for (const Value& v : {Value(text), Value(Dictionary{{"k", text}}),
                           Value(Dictionary{{text, 1}}), Value(Array{1, text})}) {
      std::string error;
      EXPECT_FALSE(JSONSerialization::write(v, &error));
      EXPECT_NE(error.find("type_error.316"), std::string::npos) << error;
      // Two of the four shapes are dictionaries; for them the overload taking a Dictionary must
      // refuse with the very same message.
      if (const Dictionary* d = v.dictionary()) {
        std::string dictionaryError;
        EXPECT_FALSE(JSONSerialization::write(*d, &dictionaryError));
        EXPECT_EQ(dictionaryError, error);
      }
    }
  }
}

TEST(JSONWriter, RefusesWhatJSONCannotHoldWhereverItIs) {
  struct Case {
    Value value;
    std::string error;
  } cases[] = {
      {Value(Dictionary{{"n", std::numeric_limits<double>::quiet_NaN()}}),
       "Invalid number value (NaN or infinity) in JSON write"},
      {Value(Array{1, platform::Data{1, 2}}), "Invalid type in JSON write (Data)"},
      {Value(Dictionary{{"d", platform::Date{0}}}), "Invalid type in JSON write (Date)"},
      // The first refusal in the document's order is the one reported.
      {Value(Dictionary{{"a", platform::Data{}}, {"b", "\xff"}}),
       "Invalid type in JSON write (Data)"},
  };
  // Messages are compared whole here. In the last case "a" is reached before "b", so a writer that
  // checked all text first would wrongly report the UTF-8 error.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(JSONSerialization::write(c.value, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
