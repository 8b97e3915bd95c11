// The service client against real servers on loopback: the request it sends, how each kind of
// answer ends, the line it logs and where the outcome is delivered.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>

#include "facade/LibraryBundle.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Device.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/net/Transport.hpp"
#include "platform/testing/FakeTransport.hpp"
#include "service/APIManager.hpp"
#include "support/Net.hpp"
#include "support/Support.hpp"

using kestrova::APIManager;
using platform::Dictionary;
using platform::Value;
using testing_support::CaptureFd;
using testing_support::LoopbackServer;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

std::string libraryVersion() {
  const std::string* v = platform::findString(kestrova::libraryBundle()->infoDictionary(),
                                              "CFBundleShortVersionString");
  return v ? *v : "?";
}

std::string errorLine(const std::string& description) {
  return "\n[KESTROVA][ERRO] Failed to reach kestrova servers: " + description + "\n";
}

// One check-in's completion, as seen on the main queue.
struct CheckIn {
  int calls = 0;
  bool onMain = false;
  std::optional<Dictionary> configuration;

  void start(const Dictionary& parameters) {
    APIManager::checkIn(parameters, [this](const Dictionary* c) {
      ++calls;
      onMain = platform::dispatch::isMainThread();
      if (c) configuration = *c;
    });
  }
  bool wait() {
    return testing_support::drainUntil([&] { return calls > 0; }, 20s) &&
           testing_support::drainIdle(20s);
  }
};

// ---- The request ------------------------------------------------------------------------------

struct RequestRow {
  std::string name;
  std::vector<std::string> languages;
  std::optional<Dictionary> info;  // nullopt: no Info.plist
  std::string osVersion;
  std::string acceptLanguage;
  std::string userAgent;  // "%" stands for the library's version
};

void PrintTo(const RequestRow& r, std::ostream* os) {
  *os << r.name;
}

class ExactRequest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(ExactRequest, CarriesTheDefaultFieldsAndACompactJSONBody) {
  const RequestRow& row = GetParam();
  TempDir dir;
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  server.answer(200, "{}");
  server.start();
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  kestrova::host::Device device;
  device.preferredLanguages = row.languages;
  device.osVersion = row.osVersion;
  testing_support::startHost(dir, row.info, device);

  CheckIn checkIn;
  checkIn.start({{"app_bundle_id", "com.example.demo"},
                 {"nested", Dictionary{{"k", platform::Array{1, true, "t\"q"}}}}});
  ASSERT_TRUE(checkIn.wait());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/devices/log");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip;q=1.0, compress;q=0.5");
  EXPECT_EQ(r.header("Accept-Language"), row.acceptLanguage);
  std::string agent = row.userAgent;
  if (auto at = agent.find('%'); at != std::string::npos) agent.replace(at, 1, libraryVersion());
  EXPECT_EQ(r.header("User-Agent"), agent);
  EXPECT_EQ(r.body, R"({"app_bundle_id":"com.example.demo","nested":{"k":[1,true,"t\"q"]}})");
}

Dictionary infoWithout(std::initializer_list<const char*> keys) {
  Dictionary info = testing_support::standardInfo();
  for (const char* k : keys)
    info.erase(k);
  return info;
}

Dictionary infoWith(const char* key, Value value) {
  Dictionary info = testing_support::standardInfo();
  info[key] = std::move(value);
  return info;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExactRequest,
    ::testing::Values(
        RequestRow{"OneLanguage",
                   {"en-US"},
                   testing_support::standardInfo(),
                   "17.5.1",
                   "en-US;q=1.0",
                   "DemoApp/2.3.0 (com.example.demo; build:230; iOS 17.5.1) Kestrova/%"},
        RequestRow{"SixLanguages",
                   {"fr-FR", "en", "de", "it", "es", "pt-BR"},
                   testing_support::standardInfo(),
                   "17.5.1",
                   "fr-FR;q=1.0, en;q=0.9, de;q=0.8, it;q=0.7, es;q=0.6, pt-BR;q=0.5",
                   "DemoApp/2.3.0 (com.example.demo; build:230; iOS 17.5.1) Kestrova/%"},
        RequestRow{"EightLanguagesKeepSix",
                   {"fr-FR", "en", "de", "it", "es", "pt-BR", "ja", "zh-Hans"},
                   testing_support::standardInfo(),
                   "17.5.1",
                   "fr-FR;q=1.0, en;q=0.9, de;q=0.8, it;q=0.7, es;q=0.6, pt-BR;q=0.5",
                   "DemoApp/2.3.0 (com.example.demo; build:230; iOS 17.5.1) Kestrova/%"},
        RequestRow{"InfoWithoutEntries",
                   {"en"},
                   infoWithout({"CFBundleExecutable", "CFBundleShortVersionString",
                                "CFBundleIdentifier", "CFBundleVersion"}),
                   "16.2",
                   "en;q=1.0",
                   "Unknown/Unknown (Unknown; build:Unknown; iOS 16.2.0) Kestrova/%"},
        RequestRow{"VersionThatIsNotText",
                   {"en"},
                   infoWith("CFBundleShortVersionString", Value(2)),
                   "17",
                   "en;q=1.0",
                   "DemoApp/Unknown (com.example.demo; build:230; iOS 17.0.0) Kestrova/%"},
        RequestRow{"NoInfoPlist", {"en"}, std::nullopt, "17.5.1", "en;q=1.0", "Kestrova"}),
    [](const auto& row) { return row.param.name; });

TEST(JSONSessionHeaders, AcceptLanguageAndUserAgentPieces) {
  using platform::JSONSession;
  EXPECT_EQ(JSONSession::acceptLanguage({}), "");
  EXPECT_EQ(JSONSession::acceptLanguage({"en-US"}), "en-US;q=1.0");
  EXPECT_EQ(JSONSession::acceptLanguage({"a", "b"}), "a;q=1.0, b;q=0.9");

  platform::ClientIdentity noVersion{"Client", platform::Bundle::embedded({})};
  Dictionary info = testing_support::standardInfo();
  EXPECT_EQ(JSONSession::userAgent(&info, {1, 2, 3}, noVersion),
            "DemoApp/2.3.0 (com.example.demo; build:230; iOS 1.2.3) Unknown");
  EXPECT_EQ(JSONSession::userAgent(nullptr, {1, 2, 3}, noVersion), "Client");
}

// The header fields are fixed when the shared session is made.
TEST(JSONSessionHeaders, AreComputedOnceForTheProcess) {
  TempDir dir;
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  server.answer(200, "{}");
  server.start();
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  kestrova::host::Device device;
  device.preferredLanguages = {"en"};
  testing_support::startHost(dir, testing_support::standardInfo(), device);
  CheckIn first;
  first.start({});
  ASSERT_TRUE(first.wait());
  platform::DeviceProfile changed = platform::currentDevice();
  changed.preferredLanguages = {"de"};
  platform::setCurrentDevice(changed);
  CheckIn second;
  second.start({});
  ASSERT_TRUE(second.wait());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Accept-Language"), "en;q=1.0");
}

// What only the seam shows: the request's time-out, cache policy and the fields it carries
// before the transport adds its own.
TEST(ExactRequestAtTheSeam, SixtySecondsDefaultCachePolicyAndNoFieldsOfItsOwn) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  auto fake = std::make_shared<platform::FakeTransport>();
  fake->serve("https://service.example", [](const platform::URLRequest&) {
    return platform::FakeTransport::Reply{200, {}, R"({"frozen":1})"};
  });
  platform::setSystemTransport(fake);
  ::setenv("KESTROVA_SERVICE_URL", "https://service.example/api/", 1);

  CheckIn checkIn;
  checkIn.start({{"k", "v"}});
  ASSERT_TRUE(checkIn.wait());
  EXPECT_EQ(checkIn.configuration, (Dictionary{{"frozen", 1}}));

  auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.url, "https://service.example/api/devices/log");
  EXPECT_EQ(r.httpMethod, "POST");
  EXPECT_EQ(r.timeoutInterval, 60s);
  EXPECT_EQ(r.cachePolicy, platform::URLRequestCachePolicy::useProtocolCachePolicy);
  std::vector<std::string> names;
  for (const auto& [name, value] : r.allHTTPHeaderFields)
    names.push_back(name);
  // The session's three, the JSON encoding's type, then what any HTTP client adds.
  EXPECT_EQ(names, (std::vector<std::string>{"Accept-Encoding", "Accept-Language", "User-Agent",
                                             "Content-Type", "Host", "Accept", "Content-Length"}));
  platform::setSystemTransport(nullptr);
}

// ---- The answer -------------------------------------------------------------------------------

struct AnswerRow {
  std::string name;
  int status;  // 0: nothing listens
  std::string body;
  std::string contentType;
  std::optional<Dictionary> configuration;
  std::string output;  // what standard output shows
};

void PrintTo(const AnswerRow& r, std::ostream* os) {
  *os << r.name;
}

class Answer : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(Answer, EndsInOneOutcomeOnTheMainQueue) {
  const AnswerRow& row = GetParam();
  TempDir dir;
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  std::string base;
  if (row.status == 0) {
    base = "http://127.0.0.1:" + std::to_string(testing_support::closedPort()) + "/api/";
  } else {
    server.answer(row.status, row.body, row.contentType);
    server.start();
    base = server.baseURL();
  }
  ::setenv("KESTROVA_SERVICE_URL", base.c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());

  CaptureFd out;
  CheckIn checkIn;
  checkIn.start({{"k", "v"}});
  ASSERT_TRUE(checkIn.wait());
  EXPECT_EQ(checkIn.calls, 1);
  EXPECT_TRUE(checkIn.onMain);
  EXPECT_EQ(checkIn.configuration, row.configuration);
  EXPECT_EQ(out.text(), row.output);
}

std::string parserError(const std::string& text) {
  std::string error;
  EXPECT_FALSE(platform::JSONSerialization::read(text, &error));
  return error;
}

std::string nested(std::size_t levels) {
  // {"a": [[...]]} with levels containers in all.
  return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

Dictionary nestedValue(std::size_t levels) {
  Value v = platform::Array{};
  for (std::size_t i = 2; i < levels; ++i)
    v = platform::Array{v};
  return {{"a", v}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, Answer,
    ::testing::Values(
        AnswerRow{"NothingListening", 0, "", "", std::nullopt,
                  errorLine("Could not connect to the server.")},
        AnswerRow{"Status500WithJSON", 500, R"({"frozen":true})", "application/json", std::nullopt,
                  errorLine("Response status code was unacceptable: 500.")},
        AnswerRow{"Status404", 404, "", "text/plain", std::nullopt,
                  errorLine("Response status code was unacceptable: 404.")},
        AnswerRow{"Status204", 204, "", "application/json", std::nullopt, ""},
        AnswerRow{"Status205WithBody", 205, "not json", "application/json", std::nullopt, ""},
        AnswerRow{"EmptyBody", 200, "", "application/json", std::nullopt,
                  errorLine("Response could not be serialized, input data was nil or zero "
                            "length.")},
        AnswerRow{
            "InvalidJSON", 200, "{nope", "application/json", std::nullopt,
            errorLine("JSON could not be serialized because of error:\n" + parserError("{nope"))},
        AnswerRow{"EmptyArray", 200, "[]", "application/json", std::nullopt, ""},
        AnswerRow{"BareTrue", 200, "true", "application/json", std::nullopt, ""},
        AnswerRow{"EmptyObject", 200, "{}", "application/json", Dictionary{}, ""},
        AnswerRow{"Frozen", 200, R"({"frozen":true})", "application/json",
                  Dictionary{{"frozen", true}}, ""},
        AnswerRow{"JSONAsHTML", 200, R"({"frozen":true})", "text/html",
                  Dictionary{{"frozen", true}}, ""},
        AnswerRow{"Oversized", 200, "[" + std::string(8u << 20, ' ') + "]", "application/json",
                  std::nullopt,
                  errorLine("The response is larger than the maximum of 8388608 bytes.")},
        AnswerRow{"AtTheDepthLimit", 200, nested(128), "application/json", nestedValue(128), ""},
        AnswerRow{"TooDeep", 200, nested(129), "application/json", std::nullopt,
                  errorLine("JSON could not be serialized because of error:\nJSON nesting is "
                            "deeper than 128 levels.")},
        AnswerRow{"FarTooDeep", 200, std::string(100000, '['), "application/json", std::nullopt,
                  errorLine("JSON could not be serialized because of error:\nJSON nesting is "
                            "deeper than 128 levels.")}),
    [](const auto& row) { return row.param.name; });

TEST(AnswerTimeout, ServerThatNeverAnswersTimesOut) {
  TempDir dir;
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  server.server().Post(".*", [&](const httplib::Request&, httplib::Response&) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 20s, [&] { return released; });
  });
  server.start();
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());
  platform::setTimeoutLimit(300ms);

  CaptureFd out;
  CheckIn checkIn;
  checkIn.start({});
  bool done = checkIn.wait();
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(done);
  EXPECT_FALSE(checkIn.configuration);
  EXPECT_EQ(out.text(), errorLine("The request timed out."));
}

// ---- post -------------------------------------------------------------------------------------

TEST(Post, SuccessCarriesTheResponseRecord) {
  TempDir dir;
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  server.server().Post("/api/a", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Kind", "a");
    res.set_content(R"(["x",1])", "application/json");
  });
  server.server().Post("/api/none",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.start();
  testing_support::startHost(dir, testing_support::standardInfo());

  std::vector<APIManager::Response> got;
  std::size_t failures = 0;
  for (const char* path : {"a", "none"})
    APIManager::post(
        server.baseURL() + path, {}, [&](const APIManager::Response& r) { got.push_back(r); },
        [&](const APIManager::Error&) { ++failures; });
  ASSERT_TRUE(testing_support::drainUntil([&] { return got.size() + failures == 2; }));
  ASSERT_EQ(failures, 0);
  std::sort(got.begin(), got.end(),
            [](const auto& a, const auto& b) { return a.statusCode() < b.statusCode(); });
  EXPECT_EQ(got[0].statusCode(), 200);
  EXPECT_EQ(got[0].data, R"(["x",1])");
  EXPECT_EQ(got[0].value, Value(platform::Array{"x", 1}));
  ASSERT_TRUE(got[0].response.valueForHTTPHeaderField("x-kind"));
  EXPECT_EQ(*got[0].response.valueForHTTPHeaderField("x-kind"), "a");
  EXPECT_EQ(got[1].statusCode(), 204);
  EXPECT_TRUE(got[1].value.isNull());
}

TEST(Post, RequestsThatCannotBeMadeFailWithoutATransfer) {
  TempDir dir;
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  server.answer(200, "{}");
  server.start();
  testing_support::startHost(dir, testing_support::standardInfo());
  const std::string url = server.baseURL() + "x";
  struct Row {
    std::string url;
    Dictionary parameters;
    std::string description;
  } rows[] = {
      {"http://exa mple.com/api/", {}, "URL is not valid: http://exa mple.com/api/"},
      {"", {}, "URL is not valid: "},
      {url,
       {{"n", std::nan("")}},
       "JSON could not be encoded because of error:\nInvalid number value (NaN or infinity) in "
       "JSON write"},
      {url,
       {{"d", platform::Data{1, 2}}},
       "JSON could not be encoded because of error:\nInvalid type in JSON write (Data)"},
  };
  for (const auto& row : rows) {
    CaptureFd out;
    std::optional<std::string> failure;
    bool onMain = false;
    APIManager::post(
        row.url, row.parameters, [](const APIManager::Response&) {},
        [&](const APIManager::Error& e) {
          failure = e.localizedDescription;
          onMain = platform::dispatch::isMainThread();
        });
    ASSERT_TRUE(testing_support::drainUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, row.description);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(out.text(), errorLine(row.description));
  }
  EXPECT_EQ(server.requestCount(), 0u);

  // Text that is not UTF-8 cannot be written either; the writer's words follow the prefix.
  std::optional<std::string> failure;
  APIManager::post(url, {{"s", std::string("\xff\xfe")}}, {},
                   [&](const APIManager::Error& e) { failure = e.localizedDescription; });
  ASSERT_TRUE(testing_support::drainUntil([&] { return failure.has_value(); }));
  EXPECT_TRUE(failure->starts_with("JSON could not be encoded because of error:\n")) << *failure;
  EXPECT_GT(failure->size(), std::string("JSON could not be encoded because of error:\n").size());
}

TEST(Post, EmptyCallbacksStillLogTheFailure) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  CaptureFd out;
  APIManager::post(
      "http://127.0.0.1:" + std::to_string(testing_support::closedPort()) + "/api/apps/fonts",
      {{"fonts", platform::Array{}}}, {}, {});
  ASSERT_TRUE(testing_support::drainIdle(20s));
  EXPECT_EQ(out.text(), errorLine("Could not connect to the server."));
}

// Two check-ins are independent: the later one can finish first, and outcomes are handled in
// the order in which they arrive.
TEST(CheckInOrder, OutcomesAreHandledInTheOrderOfArrival) {
  TempDir dir;
  std::mutex m;
  std::condition_variable cv;
  bool secondHandled = false;
  testing_support::CannedServer server([&](const std::string& request) {
    const bool first = request.ends_with(R"({"n":1})");
    if (first) {
      std::unique_lock lock(m);
      cv.wait_for(lock, 20s, [&] { return secondHandled; });
    }
    const std::string body = first ? R"({"n":1})" : R"({"n":2})";  // the answer names its request
    return testing_support::FaultServer::answer(200, body);
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());

  std::vector<std::int64_t> order;
  auto completion = [&](const Dictionary* c) {
    ASSERT_TRUE(c);
    order.push_back(*c->at("n").integer());
    if (order.size() == 1) {
      std::lock_guard lock(m);
      secondHandled = true;
      cv.notify_all();
    }
  };
  APIManager::checkIn({{"n", 1}}, completion);
  APIManager::checkIn({{"n", 2}}, completion);
  bool done = testing_support::drainUntil([&] { return order.size() == 2; }, 20s);
  {
    std::lock_guard lock(m);
    secondHandled = true;  // never leave the server waiting
    cv.notify_all();
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(server.requests().size(), 2u);
}

// ---- Over TLS ---------------------------------------------------------------------------------

class OverTLS : public testing_support::CertificatesTest {
 protected:
  void checkInWithCA(const std::filesystem::path& ca, CheckIn& checkIn, std::string& output,
                     std::size_t& requests) {
    testing_support::TLSLoopbackServer server(trusted->serverCertificate, trusted->serverKey);
    server.answer(200, R"({"frozen":false})");
    server.start();
    ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
    ::setenv("KESTROVA_CA_BUNDLE", ca.c_str(), 1);
    testing_support::startHost(dir, testing_support::standardInfo());
    CaptureFd out;
    checkIn.start({});
    ASSERT_TRUE(checkIn.wait());
    output = out.text();
    requests = server.requestCount();
  }
};

TEST_F(OverTLS, TrustedTestCertificateWorks) {
  CheckIn checkIn;
  std::string output;
  std::size_t requests = 0;
  checkInWithCA(trusted->caCertificate, checkIn, output, requests);
  EXPECT_EQ(checkIn.configuration, (Dictionary{{"frozen", false}}));
  EXPECT_EQ(output, "");
  EXPECT_EQ(requests, 1u);
}

TEST_F(OverTLS, UntrustedCertificateIsATransferFailure) {
  CheckIn checkIn;
  std::string output;
  std::size_t requests = 0;
  checkInWithCA(other->caCertificate, checkIn, output, requests);
  EXPECT_FALSE(checkIn.configuration);
  EXPECT_EQ(output, errorLine("The certificate for this server is invalid. You might be "
                              "connecting to a server that is pretending to be \xe2\x80\x9c"
                              "127.0.0.1\xe2\x80\x9d which could put your confidential "
                              "information at risk."));
  EXPECT_EQ(requests, 0u);
}

// ---- The base address -------------------------------------------------------------------------

struct BaseRow {
  std::string name;
  std::optional<std::string> setting;
  std::string expected;  // "" : the built-in default
  std::string reason;    // "" : no line
};

void PrintTo(const BaseRow& r, std::ostream* os) {
  *os << r.name;
}

class BaseURL : public ::testing::TestWithParam<BaseRow> {};

TEST_P(BaseURL, FollowsTheSettingOnlyWhenItIsSafe) {
  const BaseRow& row = GetParam();
  if (row.setting)
    ::setenv("KESTROVA_SERVICE_URL", row.setting->c_str(), 1);
  else
    ::unsetenv("KESTROVA_SERVICE_URL");
  CaptureFd err(2);
  const std::string base = APIManager::serviceBaseURL();
  EXPECT_EQ(APIManager::serviceBaseURL(), base);  // read once
  auto lines = testing_support::systemLogMessages(err.text());
  if (row.expected.empty()) {
    EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_TRUE(base.ends_with("/api/")) << base;
  } else {
    EXPECT_EQ(base, row.expected);
  }
  if (row.reason.empty()) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[KESTROVA] KESTROVA_SERVICE_URL ignored (" + row.reason + "); using " + base);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BaseURL,
    ::testing::Values(
        BaseRow{"Unset", std::nullopt, "", ""}, BaseRow{"Empty", "", "", ""},
        BaseRow{"LoopbackHttp", "http://127.0.0.1:8080/api/", "http://127.0.0.1:8080/api/", ""},
        BaseRow{"LocalhostWithoutSlash", "http://localhost:8080/base",
                "http://localhost:8080/base/", ""},
        BaseRow{"IPv6Loopback", "http://[::1]:9/api/", "http://[::1]:9/api/", ""},
        BaseRow{"Https", "https://service.example/api/", "https://service.example/api/", ""},
        BaseRow{"PlainHttpElsewhere", "http://service.example/api/", "",
                "plain http is allowed only for a loopback host"},
        BaseRow{"OtherScheme", "ftp://127.0.0.1/api/", "",
                "it is not an absolute http or https address"},
        BaseRow{"NotAnAddress", "service.example/api/", "",
                "it is not an absolute http or https address"},
        BaseRow{"Credentials", "https://user:secret@service.example/api/", "",
                "it carries credentials"},
        BaseRow{"Query", "https://service.example/api/?x=1", "", "it has a query or a fragment"}),
    [](const auto& row) { return row.param.name; });

// A self-hosted service named in the host's Info.plist: https only; the environment setting,
// when it is accepted, still wins.
struct InfoRow {
  std::string name;
  Value plistValue;                        // null: no key
  std::optional<std::string> environment;  // KESTROVA_SERVICE_URL
  std::string expected;                    // "" : the built-in default
  std::vector<std::string> lines;          // system-log lines
};

void PrintTo(const InfoRow& r, std::ostream* os) {
  *os << r.name;
}

class InfoPlistBaseURL : public ::testing::TestWithParam<InfoRow> {};

TEST_P(InfoPlistBaseURL, IsUsedOnlyWhenItIsASafeHttpsAddress) {
  const InfoRow& row = GetParam();
  TempDir dir;
  Dictionary info = testing_support::standardInfo();
  if (!row.plistValue.isNull()) info["KestrovaServiceURL"] = row.plistValue;
  testing_support::startHost(dir, info);
  if (row.environment)
    ::setenv("KESTROVA_SERVICE_URL", row.environment->c_str(), 1);
  else
    ::unsetenv("KESTROVA_SERVICE_URL");
  CaptureFd err(2);
  const std::string base = APIManager::serviceBaseURL();
  if (row.expected.empty()) {
    EXPECT_TRUE(base.ends_with("/api/") && base.starts_with("https://")) << base;
    EXPECT_NE(base, "https://self.example/api/");
  } else {
    EXPECT_EQ(base, row.expected);
  }
  auto lines = testing_support::systemLogMessages(err.text());
  ASSERT_EQ(lines.size(), row.lines.size()) << err.text();
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], row.lines[i] + "; using " + base);
  EXPECT_EQ(err.text().find("secret"), std::string::npos) << "a refused value is never echoed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, InfoPlistBaseURL,
    ::testing::Values(
        InfoRow{
            "Https", "https://self.example/api/", std::nullopt, "https://self.example/api/", {}},
        InfoRow{"WithoutFinalSlash",
                "https://self.example:8443/kestrova",
                std::nullopt,
                "https://self.example:8443/kestrova/",
                {}},
        InfoRow{"EmptyText", "", std::nullopt, "", {}},
        InfoRow{"PlainHttpEvenOnLoopback",
                "http://127.0.0.1:8080/api/",
                std::nullopt,
                "",
                {"[KESTROVA] KestrovaServiceURL ignored (it is not an https address)"}},
        InfoRow{"Credentials",
                "https://user:secret@self.example/api/",
                std::nullopt,
                "",
                {"[KESTROVA] KestrovaServiceURL ignored (it carries credentials)"}},
        InfoRow{"Fragment",
                "https://self.example/api/#secret",
                std::nullopt,
                "",
                {"[KESTROVA] KestrovaServiceURL ignored (it has a query or a fragment)"}},
        InfoRow{"NotText",
                Value(std::int64_t{443}),
                std::nullopt,
                "",
                {"[KESTROVA] KestrovaServiceURL ignored (it is not text)"}},
        InfoRow{"EnvironmentWins",
                "https://self.example/api/",
                "http://127.0.0.1:9/api/",
                "http://127.0.0.1:9/api/",
                {}},
        InfoRow{"RefusedEnvironmentFallsBackToInfoPlist",
                "https://self.example/api/",
                "http://service.example/api/",
                "https://self.example/api/",
                {"[KESTROVA] KESTROVA_SERVICE_URL ignored (plain http is allowed only for a "
                 "loopback host)"}}),
    [](const auto& row) { return row.param.name; });

}  // namespace
