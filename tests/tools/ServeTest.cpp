#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>

#include "platform/foundation/JSON.hpp"
#include "support/Child.hpp"
#include "support/Support.hpp"

using testing_support::Child;
using testing_support::TempDir;

namespace {

struct Served {
  Child child;
  std::string base;  // http://127.0.0.1:PORT
  explicit Served(std::vector<std::string> args)
      : child([&] {
          std::vector<std::string> argv = {KESTROVA_TOOL_PATH, "serve", "--port", "0"};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
        }()) {
    auto line = child.readLine();
    if (line && line->ends_with("/api/")) base = line->substr(0, line->size() - 5);
  }
};

std::string checkIn(httplib::Client& client, const std::string& bundle,
                    const std::string& version) {
  std::string body = R"({"app_bundle_id":")" + bundle + R"(","app_version":")" + version + R"("})";
  auto res = client.Post("/api/devices/log", body, "application/json");
  return res ? std::to_string(res->status) + " " + res->body : "no answer";
}

TEST(Serve, AnswersFromRulesFirstMatchAndRereadsOnChange) {
  TempDir dir;
  auto rules = dir / "rules.json";
  testing_support::writeFile(rules, R"({"rules":[
      {"app_bundle_id":"com.a","app_version":"1.0","configuration":{"frozen":true}},
      {"app_bundle_id":"com.a","configuration":{"frozen":false}}],
    "default":{"other":1}})");
  Served s({"--rules", rules.string(), "--record", (dir / "rec").string()});
  ASSERT_FALSE(s.base.empty()) << s.child.err();
  httplib::Client client(s.base);

  EXPECT_EQ(checkIn(client, "com.a", "1.0"), R"(200 {"frozen":true})");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":false})");
  EXPECT_EQ(checkIn(client, "com.b", "1.0"), R"(200 {"other":1})");

  // Freezing a version is one edit of the rules file.
  testing_support::writeFile(rules,
                             R"({"rules":[{"app_version":"2.0","configuration":{"frozen":1}}]})");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":1})");
  EXPECT_EQ(checkIn(client, "com.a", "1.0"), "200 {}");

  // An edit of the same size right after is seen too: the rules are compared by content.
  testing_support::writeFile(rules,
                             R"({"rules":[{"app_version":"2.0","configuration":{"frozen":2}}]})");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":2})");

  // A broken edit keeps the last good rules.
  testing_support::writeFile(rules, R"({"rules": [)");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":2})");

  auto lines = testing_support::readFile(dir / "rec" / "checkins.jsonl");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 7);
  EXPECT_NE(lines.find(R"({"app_bundle_id":"com.b","app_version":"1.0"})"), std::string::npos);

  s.child.signal(SIGTERM);
  EXPECT_EQ(s.child.wait(), 0);
}

TEST(Serve, RecordsFontsAndIconsWithSafeNames) {
  TempDir dir;
  Served s({"--record", (dir / "rec").string()});
  ASSERT_FALSE(s.base.empty()) << s.child.err();
  httplib::Client client(s.base);

  auto fonts =
      client.Post("/api/apps/fonts", R"({"fonts":["A","B"],"os":"ios"})", "application/json");
  ASSERT_TRUE(fonts);
  EXPECT_EQ(fonts->status, 200);

  httplib::MultipartFormDataItems items = {
      {"app_bundle_id", "../../evil/x", "", ""},
      {"os", "ios", "", ""},
      {"icon", std::string("\x89PNG\r\n\x1a\n", 8) + "data", "icon.png", "image/png"}};
  auto icon = client.Post("/api/apps/icons", items);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);

  EXPECT_EQ(testing_support::readFile(dir / "rec" / "fonts.jsonl"),
            "{\"fonts\":[\"A\",\"B\"],\"os\":\"ios\"}\n");
  std::vector<std::filesystem::path> icons;
  for (auto& e : std::filesystem::directory_iterator(dir / "rec" / "icons"))
    icons.push_back(e.path());
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].filename(), "1-_.._.._evil_x.png");
  EXPECT_EQ(testing_support::readFile(icons[0]).substr(8), "data");

  auto bad = client.Post("/api/devices/log", "[1]", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

}  // namespace
