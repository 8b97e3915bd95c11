// The dashboard of kestrova-service over HTTP, as a browser without a script uses it: sign-in
// and its limits, sessions, CSRF, one account's apps out of another's reach, every text shown
// as text, the rules' order, and a preview equal to `kestrova preview`.

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "platform/foundation/JSON.hpp"
#include "server/dashboard/Dashboard.hpp"
#include "support/Support.hpp"
#include "support/Tools.hpp"

using namespace server_testing;
using testing_support::TempDir;

namespace {

// SetUp makes alice an administrator and bob a plain account. Tests that need the other side of
// that line, such as bob posting to /accounts, depend on it.
constexpr const char* kAlice = "alice";
// The apostrophe and the spaces go through formBody's percent-encoding at each sign-in: this
// password is sent as alice%27s%20long%20passphrase.
constexpr const char* kAlicePassword = "alice's long passphrase";
constexpr const char* kBob = "bob";
constexpr const char* kBobPassword = "bob has another one";

// A rule as the editor's form sends it.
Fields ruleForm(const std::string& versions, const std::string& title = "Update required") {
  // Fields is a vector, so a name appended twice is sent twice. Tests append only names missing
  // here (starts_at, preview_screen, the fonts) and overwrite a value such as ui.type in place.
  return {{"versions", versions},
          {"builds", "*"},
          {"frozen", "on"},
          {"ui.type", "view"},
          {"ui.background.color", "#1E3A5F"},
          {"ui.title.text", title},
          {"ui.title.color", "#FFFFFF"},
          {"ui.message.text", "Please update."},
          {"ui.action_button", "on"},
          {"ui.action_button.title.text", "Update"},
          {"ui.action_button.color", "#FFCC00"},
          {"ui.action_button.radius", "8"},
          {"ui.cancel_button", "on"},
          {"ui.cancel_button.title.text", "Later"}};
}

// Group 1 takes the key without the "<" that closes it: kst_ and 64 hex digits, 68 characters. A
// page without the key gives an empty string, not an error. The match is tied to the exact id and
// class attributes, so a change of that markup ends here.
std::string developerKey(const std::string& page) {
  static const std::regex key(R"(id="developer-key" class="key">(kst_[0-9a-f]{64})<)");
  std::smatch m;
  return std::regex_search(page, m, key) ? std::string(m[1]) : std::string();
}

// A final newline adds no empty element, but an empty line inside the text is kept: "a\n\nb\n"
// gives "a", "" and "b". Empty text gives an empty vector, so loops over the output of a command
// that printed nothing do not run.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    // A last line without a newline ends at the text's end. i then becomes size() + 1, which stops
    // the loop.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(i, nl - i));
    i = nl + 1;
  }
  return out;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Each test gets its own directory, database and service process. The command line and the service
// work on the same database file, so a test can act over HTTP and read the result through
// serviceCommand, without relying on the pages it is testing.
class Dashboard : public testing::Test {
 protected:
  // The accounts are made before the service starts. A service that gives no base URL fails the
  // ASSERT, which ends SetUp and keeps the test body from running; the child's error output is
  // printed with it.
  void SetUp() override {
    makeAccount(database, dir, kAlice, kAlicePassword, true);
    makeAccount(database, dir, kBob, kBobPassword, false);
    serve = std::make_unique<ServeChild>(database);
    ASSERT_FALSE(serve->baseURL().empty()) << serve->child().err();
  }

  // What the command line says of the apps, rules and changes: the state a request could touch.
  std::string state() {
    // The result is one string, meant to be compared for equality before and after a group of
    // requests. It holds the audit list as well, so a recorded change shows even if a later one
    // undid it.
    std::string out;
    for (auto args :
         std::vector<std::vector<std::string>>{{"app", "list"}, {"audit"}, {"account", "list"}})
      out += serviceCommand(database, args).out;
    // The first tab-separated column of "app list" is what "rule list" takes as its argument. A
    // line without a tab is passed whole, since substr accepts npos as a length.
    for (const auto& app : lines(serviceCommand(database, {"app", "list"}).out))
      out += serviceCommand(database, {"rule", "list", app.substr(0, app.find('\t'))}).out;
    return out;
  }

  // Signs in and adds an app; its developer key.
  std::string addApp(Visitor& v, const std::string& bundle, const std::string& name = "") {
    // The visitor must already be signed in and have read a page: nothing here signs in, and
    // submit sends the token of the last page that had one. The key is read from this answer's own
    // body, which is why a 201 with a page is expected and not a redirect.
    auto r = v.submit("/apps", {{"bundle_id", bundle}, {"name", name}});
    EXPECT_TRUE(r && r->status == 201) << (r ? r->body : "no answer");
    // EXPECT does not stop the test, so after a failure the caller goes on with whatever comes
    // back, an empty key when there was no answer.
    return r ? developerKey(r->body) : "";
  }

  // Returns the new rule's id, which the tests put into paths such as
  // /apps/com.example.a/rules/12. As in addApp, v must be signed in.
  std::int64_t addRule(Visitor& v, const std::string& bundle, const Fields& form) {
    auto r = v.submit("/apps/" + bundle + "/rules", form);
    EXPECT_TRUE(r && r->status == 303) << (r ? r->body : "no answer");
    if (!r) return 0;
    std::string location = r->get_header_value("Location");
    // "#rule-" has six characters, so a Location ending in "#rule-12" gives 12. stoll throws if no
    // number follows, which fails the test.
    return std::stoll(location.substr(location.find("#rule-") + 6));
  }

  // The versions texts stand in the order the command line lists the rules, one JSON object a
  // line. The order tests compare this vector, so it must not be sorted.
  std::vector<std::string> ruleVersions(const std::string& bundle) {
    std::vector<std::string> out;
    for (const auto& line : lines(serviceCommand(database, {"rule", "list", bundle}).out)) {
      // A line that does not parse is left out; the vector is then shorter than expected and the
      // comparison fails.
      auto v = platform::JSONSerialization::read(line, nullptr);
      if (v) out.push_back(*platform::findString(v->dictionary(), "versions"));
    }
    return out;
  }

  // Members are destroyed in reverse order: serve goes first, while the directory and the database
  // in it still exist. Keep dir first, also because database is initialised from it.
  TempDir dir;
  std::string database = (dir / "service.db").string();
  std::unique_ptr<ServeChild> serve;
};

TEST_F(Dashboard, WrongPasswordsAreLimitedPerNameInEveryProcessAndPerAddress) {
  // Both processes open the same database, but each has its own memory. A count held only in the
  // first would let the sign-in at the second through.
  ServeChild second(database);
  Visitor one(serve->port()), two(second.port());
  // Five wrong passwords are answered 401, each as an ordinary failure. The limit shows only on
  // the next try for that name.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(one.signIn(kAlice, "not the password " + std::to_string(i)), 401);
  // The failures are in the database: the other process refuses even the right password.
  EXPECT_EQ(two.signIn(kAlice, kAlicePassword), 429);
  EXPECT_EQ(two.signIn("ALICE", kAlicePassword), 429);  // names are folded
  EXPECT_TRUE(two.get("/apps")->status == 303);         // not signed in
  // Other names are not held up.
  EXPECT_EQ(two.signIn(kBob, kBobPassword), 303);
  EXPECT_EQ(two.get("/apps")->status, 200);

  // One address tries many names: after a burst of ten it waits.
  ServeChild third(database);
  Visitor guesser(third.port());
  std::vector<int> statuses;
  // Each name is tried once, far below the five failures that hold up a name, so the 429 can only
  // come from the limit per address.
  for (int i = 0; i < 11; ++i)
    statuses.push_back(guesser.signIn("guess" + std::to_string(i), "whatever it is"));
  // Ten answers of 401 among eleven, with 429 as the last, leave one possible order: the first ten
  // are checked and the eleventh is refused.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 10);
  EXPECT_EQ(statuses.back(), 429);
}

TEST_F(Dashboard, TheSessionIdIsNewAtEverySignInAndEndsWithSignOut) {
  Visitor v(serve->port());
  // A session id the visitor brings (or an attacker planted) is no session.
  const std::string planted(64, 'a');
  // The planted value has 64 characters like a real id, so its length alone is no ground for
  // refusing it.
  v.setCookie("kestrova_session", planted);
  EXPECT_EQ(v.get("/apps")->status, 303);
  ASSERT_EQ(v.signIn(kAlice, kAlicePassword), 303);
  const std::string first = v.cookie("kestrova_session");
  // The jar replaces the planted value only if the answer sets a cookie of that name. Finding it
  // unchanged would mean the service had taken over an id it did not make.
  EXPECT_NE(first, planted);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(v.get("/apps")->status, 200);

  // The second sign-in is made while the first session is still open. It is spelled out because
  // signIn reads /apps after a 303, and keep clears lastSetCookie_ at every answer, so the header
  // would be gone.
  v.get("/sign-in");
  v.submit("/sign-in", {{"name", kAlice}, {"password", kAlicePassword}});
  // A copy, because lastSetCookie returns a reference to a member that the next request of v
  // clears.
  const std::string cookie = v.lastSetCookie();
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  // The semicolon is part of the check: it rules out a longer path such as /apps.
  EXPECT_NE(cookie.find("Path=/;"), std::string::npos) << cookie;
  // A browser does not send a Secure cookie back over plain HTTP, so with the attribute here
  // nobody could stay signed in.
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP: " << cookie;
  const std::string second = v.cookie("kestrova_session");
  EXPECT_NE(second, first);
  // v's jar holds only the new id by now. A separate visitor brings the old one back, which tests
  // what the service remembers and not what the jar has dropped.
  Visitor old(serve->port());
  old.setCookie("kestrova_session", first);
  EXPECT_EQ(old.get("/apps")->status, 303) << "the session before the sign-in still works";

  // Signing in was answered with a redirect, so the token at hand may still be the sign-in page's.
  // Reading /apps first gives submit the token of the signed-in session.
  v.get("/apps");
  EXPECT_EQ(v.submit("/sign-out", {})->status, 303);
  // The id is offered again from another jar: sign-out has to end the session at the service, not
  // just clear the visitor's cookie.
  Visitor after(serve->port());
  after.setCookie("kestrova_session", second);
  EXPECT_EQ(after.get("/apps")->status, 303);
}

TEST_F(Dashboard, CookiesAreSecureBehindAProxyThatSaysHTTPS) {
  ServeChild proxied(database, {"--trust-forwarded-for"});
  Visitor v(proxied.port());
  // Extra headers belong to one request and are not kept by the Visitor, so the post below has to
  // send X-Forwarded-Proto again.
  v.get("/sign-in", {{"X-Forwarded-Proto", "https"}});
  EXPECT_NE(v.lastSetCookie().find("; Secure"), std::string::npos) << v.lastSetCookie();
  // signIn takes no extra headers, and its GET after a success would clear the Set-Cookie value
  // checked next.
  v.submit("/sign-in", {{"name", kAlice}, {"password", kAlicePassword}},
           {{"X-Forwarded-Proto", "https"}});
  // Shows that the header under test is the session's cookie and not another one the answer may
  // set.
  EXPECT_NE(v.lastSetCookie().find("kestrova_session="), std::string::npos);
  EXPECT_NE(v.lastSetCookie().find("; Secure"), std::string::npos) << v.lastSetCookie();
}

TEST_F(Dashboard, ARequestWithoutTheCSRFTokenChangesNothing) {
  Visitor v(serve->port());
  ASSERT_EQ(v.signIn(kAlice, kAlicePassword), 303);
  addApp(v, "com.example.a");
  const auto rule = std::to_string(addRule(v, "com.example.a", ruleForm("< 2.0")));
  // Taken after the app and the rule are in place, so any difference at the end comes from the
  // requests in the loop.
  const std::string before = state();
  // A copy: csrf() refers to a member that changes whenever an answer contains a token, and the
  // loop must keep sending the right one.
  const std::string token = v.csrf();
  // The forms are filled in, with the confirmation typed and the new password repeated, so that a
  // refusal is about the token and not about a missing field.
  const std::vector<std::pair<std::string, Fields>> changes = {
      {"/apps", {{"bundle_id", "com.example.b"}}},
      {"/apps/com.example.a/key", {}},
      {"/apps/com.example.a/delete", {{"confirm", "com.example.a"}}},
      {"/apps/com.example.a/rules", ruleForm("*")},
      {"/apps/com.example.a/rules/" + rule, ruleForm("*")},
      {"/apps/com.example.a/rules/" + rule + "/move", {{"to", "down"}}},
      {"/apps/com.example.a/rules/" + rule + "/delete", {}},
      {"/account/password",
       {{"current", kAlicePassword},
        {"new", "a new long password"},
        {"repeat", "a new long password"}}},
      {"/accounts", {{"name", "mallory"}, {"password", "mallory's password"}, {"admin", "on"}}},
      {"/sign-out", {}},
  };
  for (const auto& [path, fields] : changes) {
    SCOPED_TRACE(path);
    // post sends the fields as they are; submit would add the token.
    EXPECT_EQ(v.post(path, fields)->status, 403);  // no token
    Fields wrong = fields;
    // The wrong token has the 64 hex digits keep looks for in a page, so it is well formed and has
    // to be refused by its value.
    wrong.emplace_back("csrf", std::string(64, '0'));
    EXPECT_EQ(v.post(path, wrong)->status, 403);
    // The right token in a request another site made the browser send.
    Fields right = fields;
    // The token is correct, so only the Sec-Fetch-Site header can cause the refusal. Browsers set
    // that header themselves; a page's script cannot change it.
    right.emplace_back("csrf", token);
    EXPECT_EQ(v.post(path, right, {{"Sec-Fetch-Site", "cross-site"}})->status, 403);
  }
  // One comparison covers the whole loop. SCOPED_TRACE names the path for the status checks only,
  // so a difference here does not say which request made it.
  EXPECT_EQ(state(), before);
  EXPECT_EQ(v.get("/apps")->status, 200) << "still signed in";

  // The sign-in form checks its own token.
  Visitor stranger(serve->port());
  // The stranger has read no page and so has neither token nor cookie. The right name and password
  // are still answered 403, and no session is started.
  EXPECT_EQ(stranger.post("/sign-in", {{"name", kBob}, {"password", kBobPassword}})->status, 403);
  EXPECT_EQ(stranger.cookie("kestrova_session"), "");
}

TEST_F(Dashboard, AnotherAccountCannotSeeOrChangeAnAppByItsName) {
  Visitor alice(serve->port()), bob(serve->port());
  ASSERT_EQ(alice.signIn(kAlice, kAlicePassword), 303);
  ASSERT_EQ(bob.signIn(kBob, kBobPassword), 303);
  addApp(alice, "com.alice.app", "Alice's secret app");
  const auto rule = std::to_string(addRule(alice, "com.alice.app", ruleForm("< 2.0")));
  // Bob needs an app of his own so that Alice's rule id can be tried through a path he may use.
  addApp(bob, "com.bob.app");
  const std::string before = state();

  EXPECT_EQ(bob.get("/apps")->body.find("com.alice.app"), std::string::npos);
  // The last path joins Bob's app with Alice's rule. A lookup by rule id alone would find it, so
  // this one fails unless the rule is also matched to the app in the path.
  for (const std::string& path : std::vector<std::string>{
           "/apps/com.alice.app", "/apps/com.alice.app/rules", "/apps/com.alice.app/rules/new",
           "/apps/com.alice.app/rules/" + rule, "/apps/com.alice.app/audit",
           "/apps/com.alice.app/icon.png", "/apps/com.bob.app/rules/" + rule}) {
    auto r = bob.get(path);
    // 404 and not 403, so the status does not tell Bob that there is something he may not see.
    EXPECT_EQ(r->status, 404) << path;
    // The two texts searched for are planted: "secret" is in the app's name, and "Update required"
    // is ruleForm's default title.
    EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("Update required"), std::string::npos) << path;
  }
  // keep leaves the old token in place when a page has none. Reading /apps here makes sure the
  // posts below carry a token of Bob's session, so they are turned away for ownership and not for
  // CSRF.
  bob.get("/apps");
  for (const auto& [path, fields] : std::vector<std::pair<std::string, Fields>>{
           {"/apps/com.alice.app/key", {}},
           {"/apps/com.alice.app/delete", {{"confirm", "com.alice.app"}}},
           {"/apps/com.alice.app/rules", ruleForm("*")},
           {"/apps/com.alice.app/rules/" + rule, ruleForm("*")},
           {"/apps/com.alice.app/rules/" + rule + "/move", {{"to", "down"}}},
           {"/apps/com.alice.app/rules/" + rule + "/delete", {}},
           {"/apps/com.alice.app/rules/" + rule + "/preview", ruleForm("*")},
           {"/apps/com.alice.app/preview", ruleForm("*")},
           // Alice's rule through Bob's own app.
           {"/apps/com.bob.app/rules/" + rule, ruleForm("*")},
           {"/apps/com.bob.app/rules/" + rule + "/move", {{"to", "1"}}},
           {"/apps/com.bob.app/rules/" + rule + "/delete", {}},
           {"/accounts", {{"name", "mallory"}, {"password", "mallory's password"}}},
       }) {
    auto r = bob.submit(path, fields);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find("Update required"), std::string::npos) << path;
  }
  // Bob cannot take the bundle identifier either.
  EXPECT_EQ(bob.submit("/apps", {{"bundle_id", "com.alice.app"}})->status, 409);
  EXPECT_EQ(bob.get("/audit")->body.find("com.alice.app"), std::string::npos);
  EXPECT_EQ(state(), before);
  // Alice still reaches the app, so the 404s above were about who asked and not about a missing
  // app.
  EXPECT_EQ(alice.get("/apps/com.alice.app")->status, 200);
}

TEST_F(Dashboard, EveryTextFieldOfARestrictionIsShownAsText) {
  // The payload closes a textarea, opens a script, adds an image with a handler and ends in a
  // single quote, so it would break out of element text and of attributes in either kind of quote.
  const std::string payload =
      "</textarea><script>alert(\"x\")</script><img src=x onerror=alert(1)>'";
  const std::string escaped =
      "&lt;/textarea&gt;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&lt;img src=x "
      "onerror=alert(1)&gt;&#39;";
  // The markers are longer than a bare "<script>", because a page may have scripts and images of
  // its own. Either marker can appear only if the payload was written without escaping.
  auto raw = [](const std::string& page) {
    return page.find("<script>alert") != std::string::npos ||
           page.find("<img src=x") != std::string::npos;
  };
  Visitor v(serve->port());
  ASSERT_EQ(v.signIn(kAlice, kAlicePassword), 303);
  addApp(v, "com.example.a", payload);
  EXPECT_FALSE(raw(v.get("/apps")->body));
  EXPECT_FALSE(raw(v.get("/apps/com.example.a")->body));

  // Every field at once: colours and numbers that are not valid keep the rule from being saved,
  // and the editor shows each value back as it was typed.
  Fields all = ruleForm("< 2.0");
  // These ten take any text, so a rule with the payload in them can be saved. The names in others
  // are checked for form and can only be tried in a refused save.
  const std::vector<std::string> textFields = {"ui.title.text",
                                               "ui.message.text",
                                               "ui.action_button.title.text",
                                               "ui.cancel_button.title.text",
                                               "ui.action_button.target",
                                               "ui.cancel_button.target",
                                               "ui.title.font.name",
                                               "ui.message.font.name",
                                               "ui.action_button.title.font.name",
                                               "ui.cancel_button.title.font.name"};
  const std::vector<std::string> others = {"ui.background.color",
                                           "ui.background.alpha",
                                           "ui.title.color",
                                           "ui.title.font.size",
                                           "ui.title.alpha",
                                           "ui.message.color",
                                           "ui.message.font.size",
                                           "ui.message.alpha",
                                           "ui.action_button.color",
                                           "ui.action_button.radius",
                                           "ui.action_button.alpha",
                                           "ui.action_button.title.color",
                                           "ui.action_button.title.font.size",
                                           "ui.action_button.title.alpha",
                                           "ui.cancel_button.color",
                                           "ui.cancel_button.radius",
                                           "ui.cancel_button.alpha",
                                           "ui.cancel_button.title.color",
                                           "ui.cancel_button.title.font.size",
                                           "ui.cancel_button.title.alpha",
                                           "ui.type",
                                           "builds",
                                           "starts_at"};
  // Built from nothing and not from ruleForm, so no field is sent twice, once with a valid value
  // and once with the payload.
  Fields every;
  for (const auto& name : textFields)
    every.emplace_back(name, payload);
  for (const auto& name : others)
    every.emplace_back(name, payload);
  every.emplace_back("versions", payload);
  every.emplace_back("ui.action_button", "on");
  every.emplace_back("ui.cancel_button", "on");
  auto refused = v.submit("/apps/com.example.a/rules", every);
  EXPECT_EQ(refused->status, 422);
  EXPECT_FALSE(raw(refused->body));
  // Ten text fields, 23 others and versions make 34. It is a lower bound, since a problem's
  // message may quote the value once more.
  EXPECT_GE(count(refused->body, escaped), textFields.size() + others.size() + 1);

  // The texts alone are valid: saved, and shown as text on every page that shows them.
  Fields texts = ruleForm("< 2.0");
  // ruleForm already has four of the ten text fields, and those are overwritten here. The next
  // loop appends the six it lacks, two targets and four font names, so each name is sent once.
  for (auto& [k, value] : texts)
    if (std::find(textFields.begin(), textFields.end(), k) != textFields.end()) value = payload;
  for (const auto& name : textFields)
    if (std::none_of(texts.begin(), texts.end(), [&](auto& f) { return f.first == name; }))
      texts.emplace_back(name, payload);
  texts.emplace_back("ui.title.font.size", "20");
  texts.emplace_back("ui.message.font.size", "20");
  texts.emplace_back("ui.action_button.title.font.size", "20");
  texts.emplace_back("ui.cancel_button.title.font.size", "20");
  // addRule expects the save to succeed with the payload as a font name. No device has reported
  // fonts in this test; where one has, further down, an unknown font blocks.
  const auto id = std::to_string(addRule(v, "com.example.a", texts));
  for (const std::string& path :
       std::vector<std::string>{"/apps/com.example.a/rules/" + id, "/apps/com.example.a/rules",
                                "/apps/com.example.a/audit", "/audit", "/apps"}) {
    auto page = v.get(path);
    // Without this check an error page, which does not show the texts at all, would pass the next
    // one.
    ASSERT_EQ(page->status, 200) << path;
    EXPECT_FALSE(raw(page->body)) << path;
  }
  EXPECT_GE(count(v.get("/apps/com.example.a/rules/" + id)->body, escaped), textFields.size());
  // The script's preview answers in JSON, which the page writes as text.
  auto json = v.submit("/apps/com.example.a/preview", texts);
  // Only the type is checked. The texts may stand unescaped inside JSON strings, and a browser
  // does not read application/json as a page.
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
}

TEST_F(Dashboard, RulesKeepTheOrderTheButtonsGiveThemAndAreEditedInPlace) {
  Visitor v(serve->port());
  ASSERT_EQ(v.signIn(kAlice, kAlicePassword), 303);
  addApp(v, "com.example.a");
  const auto a = addRule(v, "com.example.a", ruleForm("< 1.0"));
  addRule(v, "com.example.a", ruleForm("< 2.0"));
  const auto c = addRule(v, "com.example.a", ruleForm("< 3.0"));
  EXPECT_EQ(ruleVersions("com.example.a"), (std::vector<std::string>{"< 1.0", "< 2.0", "< 3.0"}));
  const std::string base = "/apps/com.example.a/rules/";
  // c is third of three, and one step up puts it between the other two; a move is one place at a
  // time.
  EXPECT_EQ(v.submit(base + std::to_string(c) + "/move", {{"to", "up"}})->status, 303);
  EXPECT_EQ(ruleVersions("com.example.a"), (std::vector<std::string>{"< 1.0", "< 3.0", "< 2.0"}));
  // From 1.0, 3.0, 2.0 the first move gives 3.0, 1.0, 2.0 and the second 3.0, 2.0, 1.0. The third
  // has nowhere to go and must leave the order alone.
  v.submit(base + std::to_string(a) + "/move", {{"to", "down"}});
  v.submit(base + std::to_string(a) + "/move", {{"to", "down"}});
  v.submit(base + std::to_string(a) + "/move", {{"to", "down"}});  // already last
  EXPECT_EQ(ruleVersions("com.example.a"), (std::vector<std::string>{"< 3.0", "< 2.0", "< 1.0"}));

  auto edited = ruleForm(">= 3.0 < 3.1", "Changed");
  // The value has the form of a browser's date and time field, without seconds or zone. The
  // listing below expects it to be read as UTC: 2030-01-02T03:04:00Z.
  edited.emplace_back("starts_at", "2030-01-02T03:04");
  EXPECT_EQ(v.submit(base + std::to_string(c), edited)->status, 303);
  EXPECT_EQ(ruleVersions("com.example.a"),
            (std::vector<std::string>{">= 3.0 < 3.1", "< 2.0", "< 1.0"}));
  const std::string listed = serviceCommand(database, {"rule", "list", "com.example.a"}).out;
  // The id is the same after the edit, so the rule was changed in place and not removed and added
  // again.
  EXPECT_NE(listed.find("\"id\":" + std::to_string(c)), std::string::npos);
  EXPECT_NE(listed.find("2030-01-02T03:04:00Z"), std::string::npos);
  EXPECT_NE(listed.find("Changed"), std::string::npos);

  // A range the service cannot read is shown beside its field, and nothing changes.
  auto bad = v.submit(base + std::to_string(c), ruleForm("<< 2"));
  EXPECT_EQ(bad->status, 422);
  EXPECT_NE(bad->body.find("data-problems-for=\"versions\""), std::string::npos);
  // The first rule still has the range from the edit before, so the refused form was not saved in
  // part.
  EXPECT_EQ(ruleVersions("com.example.a")[0], ">= 3.0 < 3.1");

  v.submit(base + std::to_string(a) + "/delete", {});
  EXPECT_EQ(ruleVersions("com.example.a"), (std::vector<std::string>{">= 3.0 < 3.1", "< 2.0"}));
  const std::string audit = serviceCommand(database, {"audit", "com.example.a"}).out;
  // Account and action stand next to each other, parted by a tab, so the search also ties each
  // action to alice.
  for (const char* action : {"rule.add", "rule.move", "rule.change", "rule.remove"})
    EXPECT_NE(audit.find(std::string("account alice\t") + action), std::string::npos) << action;
}

// The picture in the editor, of a form and of a saved rule, is `kestrova preview`'s.
TEST_F(Dashboard, ThePreviewIsKestrovaPreviewPixelForPixel) {
  Visitor v(serve->port());
  ASSERT_EQ(v.signIn(kAlice, kAlicePassword), 303);
  addApp(v, "com.example.a");
  const auto id = addRule(v, "com.example.a", ruleForm("< 2.0", "Time to update"));

  // Decodes the picture as a page carries it. The prefix is checked, then cut off by its length,
  // and the rest up to the end has to be base64.
  auto decodeDataURL = [](const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(url.rfind(prefix, 0), 0u);
    std::string b64 = url.substr(prefix.size());
    // Base64 makes at most three bytes of four characters, so a buffer as long as the text is
    // large enough; n then gives the true length to cut it to.
    std::string bytes(b64.size(), '\0');
    std::size_t n = 0;
    EXPECT_EQ(
        sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(),
                          b64.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    bytes.resize(n);
    return bytes;
  };
  // Runs the tool on a configuration and returns the decoded picture. Each call overwrites the
  // same two files, so the result is decoded before the next call.
  auto kestrovaPreview = [&](const std::string& configuration, const std::string& screen) {
    testing_support::writeFile(dir / "configuration.json", configuration);
    auto r =
        testing_support::run({KESTROVA_TOOL_PATH, "preview", (dir / "configuration.json").string(),
                              "--out", (dir / "expected.png").string(), "--screen", screen});
    EXPECT_EQ(r.status, 0) << r.err;
    return testing_support::decodePNG(dir / "expected.png");
  };
  // The picture goes through a file because decodePNG is given a path. Comparing decoded pixels
  // leaves out differences in how the PNG was packed.
  auto pixels = [&](const std::string& png) {
    testing_support::writeFile(dir / "shown.png", png);
    return testing_support::decodePNG(dir / "shown.png");
  };

  // The saved rule's configuration, as the command line lists it.
  auto listed = platform::JSONSerialization::read(
      lines(serviceCommand(database, {"rule", "list", "com.example.a"}).out).at(0), nullptr);
  ASSERT_TRUE(listed);
  const std::string saved =
      *platform::JSONSerialization::write(listed->dictionary()->at("configuration"), nullptr);
  auto page = v.get("/apps/com.example.a/rules/" + std::to_string(id));
  const std::string& body = page->body;
  // The search for the source starts at the preview image's id, so a data URL earlier in the page
  // is not taken by mistake. If either is missing, at is npos and the ASSERT stops the test.
  auto at = body.find("src=\"data:image/png;base64,", body.find("id=\"preview-image\""));
  ASSERT_NE(at, std::string::npos);
  // Skips the five characters of src=" so that the URL runs from here to the next quote.
  at += 5;
  auto shown = pixels(decodeDataURL(body.substr(at, body.find('"', at) - at)));
  auto expected = kestrovaPreview(saved, "390x844");
  ASSERT_TRUE(shown && expected);
  // No screen was chosen, and the page is expected to show 390x844 at two pixels a point: 2 * 390
  // = 780 and 2 * 844 = 1688.
  EXPECT_EQ(shown->width, 780u);
  EXPECT_EQ(shown->height, 1688u);
  EXPECT_EQ(shown->width, expected->width);
  EXPECT_EQ(shown->height, expected->height);
  EXPECT_TRUE(shown->rgba == expected->rgba);

  // The script's preview of an unsaved form, on another screen, an alert this time.
  Fields form = ruleForm("< 2.0", "An alert");
  for (auto& [k, value] : form)
    if (k == "ui.type") value = "popup";
  form.emplace_back("preview_screen", "820x1180");
  auto answer = v.submit("/apps/com.example.a/preview", form);
  ASSERT_EQ(answer->status, 200);
  auto json = platform::JSONSerialization::read(answer->body, nullptr);
  ASSERT_TRUE(json && json->dictionary());
  const std::string* url = platform::findString(json->dictionary(), "image");
  // This form is in no rule, so the command line cannot list its configuration. The answer brings
  // the one it used, and the tool draws the same.
  const std::string* configuration = platform::findString(json->dictionary(), "configuration");
  ASSERT_TRUE(url && configuration);
  shown = pixels(decodeDataURL(*url));
  expected = kestrovaPreview(*configuration, "820x1180");
  ASSERT_TRUE(shown && expected);
  // Again two pixels a point: 2 * 820 = 1640.
  EXPECT_EQ(shown->width, 1640u);
  EXPECT_TRUE(shown->rgba == expected->rgba);
}

TEST_F(Dashboard, TheChecksFindingsStandBesideTheirFieldsWithTheDevicesFontsAndIcon) {
  Visitor v(serve->port());
  ASSERT_EQ(v.signIn(kAlice, kAlicePassword), 303);
  // The device has no session; the developer key in its requests is what ties them to the app.
  const std::string key = addApp(v, "com.example.a");
  // A device reports its fonts.
  httplib::Client device("127.0.0.1", serve->port());
  auto sent =
      device.Post("/api/apps/fonts",
                  R"({"app_bundle_id":"com.example.a","developer_key":")" + key +
                      R"(","app_version":"1.0","fonts":["DejaVuSans-Bold","Avenir-Heavy"]})",
                  "application/json");
  ASSERT_TRUE(sent && sent->status == 200);
  // ... and the app's icon.
  const std::string png = testing_support::readFile(std::filesystem::path(KESTROVA_SOURCE_DIR) /
                                                    "examples" / "DemoApp" / "AppIcon60x60@2x.png");
  const std::string boundary = "kestrova-test-boundary";
  std::string body;
  // The multipart body is put together by hand: each part opens with "--" and the boundary, and a
  // blank line parts its headers from its value. The last boundary has "--" after it too, which
  // ends the body.
  for (auto [f, value] : {std::pair<std::string, std::string>{"app_bundle_id", "com.example.a"},
                          {"app_version", "1.0"},
                          {"developer_key", key}})
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f + "\"\r\n\r\n" +
            value + "\r\n";
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"icon\"; filename=\"icon.png\"\r\n"
          "Content-Type: image/png\r\n\r\n" +
          png + "\r\n--" + boundary + "--\r\n";
  sent = device.Post("/api/apps/icons", body, "multipart/form-data; boundary=" + boundary);
  ASSERT_TRUE(sent && sent->status == 200);
  auto icon = v.get("/apps/com.example.a/icon.png");
  ASSERT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
  // nosniff keeps a browser from guessing another type for bytes that a device uploaded.
  EXPECT_EQ(icon->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(icon->body == png);
  EXPECT_NE(
      v.get("/apps/com.example.a/rules/new")->body.find("src=\"/apps/com.example.a/icon.png\""),
      std::string::npos);

  Fields form = ruleForm("< 2.0");
  form.emplace_back("ui.title.font.name", "Helvetica-Nope");
  form.emplace_back("ui.title.font.size", "24");
  form.emplace_back("ui.message.font.name", "Avenir-Heavy");  // on the devices, not here
  form.emplace_back("ui.message.font.size", "18");
  // Five hex digits are not a colour. The value is replaced in place, so the form still has one
  // background colour.
  for (auto& [k, value] : form)
    if (k == "ui.background.color") value = "#12345";
  auto answer = v.submit("/apps/com.example.a/preview", form);
  // The preview answers 200 even with blocking problems and lists them; only the save further down
  // refuses the same form with 422.
  ASSERT_EQ(answer->status, 200);
  auto json = platform::JSONSerialization::read(answer->body, nullptr);
  ASSERT_TRUE(json);
  // Maps each field's path to whether its problem blocks. Of several problems for one path the
  // last one counts.
  std::map<std::string, bool> byPath;
  for (const auto& p : *json->dictionary()->at("problems").array())
    byPath[*platform::findString(p.dictionary(), "path")] =
        p.dictionary()->at("blocking").boolValue();
  // The presence is asserted first because operator[] would add a missing path as false, which the
  // check for a warning below would take for a pass.
  ASSERT_TRUE(byPath.count("ui.background.color")) << answer->body;
  EXPECT_TRUE(byPath["ui.background.color"]);
  ASSERT_TRUE(byPath.count("ui.title.font.name")) << answer->body;
  EXPECT_TRUE(byPath["ui.title.font.name"]);
  ASSERT_TRUE(byPath.count("ui.message.font.name")) << answer->body;
  EXPECT_FALSE(byPath["ui.message.font.name"]) << "a warning: the preview's font differs";

  // Saving refuses what the library would ignore and says so beside each field.
  auto refused = v.submit("/apps/com.example.a/rules", form);
  EXPECT_EQ(refused->status, 422);
  const std::string& page = refused->body;
  // Cuts out the list of problems for one field, from its attribute to the next </ul>, so a
  // message beside another field does not count. An absent list gives an empty string, and the
  // searches in it fail.
  auto problemsOf = [&](const std::string& path) {
    auto at = page.find("data-problems-for=\"" + path + "\"");
    return at == std::string::npos ? std::string() : page.substr(at, page.find("</ul>", at) - at);
  };
  EXPECT_NE(problemsOf("ui.background.color").find("class=\"problem\""), std::string::npos);
  EXPECT_NE(problemsOf("ui.title.font.name").find("Helvetica-Nope"), std::string::npos);
  // The devices' fonts are offered.
  EXPECT_NE(page.find("<option value=\"Avenir-Heavy\">"), std::string::npos);
}

// Where texts fit is known only to the library's own layout, which the preview's child runs: its
// findings reach the editor as warnings beside their fields, and never block a save.
TEST_F(Dashboard, TextsThatDoNotFitAreToldByThePreviewAndDoNotBlock) {
  Visitor v(serve->port());
  ASSERT_EQ(v.signIn(kAlice, kAlicePassword), 303);
  addApp(v, "com.example.a");
  std::string longTitle;
  // Forty times fifteen characters make a title of 600, far too long for the 375x667 screen chosen
  // below.
  for (int i = 0; i < 40; ++i)
    longTitle += "Aktualisierung ";
  Fields form = ruleForm("< 2.0", longTitle);
  form.emplace_back("preview_screen", "375x667");
  auto answer = v.submit("/apps/com.example.a/preview", form);
  ASSERT_EQ(answer->status, 200);
  auto json = platform::JSONSerialization::read(answer->body, nullptr);
  ASSERT_TRUE(json);
  // fit points into json, which has to stay alive until the last check on it.
  const platform::Value* fit = nullptr;
  for (const auto& p : *json->dictionary()->at("problems").array())
    if (*platform::findString(p.dictionary(), "path") == "ui.title.text") fit = &p;
  ASSERT_NE(fit, nullptr) << answer->body;
  EXPECT_NE(platform::findString(fit->dictionary(), "message")->find("does not fit at 375x667"),
            std::string::npos)
      << answer->body;
  EXPECT_FALSE(fit->dictionary()->at("blocking").boolValue());
  EXPECT_EQ(*platform::findString(fit->dictionary(), "kind"), "warning");
  // The same form is posted again, with the title that does not fit, and is saved.
  EXPECT_EQ(v.submit("/apps/com.example.a/rules", form)->status, 303);
}

TEST_F(Dashboard, AnAdministratorIsMadeOnTheCommandLineWithThePasswordNeverOnArgv) {
  // The shell pipes the password to standard input, so it is not among the service's arguments.
  // The name is given as Carol and expected in the list as carol, folded to lower case.
  auto viaStdin = testing_support::run({"/bin/sh", "-c",
                                        std::string("printf 'carol is an admin now\\n' | '") +
                                            KESTROVA_SERVICE_PATH + "' --database '" + database +
                                            "' admin create Carol"});
  EXPECT_EQ(viaStdin.status, 0) << viaStdin.err;
  EXPECT_NE(serviceCommand(database, {"account", "list"}).out.find("carol\tadmin"),
            std::string::npos);
  auto onArgv =
      serviceCommand(database, {"admin", "create", "dave", "--password", "dave's password"});
  // The exit status tells the cases apart: 2 for an option that is not accepted, 1 for a password
  // or a name that is refused.
  EXPECT_EQ(onArgv.status, 2);
  EXPECT_NE(onArgv.err.find("never given on the command line"), std::string::npos);
  testing_support::writeFile(dir / "short", "short\n");
  EXPECT_EQ(serviceCommand(database,
                           {"admin", "create", "dave", "--password-file", (dir / "short").string()})
                .status,
            1);
  // This password is long enough, unlike the one before, so the refusal can only be about the
  // name.
  testing_support::writeFile(dir / "again", "a password long enough\n");
  EXPECT_EQ(serviceCommand(
                database, {"admin", "create", "carol", "--password-file", (dir / "again").string()})
                .status,
            1)
      << "an account of that name exists";
  // The stored hash is Argon2id, never the password.
  std::string stored = testing_support::readFile(database);
  // SQLite may hold recent writes in the -wal file until they are copied into the database, and
  // the service still has it open. Searching the main file alone could miss the new account.
  if (std::filesystem::exists(database + "-wal"))
    stored += testing_support::readFile(database + "-wal");
  EXPECT_EQ(stored.find("carol is an admin now"), std::string::npos);
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
  Visitor v(serve->port());
  // The account was made while the service was running and works without a restart. /accounts then
  // answers 200, where bob's post to it got 404, so carol has an administrator's rights.
  EXPECT_EQ(v.signIn("carol", "carol is an admin now"), 303);
  EXPECT_EQ(v.get("/accounts")->status, 200);
}

}  // namespace
