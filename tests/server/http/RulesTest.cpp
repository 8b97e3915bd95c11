// Version ranges, the answer a rule gives, rule validation and the multipart reader.

#include <gtest/gtest.h>

#include "Multipart.hpp"
#include "Rules.hpp"
#include "Versions.hpp"
#include "platform/foundation/JSON.hpp"

using namespace kestrova::server;

namespace {

// Checks the pure parts of the service by calling them directly, with no server or database. Range
// text is parsed and matched against versions, a rule's input is validated into a definition, and
// the stored rule is then chosen by version, build and time and turned into the JSON answer. The
// upload reader is tested separately on hand-built forms. Most tests walk a table of inputs, and
// where a refusal is expected they also require a reason for it.
TEST(Versions, RangesMatchAsWritten) {
  struct Case {
    const char* range;
    const char* version;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"2.3.1", "2.3.1", true},
      {"2.3.1", "2.3.10", false},
      {"2.3", "2.3.0", true},  // a missing component counts as 0
      {"= 2.3.0", "2.3", true},
      {"< 2.4.0", "2.3.9", true},
      {"< 2.4.0", "2.4", false},
      {"<2.4.0", "2.10.0", false},  // numbers, not text: 10 > 4
      {">= 2.3 < 2.3.5", "2.3.0", true},
      {">= 2.3 < 2.3.5", "2.3.4.9", true},
      {">= 2.3 < 2.3.5", "2.3.5", false},
      {">= 2.3 < 2.3.5", "2.2.99", false},
      {">=2.3<2.3.5", "2.3.1", true},
      {"<= 10", "10", true},
      {"> 99", "100", true},  // builds: numeric where both are numbers
      {"> 99", "0100", true},
      {"> 99", "99", false},
      {"< 412", "41", true},
      {"< 2.4.0", "", false},  // an app without a version matches only "*"
      {"2.3.0-beta", "2.3.0-beta", true},
      {"< 2.3.0", "2.3.0-beta", false},          // "0-beta" and "0" compare as text
      {"> 1", "12345678901234567890123", true},  // longer than any machine number
  };
  for (const Case& c : cases) {
    std::string error;
    auto r = Range::parse(c.range, &error);
    ASSERT_TRUE(r) << c.range << ": " << error;
    EXPECT_EQ(r->matches(c.version), c.matches)
        << "\"" << c.range << "\" on \"" << c.version << "\"";
  }
}

TEST(Versions, MalformedRangesAreRefusedWithAReason) {
  for (const char* bad : {"", "   ", "<", ">= 2.3 <", "=> 2", "!= 2", "2..3", ".2", "2.", "* 2",
                          "2.3\n", "2.*", "ver sion\x01"}) {
    // A fresh string for each range, so a reason left by an earlier one cannot satisfy the check
    // below.
    std::string error;
    EXPECT_FALSE(Range::parse(bad, &error)) << "\"" << bad << "\"";
    EXPECT_FALSE(error.empty()) << bad;
  }
  // Only digits, so nothing but its length is wrong. It also shows that a caller may pass no place
  // for the reason.
  EXPECT_FALSE(Range::parse(std::string(300, '1'), nullptr));
}

// For literals in this file that are valid JSON. The parser's reason is dropped, so a typo in one
// shows up only at value().
platform::Value json(const char* text) {
  return platform::JSONSerialization::read(text, nullptr).value();
}

TEST(RuleDefinitions, AConfigurationIsReadAsTheLibraryReadsIt) {
  std::vector<std::string> problems;
  RuleInput in;
  in.versions = "< 2.4.0";
  in.configuration = json(R"({"frozen":true,"needs_app_icon":true,
      "ui":{"type":"popup","title":{"text":"Update","font":{"name":"Known-Bold","size":"17"}},
            "cancel_button":{"title":{"text":"Later"}}}})");
  // The fonts the app's devices have reported. "Known-Bold" is accepted because it is listed, and
  // "Nope" below is refused because it is not.
  std::vector<std::string> fonts = {"Known-Bold"};
  auto definition = makeRuleDefinition(in, &fonts, &problems);
  ASSERT_TRUE(definition) << (problems.empty() ? "" : problems[0]);
  EXPECT_TRUE(definition->frozen);
  EXPECT_TRUE(definition->askIcon);
  EXPECT_FALSE(definition->askFonts);
  // rfind with position 0 looks only at the start of the text, so a result of 0 means "begins
  // with". The keys were sorted on writing: "cancel_button" comes first although "type" did in the
  // input.
  EXPECT_EQ(definition->ui.rfind(R"({"cancel_button":)", 0), 0u) << definition->ui;

  struct Bad {
    const char* configuration;
    const char* problem;  // the start of the one problem reported
  };
  // Each problem begins with the path of the value at fault, with "$" for the whole configuration.
  // Types are strict both ways: text is refused for "frozen", and a number is refused for "alpha".
  const Bad bad[] = {
      {R"({"frozen":"yes","ui":{"type":"view"}})", "$.frozen: text where a number"},
      {R"({"frozen":true})", "$.ui: \"frozen\" is true but there is no \"ui\""},
      {R"({"frozen":true,"ui":{"type":"View"}})", "$.ui.type: \"View\" is in the wrong case"},
      {R"({"frozen":true,"ui":{"type":"view","cancel_button":{},"title":{"color":"red"}}})",
       "$.ui.title.color: \"red\" is not six hexadecimal digits"},
      {R"({"frozen":true,"ui":{"type":"view","cancel_button":{},"background":{"alpha":0.5}}})",
       "$.ui.background.alpha: a number where text is expected"},
      {R"({"frozen":true,"ui":{"type":"popup","title":{"text":"T","font":{"name":"Nope","size":"9"}}}})",
       "$.ui.title.font.name: no font the app's devices reported is named \"Nope\""},
      {R"({"frozen":true,"ui":{"type":"view"},"freeze":true})", "$.freeze: unknown key"},
      {R"([1])", "$: the configuration must be a JSON object"},
  };
  for (const Bad& b : bad) {
    // The version range set above stays valid, so the configuration alone decides the outcome.
    in.configuration = json(b.configuration);
    problems.clear();
    EXPECT_FALSE(makeRuleDefinition(in, &fonts, &problems)) << b.configuration;
    ASSERT_FALSE(problems.empty()) << b.configuration;
    EXPECT_EQ(problems[0].rfind(b.problem, 0), 0u) << problems[0];
  }

  // Without a font list from the app's devices a font name is taken as written.
  in.configuration = json(R"({"frozen":true,"ui":{"type":"popup",
      "title":{"text":"T","font":{"name":"Nope","size":"9"}},"cancel_button":{"title":{"text":"OK"}}}})");
  EXPECT_TRUE(makeRuleDefinition(in, nullptr, &problems));
  in.versions = "<";
  in.builds = "2..";
  problems.clear();
  EXPECT_FALSE(makeRuleDefinition(in, nullptr, &problems));
  // One problem for each bad range: validation goes on after the first, so a user sees all
  // mistakes at once.
  EXPECT_EQ(problems.size(), 2u);
}

TEST(RuleDefinitions, TheAnswerAsksForUploadsUntilTheyArrive) {
  Rule r;
  r.frozen = true;
  r.ui = R"({"type":"view"})";
  r.askFonts = true;
  r.askIcon = true;
  // No matching rule gives an empty object, which is not the same as an explicit "frozen":false.
  EXPECT_EQ(answerFor(nullptr, false, false), "{}");
  EXPECT_EQ(
      answerFor(&r, false, false),
      R"({"frozen":true,"ui":{"type":"view"},"needs_available_fonts":true,"needs_app_icon":true})");
  // The second argument says that the fonts have arrived, the third that the icon has. Each
  // removes its own request from the answer.
  EXPECT_EQ(answerFor(&r, true, false),
            R"({"frozen":true,"ui":{"type":"view"},"needs_app_icon":true})");
  EXPECT_EQ(answerFor(&r, true, true), R"({"frozen":true,"ui":{"type":"view"}})");
  r.frozen = false;
  // The rule still holds its ui, but an answer that does not freeze leaves it out.
  EXPECT_EQ(answerFor(&r, true, true), R"({"frozen":false})");

  // Rules are tried in order and the result points into this vector, so the checks compare
  // addresses and the vector must not be resized in between.
  std::vector<Rule> rules(3);
  rules[0].versions = "< 2.0";
  rules[1].versions = "*";
  rules[1].builds = "> 100";
  rules[1].startsAt = 2000;
  rules[2].versions = "*";
  EXPECT_EQ(firstMatch(rules, "1.9", "1", 1000), &rules[0]);
  EXPECT_EQ(firstMatch(rules, "2.0", "101", 1000), &rules[2]);  // not started yet
  // The start time itself counts as started: 2000 is enough for startsAt 2000.
  EXPECT_EQ(firstMatch(rules, "2.0", "101", 2000), &rules[1]);
  // Build 100 is not above 100, so rule 1 is passed over even though it has started, and the
  // catch-all behind it applies.
  EXPECT_EQ(firstMatch(rules, "2.0", "100", 2000), &rules[2]);
  EXPECT_EQ(parseTime("2026-12-24T10:00:00Z"), 1798106400);
  EXPECT_EQ(parseTime("1798106400"), 1798106400);
  // A date needs the "T" and the closing "Z". An offset such as +01:00 is refused and not
  // converted.
  EXPECT_FALSE(parseTime("2026-12-24 10:00"));
  EXPECT_FALSE(parseTime("2026-12-24T10:00:00+01:00"));
  EXPECT_EQ(formatTime(1798106400), "2026-12-24T10:00:00Z");
}

const std::string kBoundary = "---------------------------14737809831466499882746641449";

// Writes text fields only, in the order given, and ends with the closing delimiter. Names and
// values are not escaped, which lets the tests repeat a name.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields)
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" +
            v + "\r\n";
  return body + "--" + kBoundary + "--\r\n";
}

TEST(Multipart, TheLibrarysUploadIsReadAndHostileFormsAreRefused) {
  const std::string type = "multipart/form-data; boundary=" + kBoundary;
  std::string body = form({{"app_bundle_id", "com.example.demo"}, {"os", "ios"}});
  // The closing line is "--", the boundary, "--" and CRLF, so 6 bytes more than the boundary.
  // Inserting that far from the end puts the icon just before it, as the third part. The 13 bytes
  // of content take in the literal's own final NUL. They also hold a line of "--" without the
  // boundary, which must not be taken for a delimiter.
  body.insert(body.size() - kBoundary.size() - 6,
              "--" + kBoundary +
                  "\r\nContent-Disposition: form-data; name=\"icon\"; filename=\"icon.png\"\r\n"
                  "Content-Type: image/png\r\n\r\n" +
                  std::string("\x89PNG\r\n--\r\n\0x", 13) + "\r\n");
  std::string error;
  auto parts = parseMultipart(type, body, &error);
  ASSERT_TRUE(parts) << error;
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "app_bundle_id");
  EXPECT_EQ((*parts)[0].body, "com.example.demo");
  EXPECT_EQ((*parts)[2].name, "icon");
  EXPECT_EQ((*parts)[2].filename, "icon.png");
  EXPECT_EQ((*parts)[2].contentType, "image/png");
  EXPECT_EQ((*parts)[2].body, std::string("\x89PNG\r\n--\r\n\0x", 13));
  // The media type is matched without regard to case, and the boundary may stand in quotes.
  EXPECT_TRUE(parseMultipart("Multipart/Form-Data; boundary=\"" + kBoundary + "\"", body, &error));

  std::vector<std::pair<std::string, std::string>> many;
  // All 17 names differ, so the form is refused for its number of parts and not for a repeated
  // field.
  for (int i = 0; i < 17; ++i)
    many.push_back({"f" + std::to_string(i), "v"});
  // The first five entries have a sound body and a bad content type. The others keep the good type
  // and break the form itself.
  const std::pair<std::string, std::string> bad[] = {
      {"application/json", form({{"a", "b"}})},
      {"multipart/form-data", form({{"a", "b"}})},
      {"multipart/form-data; boundary=", form({{"a", "b"}})},
      {"multipart/form-data; boundary=\"" + kBoundary, form({{"a", "b"}})},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), form({{"a", "b"}})},
      {type, ""},
      {type, form({{"a", "b"}}).substr(0, 80)},  // cut off
      {type, form({{"a", "b"}, {"a", "c"}})},    // a field twice
      {type, form(many)},                        // too many parts
      {type, "--" + kBoundary + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + kBoundary + "--"},
      {type, "--" + kBoundary + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--" +
                 kBoundary + "--"},
      {type,
       "--" + kBoundary + "\r\nContent-Disposition: form-data\r\n\r\nx\r\n--" + kBoundary + "--"},
      {type,
       "--" + kBoundary + "\r\n" + std::string(4096, 'h') + "\r\n\r\nx\r\n--" + kBoundary + "--"},
      {type, "--" + kBoundary + "junk"},
  };
  for (const auto& [t, b] : bad) {
    // The string is shared by all cases, so without this an old reason could hide a refusal that
    // gave none.
    error.clear();
    EXPECT_FALSE(parseMultipart(t, b, &error)) << t << "\n" << b.substr(0, 200);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
