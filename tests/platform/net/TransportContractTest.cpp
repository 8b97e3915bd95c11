// One contract for both transports: what the code above the seam may rely on.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>

#include "platform/foundation/URL.hpp"
#include "platform/net/CurlTransport.hpp"
#include "platform/testing/FakeTransport.hpp"
#include "support/Net.hpp"
#include "support/Support.hpp"

using platform::FakeTransport;
using platform::TransportResult;
using platform::URLError;
using platform::URLRequest;
using namespace std::chrono_literals;

namespace {

// What a server saw.
struct Seen {
  std::string method, path, body;
  platform::HTTPHeaders headers;
  const std::string* header(const std::string& name) const {
    return platform::headerValue(headers, name);
  }
};
using Handler = std::function<FakeTransport::Reply(const Seen&)>;

struct TransportSettings {
  std::optional<std::chrono::milliseconds> timeoutLimit;
  std::size_t maxBodyBytes = platform::TransportLimits::kMaxBodyBytes;
};

// The real transport against a loopback server.
class RealEnvironment {
 public:
  ~RealEnvironment() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  std::unique_ptr<platform::Transport> make(TransportSettings s) {
    platform::CurlTransport::Options o;
    o.timeoutLimit = s.timeoutLimit;
    o.maxBodyBytes = s.maxBodyBytes;
    return std::make_unique<platform::CurlTransport>(o);
  }
  // Serves handler on a server of its own; returns its origin ("http://127.0.0.1:<port>").
  std::string serve(Handler handler) {
    auto h = [this, handler](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.path, req.body, {}};
      for (const auto& [n, v] : req.headers)
        seen.headers.emplace_back(n, v);
      FakeTransport::Reply reply = handler(seen);
      if (reply.stall) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 20s, [&] { return released_; });
        return;
      }
      res.status = reply.status;
      const std::string* type = platform::headerValue(reply.headers, "Content-Type");
      for (const auto& [n, v] : reply.headers)
        if (&v != type) res.set_header(n, v);
      if (!reply.body.empty())
        res.set_content(reply.body, type ? type->c_str() : "application/octet-stream");
    };
    auto& server = servers_.emplace_back();
    auto& s = server.server();
    s.Get(".*", h);
    s.Post(".*", h);
    s.Put(".*", h);
    s.Delete(".*", h);
    return "http://127.0.0.1:" + std::to_string(server.start());
  }
  std::string unreachableOrigin() {
    return "http://127.0.0.1:" + std::to_string(testing_support::closedPort());
  }

 private:
  // The servers go first, after stalled handlers have been released.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::list<testing_support::LoopbackServer> servers_;
};

// The in-memory transport; each handler serves an origin of its own.
class FakeEnvironment {
 public:
  std::unique_ptr<platform::Transport> make(TransportSettings s) {
    auto t =
        std::make_unique<FakeTransport>(FakeTransport::Options{s.timeoutLimit, s.maxBodyBytes});
    for (const auto& [origin, handler] : handlers_)
      t->serve(origin, handler);
    fakes_.push_back(t.get());
    return t;
  }
  std::string serve(Handler handler) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(4711 + 100 * handlers_.size());
    auto h = [handler](const URLRequest& r) {
      auto url = platform::URL::URLWithString(r.url);
      Seen seen{r.httpMethod, url->path, r.httpBody, r.allHTTPHeaderFields};
      return handler(seen);
    };
    handlers_.emplace_back(origin, h);
    for (auto* f : fakes_)
      f->serve(origin, h);
    return origin;
  }
  std::string unreachableOrigin() { return "http://127.0.0.1:4712"; }

 private:
  std::vector<std::pair<std::string, FakeTransport::Handler>> handlers_;
  std::vector<FakeTransport*> fakes_;
};

// Performs one request and waits for its one completion.
struct Call {
  TransportResult result;
  std::thread::id thread;
  int calls = 0;
};
Call perform(platform::Transport& t, URLRequest r) {
  std::promise<Call> done;
  auto future = done.get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  t.perform(std::move(r), [&done, count](TransportResult result) {
    if (count->fetch_add(1) == 0)
      done.set_value({std::move(result), std::this_thread::get_id(), 1});
  });
  if (future.wait_for(20s) != std::future_status::ready) return {};
  return future.get();
}

FakeTransport::Reply stalled() {
  FakeTransport::Reply r;
  r.stall = true;
  return r;
}

URLRequest request(std::string url, std::string method = "GET", std::string body = {}) {
  URLRequest r;
  r.url = std::move(url);
  r.httpMethod = std::move(method);
  r.httpBody = std::move(body);
  return r;
}

template <class Env>
class TransportContract : public ::testing::Test {
 protected:
  Env env;
};
using Environments = ::testing::Types<RealEnvironment, FakeEnvironment>;
class EnvironmentNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, RealEnvironment> ? "Curl" : "Fake";
  }
};
TYPED_TEST_SUITE(TransportContract, Environments, EnvironmentNames);

TYPED_TEST(TransportContract, SendsTheRequestAndReturnsTheAnswerOnItsOwnThread) {
  std::mutex m;
  std::optional<Seen> seen;
  auto origin = this->env.serve([&](const Seen& s) {
    std::lock_guard lock(m);
    seen = s;
    return FakeTransport::Reply{201, {{"X-Reply", "b"}, {"Content-Type", "text/plain"}}, "answer"};
  });
  auto t = this->env.make({});
  URLRequest r = request(origin + "/api/echo?x=1", "POST", "hello");
  r.setValue("a", "X-Test");
  r.setValue("text/plain", "Content-Type");
  Call c = perform(*t, r);

  ASSERT_EQ(c.calls, 1);
  EXPECT_NE(c.thread, std::this_thread::get_id());
  ASSERT_FALSE(c.result.error) << c.result.error->detail;
  EXPECT_EQ(c.result.response.statusCode, 201);
  ASSERT_TRUE(c.result.response.valueForHTTPHeaderField("x-reply"));
  EXPECT_EQ(*c.result.response.valueForHTTPHeaderField("x-reply"), "b");
  EXPECT_EQ(c.result.body, "answer");

  std::lock_guard lock(m);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->path, "/api/echo");
  EXPECT_EQ(seen->body, "hello");
  ASSERT_TRUE(seen->header("X-Test"));
  EXPECT_EQ(*seen->header("X-Test"), "a");
  ASSERT_TRUE(seen->header("Content-Length"));
  EXPECT_EQ(*seen->header("Content-Length"), "5");
  EXPECT_EQ(*seen->header("Content-Type"), "text/plain");
}

TYPED_TEST(TransportContract, FieldsArriveAsGivenAndCannotBeInjected) {
  std::mutex m;
  std::optional<Seen> seen;
  auto origin = this->env.serve([&](const Seen& s) {
    std::lock_guard lock(m);
    seen = s;
    return FakeTransport::Reply{200, {}, "{}"};
  });
  auto t = this->env.make({});
  URLRequest r = request(origin + "/", "POST", "a=b");
  r.setValue("gzip;q=1.0, compress;q=0.5", "Accept-Encoding");
  r.setValue("ok\r\nX-Injected: 1", "X-Value");
  r.allHTTPHeaderFields.emplace_back("Bad Name", "x");
  Call c = perform(*t, r);
  ASSERT_FALSE(c.result.error) << c.result.error->detail;

  std::lock_guard lock(m);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen->header("Accept-Encoding"), "gzip;q=1.0, compress;q=0.5");
  EXPECT_EQ(*seen->header("X-Value"), "ok  X-Injected: 1");
  EXPECT_FALSE(seen->header("X-Injected"));
  EXPECT_FALSE(seen->header("Bad Name"));
  // A body without a type of its own is sent as a form, as the platform does.
  EXPECT_EQ(*seen->header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(*seen->header("Accept"), "*/*");
}

TYPED_TEST(TransportContract, StatusesAndBodiesPassThroughUnjudged) {
  auto origin = this->env.serve([](const Seen& s) {
    if (s.path == "/500") return FakeTransport::Reply{500, {}, R"({"frozen":true})"};
    if (s.path == "/204") return FakeTransport::Reply{204, {}, ""};
    if (s.path == "/404") return FakeTransport::Reply{404, {}, ""};
    return FakeTransport::Reply{200, {}, ""};
  });
  auto t = this->env.make({});
  struct Row {
    const char* path;
    int status;
    const char* body;
  } rows[] = {
      {"/500", 500, R"({"frozen":true})"}, {"/204", 204, ""}, {"/404", 404, ""}, {"/200", 200, ""}};
  for (const auto& row : rows) {
    Call c = perform(*t, request(origin + row.path, "POST", "{}"));
    ASSERT_FALSE(c.result.error) << row.path << ": " << c.result.error->detail;
    EXPECT_EQ(c.result.response.statusCode, row.status) << row.path;
    EXPECT_EQ(c.result.body, row.body) << row.path;
  }
}

TYPED_TEST(TransportContract, RefusesBeforeSending) {
  std::atomic<int> hits{0};
  this->env.serve([&](const Seen&) {
    ++hits;
    return FakeTransport::Reply{};
  });
  auto t = this->env.make({});
  const std::string ats =
      "The resource could not be loaded because the App Transport Security policy requires the "
      "use of a secure connection.";
  struct Row {
    std::string url, method;
    long code;
    std::string description;
  } rows[] = {
      {"http://example.com/api/", "GET", URLError::appTransportSecurityRequiresSecureConnection,
       ats},
      {"http://10.1.2.3:80/api/", "POST", URLError::appTransportSecurityRequiresSecureConnection,
       ats},
      {"ftp://127.0.0.1/x", "GET", URLError::unsupportedURL, "unsupported URL"},
      {"not a url", "GET", URLError::badURL, "bad URL"},
      {"http://127.0.0.1:4711/", "GE T", URLError::badURL, "bad URL"},
  };
  for (const auto& row : rows) {
    Call c = perform(*t, request(row.url, row.method));
    ASSERT_EQ(c.calls, 1) << row.url;
    ASSERT_TRUE(c.result.error) << row.url;
    EXPECT_EQ(c.result.error->code, row.code) << row.url;
    EXPECT_EQ(c.result.error->localizedDescription, row.description) << row.url;
  }
  EXPECT_EQ(hits.load(), 0);
}

TYPED_TEST(TransportContract, NothingListeningCannotBeConnectedTo) {
  auto t = this->env.make({});
  Call c = perform(*t, request(this->env.unreachableOrigin() + "/api/devices/log", "POST", "{}"));
  ASSERT_TRUE(c.result.error);
  EXPECT_EQ(c.result.error->code, URLError::cannotConnectToHost);
  EXPECT_EQ(c.result.error->localizedDescription, "Could not connect to the server.");
}

TYPED_TEST(TransportContract, BodyLargerThanTheLimitFails) {
  auto origin = this->env.serve([](const Seen& s) {
    return FakeTransport::Reply{200, {}, std::string(s.path == "/at" ? 1024 : 1025, 'x')};
  });
  auto t = this->env.make({std::nullopt, 1024});
  Call at = perform(*t, request(origin + "/at"));
  ASSERT_FALSE(at.result.error) << at.result.error->detail;
  EXPECT_EQ(at.result.body.size(), 1024u);

  Call over = perform(*t, request(origin + "/over"));
  ASSERT_TRUE(over.result.error);
  EXPECT_EQ(over.result.error->code, URLError::dataLengthExceedsMaximum);
  EXPECT_EQ(over.result.error->localizedDescription,
            "The response is larger than the maximum of 1024 bytes.");
}

TYPED_TEST(TransportContract, ServerThatNeverAnswersTimesOut) {
  auto origin = this->env.serve([](const Seen&) { return stalled(); });
  auto t = this->env.make({300ms, platform::TransportLimits::kMaxBodyBytes});
  Call c = perform(*t, request(origin + "/api/devices/log", "POST", "{}"));
  ASSERT_TRUE(c.result.error);
  EXPECT_EQ(c.result.error->code, URLError::timedOut);
  EXPECT_EQ(c.result.error->localizedDescription, "The request timed out.");
}

TYPED_TEST(TransportContract, FollowsRedirectsAndReportsTheLastResponse) {
  std::mutex m;
  std::vector<std::string> methods;
  auto origin = this->env.serve([&](const Seen& s) {
    std::lock_guard lock(m);
    methods.push_back(s.method + " " + s.path);
    if (s.path == "/from") return FakeTransport::Reply{302, {{"Location", "/to"}}, ""};
    return FakeTransport::Reply{200, {{"X-Final", "yes"}}, "done"};
  });
  auto t = this->env.make({});
  Call c = perform(*t, request(origin + "/from", "POST", "{}"));
  ASSERT_FALSE(c.result.error) << c.result.error->detail;
  EXPECT_EQ(c.result.response.statusCode, 200);
  EXPECT_EQ(c.result.body, "done");
  EXPECT_TRUE(c.result.response.valueForHTTPHeaderField("X-Final"));
  EXPECT_FALSE(c.result.response.valueForHTTPHeaderField("Location"));
  std::lock_guard lock(m);
  EXPECT_EQ(methods, (std::vector<std::string>{"POST /from", "GET /to"}));
}

// A request with a body goes after a redirect only to its own host, over the same scheme and
// port (or up to https); no request goes to an address with credentials. Every other redirect
// fails before anything is sent to its target.
TYPED_TEST(TransportContract, RedirectsTakeABodyOnlyToItsOwnOriginAndNeverCredentials) {
  std::mutex m;
  std::vector<std::string> here, there;
  int status = 0;
  std::string location;
  auto thereOrigin = this->env.serve([&](const Seen& s) {
    std::lock_guard lock(m);
    there.push_back(s.method + " " + s.path + " " + s.body);
    return FakeTransport::Reply{200, {}, "there"};
  });
  auto hereOrigin = this->env.serve([&](const Seen& s) {
    std::lock_guard lock(m);
    here.push_back(s.method + " " + s.path + " " + s.body);
    if (s.path == "/from") return FakeTransport::Reply{status, {{"Location", location}}, ""};
    return FakeTransport::Reply{200, {}, "here"};
  });
  const std::string herePort = hereOrigin.substr(hereOrigin.rfind(':') + 1);
  const std::string therePort = thereOrigin.substr(thereOrigin.rfind(':') + 1);
  const std::string elsewhere =
      "The server redirected the request to another host, port or a less secure scheme; it was "
      "not sent there.";
  const std::string credentials =
      "The server redirected the request to an address with a user name or password; it was "
      "not sent there.";
  struct Row {
    std::string name, method;
    int status;
    std::string location;
    std::string answer;       // the body answered, or "" for a failure
    std::string description;  // of the failure
    std::vector<std::string> here, there;
  } rows[] = {
      {"BodyToItsOwnOrigin",
       "POST",
       307,
       hereOrigin + "/to",
       "here",
       "",
       {"POST /from {}", "POST /to {}"},
       {}},
      {"BodyToAnotherPort", "POST", 308, thereOrigin + "/to", "", elsewhere, {"POST /from {}"}, {}},
      {"BodyToAnotherHostName",
       "POST",
       307,
       "http://localhost:" + herePort + "/to",
       "",
       elsewhere,
       {"POST /from {}"},
       {}},
      {"BodyTurnedIntoAGetToAnotherPort",
       "POST",
       302,
       thereOrigin + "/to",
       "",
       elsewhere,
       {"POST /from {}"},
       {}},
      {"NoBodyToAnotherPort",
       "GET",
       302,
       thereOrigin + "/to",
       "there",
       "",
       {"GET /from "},
       {"GET /to "}},
      {"Credentials",
       "GET",
       302,
       "http://user:secret@127.0.0.1:" + therePort + "/to",
       "",
       credentials,
       {"GET /from "},
       {}},
      {"CredentialsToItsOwnOrigin",
       "POST",
       307,
       "http://user:secret@127.0.0.1:" + herePort + "/to",
       "",
       credentials,
       {"POST /from {}"},
       {}},
  };
  auto t = this->env.make({});
  for (const auto& row : rows) {
    {
      std::lock_guard lock(m);
      here.clear();
      there.clear();
      status = row.status;
      location = row.location;
    }
    Call c =
        perform(*t, request(hereOrigin + "/from", row.method, row.method == "GET" ? "" : "{}"));
    ASSERT_EQ(c.calls, 1) << row.name;
    if (row.answer.empty()) {
      ASSERT_TRUE(c.result.error) << row.name;
      EXPECT_EQ(c.result.error->code, URLError::badServerResponse) << row.name;
      EXPECT_EQ(c.result.error->localizedDescription, row.description) << row.name;
    } else {
      ASSERT_FALSE(c.result.error) << row.name << ": " << c.result.error->detail;
      EXPECT_EQ(c.result.body, row.answer) << row.name;
    }
    std::lock_guard lock(m);
    EXPECT_EQ(here, row.here) << row.name;
    EXPECT_EQ(there, row.there) << row.name;
  }
}

TYPED_TEST(TransportContract, ManyRequestsAtOnceEachCompleteOnce) {
  auto origin = this->env.serve([](const Seen& s) {
    return FakeTransport::Reply{200, {}, s.path.substr(1)};
  });
  auto t = this->env.make({});
  constexpr int kCount = 24;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> calls(kCount, 0);
  std::vector<std::string> bodies(kCount);
  for (int i = 0; i < kCount; ++i)
    t->perform(request(origin + "/" + std::to_string(i), "POST", "{}"), [&, i](TransportResult r) {
      std::lock_guard lock(m);
      ++calls[static_cast<std::size_t>(i)];
      bodies[static_cast<std::size_t>(i)] = r.error ? r.error->detail : r.body;
      cv.notify_all();
    });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] {
    return std::all_of(calls.begin(), calls.end(), [](int n) { return n > 0; });
  }));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(calls[static_cast<std::size_t>(i)], 1);
    EXPECT_EQ(bodies[static_cast<std::size_t>(i)], std::to_string(i));
  }
}

TYPED_TEST(TransportContract, EndingTheTransportCancelsWhatIsInFlight) {
  std::promise<void> arrived;
  std::atomic<bool> once{false};
  auto origin = this->env.serve([&](const Seen&) {
    if (!once.exchange(true)) arrived.set_value();
    return stalled();
  });
  auto t = this->env.make({});
  std::promise<TransportResult> done;
  t->perform(request(origin + "/slow"), [&](TransportResult r) { done.set_value(std::move(r)); });
  ASSERT_EQ(arrived.get_future().wait_for(20s), std::future_status::ready);
  t.reset();
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  auto r = f.get();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, URLError::cancelled);
}

}  // namespace
