// One refusal through the three front doors of kestrova-service: an app out of reach (none of
// that name for the command line and the admin API, another account's for the dashboard) is
// refused by each the same way, in its own terms, whatever is asked of it, and nothing changes.

#include <gtest/gtest.h>

#include "server/dashboard/Dashboard.hpp"
#include "support/Support.hpp"

using namespace server_testing;
using testing_support::TempDir;

namespace {

constexpr const char* kToken = "admin-token-0123456789";

TEST(FrontDoors, AnAppOutOfReachIsRefusedTheSameWayByEach) {
  TempDir dir;
  const std::string db = (dir / "service.db").string();
  makeAccount(db, dir, "alice", "alice's long passphrase", false);
  makeAccount(db, dir, "bob", "bob has another one", false);
  ServeChild serve(db, {}, {std::string("KESTROVA_ADMIN_TOKEN=") + kToken});
  ASSERT_FALSE(serve.baseURL().empty()) << serve.child().err();
  Visitor alice(serve.port()), bob(serve.port());
  ASSERT_EQ(alice.signIn("alice", "alice's long passphrase"), 303);
  ASSERT_EQ(alice.submit("/apps", {{"bundle_id", "com.alice.app"}})->status, 201);
  ASSERT_EQ(bob.signIn("bob", "bob has another one"), 303);
  testing_support::writeFile(dir / "rule.json", R"({"frozen":false})");
  httplib::Client api("127.0.0.1", serve.port());
  api.set_bearer_token_auth(kToken);

  struct Door {
    std::vector<std::string> cli;  // on com.example.none
    std::string api;               // "METHOD PATH", on com.example.none
    std::string apiBody;
    std::string dashboard;  // "METHOD PATH", bob on alice's app
    Fields form;
    std::string apiText = "no such app", dashboardText = "No such app";
  };
  const std::string rule = dir.path() / "rule.json";
  const std::string out = dir.path() / "icon.png";
  const std::string none = "/admin/v1/apps/com.example.none";
  const Door doors[] = {
      {{"app", "remove", "com.example.none"},
       "DELETE " + none,
       "",
       "POST /apps/com.alice.app/delete",
       {{"confirm", "com.alice.app"}}},
      {{"app", "rotate-key", "com.example.none"},
       "POST " + none + "/key",
       "",
       "POST /apps/com.alice.app/key",
       {}},
      {{"rule", "list", "com.example.none"},
       "GET " + none + "/rules",
       "",
       "GET /apps/com.alice.app/rules",
       {}},
      {{"rule", "add", "com.example.none", "--versions", "*", "--config", rule},
       "POST " + none + "/rules",
       R"({"versions":"*"})",
       "POST /apps/com.alice.app/rules",
       {{"versions", "*"}}},
      {{"stats", "com.example.none"}, "GET " + none + "/stats", "", "GET /apps/com.alice.app", {}},
      {{"fonts", "com.example.none"},
       "GET " + none + "/fonts",
       "",
       "GET /apps/com.alice.app/rules/new",
       {},
       "no font list"},
      {{"icon", "com.example.none", "--out", out},
       "GET " + none + "/icon",
       "",
       "GET /apps/com.alice.app/icon.png",
       {},
       "no icon",
       "No icon"},
  };
  auto state = [&] {
    std::string s;
    for (auto args : std::vector<std::vector<std::string>>{
             {"app", "list"}, {"audit"}, {"rule", "list", "com.alice.app"}})
      s += serviceCommand(db, args).out;
    return s;
  };
  const std::string before = state();
  auto split = [](const std::string& request) {
    const auto space = request.find(' ');
    return std::pair{request.substr(0, space), request.substr(space + 1)};
  };
  for (const Door& d : doors) {
    const std::string& what = d.dashboard;
    auto cli = serviceCommand(db, d.cli);
    EXPECT_EQ(cli.status, 1) << what << cli.err;
    EXPECT_EQ(cli.err, "kestrova-service: no app com.example.none\n") << what;
    EXPECT_EQ(cli.out, "") << what;

    const auto [apiMethod, apiPath] = split(d.api);
    httplib::Result r = apiMethod == "GET"      ? api.Get(apiPath)
                        : apiMethod == "DELETE" ? api.Delete(apiPath)
                                                : api.Post(apiPath, d.apiBody, "application/json");
    ASSERT_TRUE(r) << what;
    EXPECT_EQ(r->status, 404) << what;
    EXPECT_EQ(r->body, "{\"error\":\"" + d.apiText + "\"}") << what;

    const auto [method, path] = split(d.dashboard);
    auto page = method == "GET" ? bob.get(path) : bob.submit(path, d.form);
    ASSERT_TRUE(page) << what;
    EXPECT_EQ(page->status, 404) << what;
    EXPECT_NE(page->body.find("<h1>" + d.dashboardText + "</h1>"), std::string::npos) << what;
    EXPECT_NE(page->body.find("role=\"alert\""), std::string::npos) << what;
  }
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(std::filesystem::exists(out));
  // The owner still reaches it.
  EXPECT_EQ(alice.get("/apps/com.alice.app/rules")->status, 200);
}

}  // namespace
