// The system's shared URL session: requests go as given, completions run on its own queue.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/net/URLSession.hpp"
#include "support/Net.hpp"
#include "support/Support.hpp"

using platform::HTTPURLResponse;
using platform::URLError;
using platform::URLRequest;
using platform::URLSession;
using namespace std::chrono_literals;

namespace {

struct Completed {
  std::optional<std::string> data;
  std::optional<HTTPURLResponse> response;
  std::optional<URLError> error;
  bool onCallbackQueue = false, onMain = true;
  int calls = 0;
};

// Runs one data task; the host drains until idle, which includes the completion having run.
Completed runTask(URLRequest request) {
  auto completed = std::make_shared<Completed>();
  auto task = URLSession::sharedSession().dataTaskWithRequest(
      std::move(request),
      [completed](std::optional<std::string> data, std::optional<HTTPURLResponse> response,
                  std::optional<URLError> error) {
        completed->data = std::move(data);
        completed->response = std::move(response);
        completed->error = std::move(error);
        completed->onCallbackQueue = URLSession::sharedSession().isOnCallbackQueue();
        completed->onMain = platform::dispatch::isMainThread();
        ++completed->calls;
      });
  task->resume();
  task->resume();  // a started task is not started again
  EXPECT_TRUE(testing_support::drainIdle(20s));
  return *completed;
}

TEST(URLSession, SendsTheRequestAsGivenAndCompletesOnItsOwnQueue) {
  testing_support::TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  testing_support::LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  server.answer(500, "broken", "text/plain");
  server.start();

  URLRequest request;
  request.url = server.baseURL() + "apps/icons";
  request.httpMethod = "POST";
  request.cachePolicy = platform::URLRequestCachePolicy::reloadIgnoringLocalCacheData;
  request.setValue("application/x-test; v=1", "Content-Type");
  request.setValue("4", "Content-Length");
  request.httpBody = std::string("a\0b\n", 4);
  Completed c = runTask(request);

  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.onCallbackQueue);
  EXPECT_FALSE(c.onMain);
  ASSERT_FALSE(c.error) << c.error->detail;
  ASSERT_TRUE(c.response);
  EXPECT_EQ(c.response->statusCode, 500);
  EXPECT_EQ(c.data, "broken");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/apps/icons");
  EXPECT_EQ(requests[0].body, std::string("a\0b\n", 4));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-test; v=1");
  EXPECT_EQ(requests[0].header("Content-Length"), "4");
  // None of a client library's default fields.
  EXPECT_FALSE(requests[0].headers.count("User-Agent"));
  EXPECT_FALSE(requests[0].headers.count("Accept-Language"));
  EXPECT_NE(requests[0].header("Accept-Encoding"), "gzip;q=1.0, compress;q=0.5");
}

TEST(URLSession, FailedTransferGivesNeitherDataNorResponse) {
  testing_support::TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  URLRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(testing_support::closedPort()) + "/api/";
  request.httpMethod = "POST";
  Completed c = runTask(request);
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.onCallbackQueue);
  EXPECT_FALSE(c.data);
  EXPECT_FALSE(c.response);
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->code, URLError::cannotConnectToHost);
}

TEST(URLSession, TaskNeverResumedSendsNothingAndHoldsNoWork) {
  testing_support::LoopbackServer server;
  server.answer(200, "{}");
  server.start();
  URLRequest request;
  request.url = server.baseURL();
  auto task = URLSession::sharedSession().dataTaskWithRequest(
      request, [](auto, auto, auto) { ADD_FAILURE() << "never resumed"; });
  EXPECT_EQ(platform::dispatch::pendingWork(), 0u);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
