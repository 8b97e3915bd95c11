// The service over real HTTP on loopback: check-ins answered by rules, tenancy, uploads, fail
// closed, rate limits and the admin API.

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/foundation/JSON.hpp"
#include "server/Running.hpp"

using namespace kestrova::server;
using platform::Value;
using server_testing::Running;

namespace {

std::string checkInBody(const std::string& bundle, const std::string& key,
                        const std::string& version, const std::string& build = "230",
                        const std::string& device = "DEVICE-1") {
  platform::Dictionary d{{"app_bundle_id", bundle}, {"developer_key", key},
                         {"app_version", version},  {"app_build_version", build},
                         {"device_id", device},     {"os", "ios"}};
  return platform::JSONSerialization::write(d, nullptr).value();
}

Value parse(const std::string& body) {
  return platform::JSONSerialization::read(body, nullptr).value_or(Value());
}

struct Client {
  explicit Client(unsigned short port) : http("127.0.0.1", port) {}
  httplib::Result checkIn(const std::string& body) {
    return http.Post("/api/devices/log", body, "application/json");
  }
  httplib::Client http;
};

void addRule(Storage& s, const std::string& bundle, RuleDefinition definition) {
  s.addRule(s.findApp(bundle)->id, definition, 0, {"test"});
}

TEST(Service, CheckInsAreAnsweredByTheFirstMatchingRule) {
  Running service;
  const std::string key = service.addApp("com.example.demo");
  RuleDefinition view;
  view.versions = "< 2.4.0";
  view.frozen = true;
  view.ui = R"({"type":"view","title":{"text":"Update"}})";
  addRule(*service.storage, "com.example.demo", view);
  RuleDefinition builds;
  builds.versions = "2.4.0";
  builds.builds = "< 100";
  builds.frozen = true;
  builds.ui = R"({"type":"popup"})";
  addRule(*service.storage, "com.example.demo", builds);
  RuleDefinition later = view;
  later.versions = "2.5.0";
  later.startsAt = nowSeconds() + 3600;
  addRule(*service.storage, "com.example.demo", later);
  RuleDefinition active;
  active.versions = "*";
  active.askFonts = true;
  addRule(*service.storage, "com.example.demo", active);

  Client c(service.port);
  struct Case {
    const char* version;
    const char* build;
    const char* answer;
  };
  const Case cases[] = {
      {"2.3.0", "230", R"({"frozen":true,"ui":{"type":"view","title":{"text":"Update"}}})"},
      {"2.3.9", "1", R"({"frozen":true,"ui":{"type":"view","title":{"text":"Update"}}})"},
      {"2.4.0", "99", R"({"frozen":true,"ui":{"type":"popup"}})"},
      {"2.4.0", "100", R"({"frozen":false,"needs_available_fonts":true})"},
      {"2.5.0", "1", R"({"frozen":false,"needs_available_fonts":true})"},  // not started
      {"", "", R"({"frozen":false,"needs_available_fonts":true})"},
  };
  for (const Case& k : cases) {
    auto res = c.checkIn(checkInBody("com.example.demo", key, k.version, k.build));
    ASSERT_TRUE(res) << k.version;
    EXPECT_EQ(res->status, 200);
    // What a device reads: the same members, in whatever order.
    EXPECT_EQ(parse(res->body), parse(k.answer)) << k.version << " build " << k.build;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  }
  service.service->flush();
  auto stats =
      service.storage->stats(service.storage->findApp("com.example.demo")->id, nowSeconds());
  ASSERT_EQ(stats.checkIns.size(), 6u);
  ASSERT_EQ(stats.devices.size(), 5u);  // one device, five versions (the empty one included)
}

TEST(Service, AnotherAppsKeyOrAnUnknownAppGetsTheAnswerOfAnActiveAppAndIsCounted) {
  Running service;
  const std::string key = service.addApp("com.example.demo");
  const std::string otherKey = service.addApp("com.example.other");
  RuleDefinition frozen;
  frozen.frozen = true;
  frozen.ui = R"({"type":"view"})";
  addRule(*service.storage, "com.example.demo", frozen);
  addRule(*service.storage, "com.example.other", frozen);
  Client c(service.port);
  for (const auto& body :
       {checkInBody("com.example.demo", otherKey, "1.0"),
        checkInBody("com.example.demo", "", "1.0"),
        checkInBody("com.example.demo", key + "x", "1.0"),
        checkInBody("com.example.unknown", key, "1.0"), std::string(R"({"os":"ios"})")}) {
    auto res = c.checkIn(body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << body;
    EXPECT_EQ(res->body, "{}") << body;
  }
  EXPECT_EQ(c.checkIn(checkInBody("com.example.demo", key, "1.0"))->body,
            R"({"frozen":true,"ui":{"type":"view"}})");
  service.service->flush();
  const auto demo = service.storage->findApp("com.example.demo")->id;
  EXPECT_EQ(service.storage->stats(demo, nowSeconds()).refusedKey, 3);
  EXPECT_EQ(service.storage->refusals("unknown_app"), 2);
  auto stats = service.storage->stats(demo, nowSeconds());
  ASSERT_EQ(stats.checkIns.size(), 1u);  // only the right key's check-in
  EXPECT_EQ(stats.checkIns[0].checkIns, 1);
}

TEST(Service, UploadsAreStoredForTheRightKeyOnlyAndAskedForUntilTheyArrive) {
  Running service;
  const std::string key = service.addApp("com.example.demo");
  const std::string otherKey = service.addApp("com.example.other");
  RuleDefinition ask;
  ask.askFonts = true;
  ask.askIcon = true;
  addRule(*service.storage, "com.example.demo", ask);
  Client c(service.port);
  const std::string checkIn = checkInBody("com.example.demo", key, "1.0");
  EXPECT_EQ(c.checkIn(checkIn)->body,
            R"({"frozen":false,"needs_available_fonts":true,"needs_app_icon":true})");

  auto fonts = [&](const std::string& k, const std::string& list) {
    return c.http.Post("/api/apps/fonts",
                       R"({"app_bundle_id":"com.example.demo","app_version":"1.0","os":"ios",)"
                       R"("developer_key":")" +
                           k + R"(","fonts":)" + list + "}",
                       "application/json");
  };
  EXPECT_EQ(fonts(otherKey, R"(["Wrong"])")->status, 200);
  EXPECT_EQ(fonts(key, R"(["Helvetica","Helvetica-Bold"])")->status, 200);
  EXPECT_EQ(fonts(key, R"(["Helvetica",1])")->status, 400);
  const auto id = service.storage->findApp("com.example.demo")->id;
  ASSERT_TRUE(service.storage->latestFonts(id));
  EXPECT_EQ(service.storage->latestFonts(id)->fonts, R"(["Helvetica","Helvetica-Bold"])");

  const std::string boundary = "---------------------------14737809831466499882746641449";
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-rest", 22);
  auto icon = [&](const std::string& k, const std::string& image) {
    std::string body;
    for (auto [f, v] :
         {std::pair{"app_bundle_id", "com.example.demo"}, std::pair{"app_version", "1.0"},
          std::pair{"os", "ios"}, std::pair{"developer_key", k.c_str()}})
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f + "\"\r\n\r\n" +
              v + "\r\n";
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"icon\"; filename=\"icon.png\"\r\n"
            "Content-Type: image/png\r\n\r\n" +
            image + "\r\n--" + boundary + "--\r\n";
    return c.http.Post("/api/apps/icons", body, "multipart/form-data; boundary=" + boundary);
  };
  EXPECT_EQ(icon(otherKey, png)->status, 200);
  EXPECT_FALSE(service.storage->latestIcon(id));
  EXPECT_EQ(icon(key, "GIF89a not a png")->status, 400);
  EXPECT_EQ(icon(key, png)->status, 200);
  ASSERT_TRUE(service.storage->latestIcon(id));
  EXPECT_EQ(service.storage->latestIcon(id)->png, png);
  EXPECT_EQ(c.checkIn(checkIn)->body, R"({"frozen":false})");
}

TEST(Service, ADatabaseThatCannotBeReadAnswers503AndNeverAnEmptyConfiguration) {
  Running service;
  const std::string key = service.addApp("com.example.demo");
  Client c(service.port);
  EXPECT_EQ(c.http.Get("/health")->status, 200);
  std::filesystem::remove(service.database());
  auto res = c.checkIn(checkInBody("com.example.demo", key, "1.0"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->get_header_value("Retry-After"), "5");
  EXPECT_EQ(c.http.Get("/health")->status, 503);
  EXPECT_EQ(c.http
                .Post("/api/apps/fonts",
                      checkInBody("com.example.demo", key, "1.0").insert(1, R"("fonts":[],)"),
                      "application/json")
                ->status,
            503);
  EXPECT_FALSE(std::filesystem::exists(service.database()));
}

TEST(Service, RateLimitsPerAddressAndPerKeyAnswer429) {
  ServiceOptions perKey = Running::noLimits();
  perKey.perKeyRate = 0.001;  // no refill within the test
  perKey.perKeyBurst = 2;
  Running keyed(perKey);
  const std::string a = keyed.addApp("com.example.a"), b = keyed.addApp("com.example.b");
  Client c(keyed.port);
  EXPECT_EQ(c.checkIn(checkInBody("com.example.a", a, "1"))->status, 200);
  EXPECT_EQ(c.checkIn(checkInBody("com.example.a", a, "1"))->status, 200);
  auto limited = c.checkIn(checkInBody("com.example.a", a, "1"));
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->get_header_value("Retry-After"), "1");
  EXPECT_EQ(c.checkIn(checkInBody("com.example.b", b, "1"))->status, 200);

  ServiceOptions perAddress = Running::noLimits();
  perAddress.perAddressRate = 0.001;
  perAddress.perAddressBurst = 2;
  perAddress.trustForwardedFor = true;
  Running addressed(perAddress);
  const std::string k = addressed.addApp("com.example.a");
  Client d(addressed.port);
  auto from = [&](const char* address) {
    return d.http
        .Post("/api/devices/log", {{"X-Forwarded-For", std::string("10.9.9.9, ") + address}},
              checkInBody("com.example.a", k, "1"), "application/json")
        ->status;
  };
  EXPECT_EQ(from("192.0.2.1"), 200);
  EXPECT_EQ(from("192.0.2.1"), 200);
  EXPECT_EQ(from("192.0.2.1"), 429);
  EXPECT_EQ(from("192.0.2.2"), 200);
}

TEST(Service, TheAdminAPIIsOffWithoutATokenAndChecksIt) {
  Running off;
  Client c(off.port);
  EXPECT_EQ(c.http.Get("/admin/v1/apps")->status, 404);

  ServiceOptions options = Running::noLimits();
  options.adminTokenHash = sha256Hex("admin-token-0123456789");
  Running on(options);
  Client a(on.port);
  EXPECT_EQ(a.http.Get("/admin/v1/apps")->status, 401);
  EXPECT_EQ(a.http.Get("/admin/v1/apps", {{"Authorization", "Bearer wrong"}})->status, 401);
  EXPECT_EQ(a.http.Get("/admin/v1/apps", {{"Authorization", "admin-token-0123456789"}})->status,
            401);
  EXPECT_EQ(
      a.http.Get("/admin/v1/apps", {{"Authorization", "bearer admin-token-0123456789"}})->status,
      200);  // the scheme in any case
  EXPECT_EQ(
      a.http.Get("/admin/v1/apps", {{"Authorization", "Bearer admin-token-012345678"}})->status,
      401);
  a.http.set_bearer_token_auth("admin-token-0123456789");
  EXPECT_EQ(a.http.Get("/admin/v1/apps")->status, 200);
}

TEST(Service, TheAdminAPIManagesAppsAndRulesAndEveryChangeIsAudited) {
  ServiceOptions options = Running::noLimits();
  options.adminTokenHash = sha256Hex("admin-token-0123456789");
  Running service(options);
  Client c(service.port);
  c.http.set_bearer_token_auth("admin-token-0123456789");

  auto created = c.http.Post("/admin/v1/apps", R"({"bundle_id":"com.example.demo","name":"Demo"})",
                             "application/json");
  ASSERT_EQ(created->status, 201) << created->body;
  const Value app = parse(created->body);
  const std::string key = *app.find("developer_key")->string();
  EXPECT_EQ(key.size(), 68u);
  EXPECT_EQ(
      c.http.Post("/admin/v1/apps", R"({"bundle_id":"com.example.demo"})", "application/json")
          ->status,
      409);
  EXPECT_EQ(c.http.Post("/admin/v1/apps", R"({"bundle_id":"../etc"})", "application/json")->status,
            422);
  EXPECT_EQ(c.http.Post("/admin/v1/apps", "not json", "application/json")->status, 400);

  auto bad = c.http.Post("/admin/v1/apps/com.example.demo/rules",
                         R"({"versions":"<","configuration":{"frozen":true,"ui":{"type":"View"}}})",
                         "application/json");
  ASSERT_EQ(bad->status, 422);
  EXPECT_EQ(parse(bad->body).find("problems")->array()->size(), 2u) << bad->body;
  auto rule = c.http.Post(
      "/admin/v1/apps/com.example.demo/rules",
      R"({"versions":"< 2.4.0","configuration":{"frozen":true,"ui":{"type":"popup","title":{"text":"Update"},"cancel_button":{"title":{"text":"Later"}}}}})",
      "application/json");
  ASSERT_EQ(rule->status, 201) << rule->body;
  EXPECT_EQ(c.http.Post("/admin/v1/apps/com.example.none/rules", "{}", "application/json")->status,
            404);
  Client device(service.port);
  EXPECT_EQ(
      device.checkIn(checkInBody("com.example.demo", key, "2.3.0"))->body,
      R"({"frozen":true,"ui":{"cancel_button":{"title":{"text":"Later"}},"title":{"text":"Update"},"type":"popup"}})");

  auto rules = parse(c.http.Get("/admin/v1/apps/com.example.demo/rules")->body);
  ASSERT_EQ(rules.find("rules")->array()->size(), 1u);
  const std::int64_t id = *rules.find("rules")->array()->at(0).find("id")->integer();
  auto stats = parse(c.http.Get("/admin/v1/apps/com.example.demo/stats")->body);
  EXPECT_EQ(*stats.find("check_ins")->array()->at(0).find("check_ins")->integer(), 1);
  EXPECT_EQ(c.http.Get("/admin/v1/apps/com.example.demo/fonts")->status, 404);
  EXPECT_EQ(c.http.Get("/admin/v1/apps/com.example.demo/icon")->status, 404);

  auto rotated = c.http.Post("/admin/v1/apps/com.example.demo/key", "", "application/json");
  ASSERT_EQ(rotated->status, 200);
  EXPECT_EQ(device.checkIn(checkInBody("com.example.demo", key, "2.3.0"))->body, "{}");
  EXPECT_EQ(c.http.Delete("/admin/v1/rules/" + std::to_string(id))->status, 200);
  EXPECT_EQ(c.http.Delete("/admin/v1/rules/" + std::to_string(id))->status, 404);
  EXPECT_EQ(c.http.Delete("/admin/v1/rules/x")->status, 404);
  EXPECT_EQ(c.http.Delete("/admin/v1/apps/com.example.demo")->status, 200);
  EXPECT_EQ(c.http.Get("/admin/v1/apps/com.example.demo/rules")->status, 404);

  auto audit = parse(c.http.Get("/admin/v1/audit?bundle_id=com.example.demo")->body);
  const auto& entries = *audit.find("audit")->array();
  std::vector<std::string> actions;
  for (const Value& e : entries) {
    actions.push_back(*e.find("action")->string());
    EXPECT_EQ(*e.find("actor")->string(), "admin 127.0.0.1");
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"app.remove", "rule.remove", "app.key", "rule.add",
                                               "app.add"}));
  EXPECT_EQ(c.http.Get("/admin/v1/audit")->body.find("kst_"), std::string::npos);
}

}  // namespace
