// A service that misbehaves after an earlier check-in froze the version: each fault ends the
// check-in in one failure line, the stored freeze is shown again, and the stored file is left as
// it was. While a request hangs, the main queue goes on serving.

#include <gtest/gtest.h>

#include "FaultServer.hpp"
#include "Fixture.hpp"
#include "kestrova/Kestrova.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/net/Transport.hpp"
#include "support/Child.hpp"

using kestrova::Kestrova;
using reliability::Connection;
using reliability::FaultServer;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

const std::string kTooLarge = "The response is larger than the maximum of 8388608 bytes.";
const std::string kTooDeep =
    "JSON could not be serialized because of error:\nJSON nesting is deeper than 128 levels.";

// Streams body pieces after a head without a length until the client goes away.
void endless(Connection& c, const std::string& piece) {
  if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"))
    return;
  while (c.send(piece)) {
  }
}

std::string gzipOfZeros(std::size_t bytes) {
  auto r = testing_support::run(
      {"/bin/sh", "-c", "head -c " + std::to_string(bytes) + " /dev/zero | gzip -c"});
  return r.out;
}

// Bytes that no decoder takes.
std::string garbage() {
  std::string out;
  for (int i = 0; i < 500; ++i)
    out.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
  return out;
}

std::string nestedArrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nestedObjects(std::size_t depth) {
  std::string out;
  out.reserve(depth * 6);
  for (std::size_t i = 0; i < depth; ++i)
    out += "{\"a\":";
  out += "1";
  out.append(depth, '}');
  return out;
}

struct FaultRow {
  std::string name;
  std::function<void(Connection&)> fault;  // what the second check-in gets
  std::string description;                 // of its failure
  bool refuse = false;                     // no second connection at all
  std::chrono::milliseconds timeoutLimit = 20s;
};

void PrintTo(const FaultRow& r, std::ostream* os) {
  *os << r.name;
}

class ServiceFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ServiceFault, EndsInOneFailureAndTheStoredFreezeIsShownAgain) {
  const FaultRow& row = GetParam();
  TempDir dir;
  FaultServer server([&](std::size_t index, const std::string&, Connection& c) {
    if (index == 0)
      c.send(FaultServer::answer(200, reliability::kFrozenAlert));
    else
      row.fault(c);
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  auto options = testing_support::startHost(dir, testing_support::standardInfo());

  // The earlier check-in: frozen, shown, then left by the user.
  Kestrova::run();
  ASSERT_TRUE(testing_support::drainIdle(20s));
  ASSERT_EQ(reliability::alertTitles(), std::vector<std::string>{"Update required"});
  ASSERT_TRUE(platform::tapAlertAction("Later"));
  ASSERT_TRUE(reliability::alertTitles().empty());
  const auto file = platform::UserDefaults::standardDomainPath();
  const std::string stored = testing_support::readFile(file);
  ASSERT_FALSE(stored.empty());

  if (row.refuse) server.stopListening();
  platform::setTimeoutLimit(row.timeoutLimit);
  const std::string out = reliability::captured([] {
    Kestrova::run();
    EXPECT_TRUE(testing_support::drainIdle(60s));
  });
  server.release();

  EXPECT_EQ(out, reliability::errorLine(row.description) +
                     reliability::infoLine("Alert restriction will display"));
  EXPECT_EQ(reliability::alertTitles(), std::vector<std::string>{"Update required"});
  EXPECT_EQ(testing_support::readFile(file), stored) << "the fault changed the stored file";
  EXPECT_EQ(server.requests().size(), row.refuse ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceFault,
    ::testing::Values(
        FaultRow{"Refused", [](Connection&) {}, "Could not connect to the server.", true},
        FaultRow{"ResetMidBody",
                 [](Connection& c) {
                   c.send(
                       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                       "Content-Length: 4000\r\n\r\n{\"frozen\":false,\"pad\":\"" +
                       std::string(2000, 'x'));
                   c.reset();
                 },
                 "The network connection was lost."},
        FaultRow{"NeverAnswers", [](Connection& c) { c.holdUntilReleased(); },
                 "The request timed out.", false, 300ms},
        FaultRow{"HeadThenSilence",
                 [](Connection& c) {
                   c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
                   c.holdUntilReleased();
                 },
                 "The request timed out.", false, 300ms},
        FaultRow{"TrickleThatNeverEnds",
                 [](Connection& c) {
                   // Always something arriving: only the whole-transfer time-out ends it.
                   if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
                   while (c.pause(20) && c.send(" ")) {
                   }
                 },
                 "The request timed out.", false, 500ms},
        FaultRow{"GarbageGzip",
                 [](Connection& c) {
                   std::string garbage("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
                   for (int i = 0; i < 500; ++i)
                     garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
                   c.send(FaultServer::answer(200, garbage, "Content-Encoding: gzip\r\n"));
                 },
                 "The response's content encoding could not be decoded."},
        // Brotli refuses these four bytes with an error that libcurl reports as a failed write.
        FaultRow{"GarbageBrotli",
                 [](Connection& c) {
                   c.send(FaultServer::answer(200, std::string("\x1c\x2e\x2b\xb8", 4),
                                              "Content-Encoding: br\r\n"));
                 },
                 "The response's content encoding could not be decoded."},
        FaultRow{"GarbageZstd",
                 [](Connection& c) {
                   c.send(FaultServer::answer(200, garbage(), "Content-Encoding: zstd\r\n"));
                 },
                 "The response's content encoding could not be decoded."},
        // No status line: an HTTP/0.9 answer, the body alone.
        FaultRow{"Http09", [](Connection& c) { c.send(reliability::kFrozenAlert); },
                 "The server's response could not be read."},
        FaultRow{"GzipBomb",
                 [](Connection& c) {
                   static const std::string bomb = gzipOfZeros(16u << 20);
                   c.send(FaultServer::answer(200, bomb, "Content-Encoding: gzip\r\n"));
                 },
                 kTooLarge},
        FaultRow{"EndlessBody", [](Connection& c) { endless(c, std::string(65536, ' ')); },
                 kTooLarge},
        FaultRow{"MillionDeepArrays",
                 [](Connection& c) { c.send(FaultServer::answer(200, nestedArrays(1000000))); },
                 kTooDeep},
        FaultRow{"MillionDeepObjects",
                 [](Connection& c) { c.send(FaultServer::answer(200, nestedObjects(1000000))); },
                 kTooDeep},
        // Followed, either would end in "Could not connect to the server." (nothing listens).
        FaultRow{"RedirectToAnotherHost",
                 [](Connection& c) {
                   c.send(FaultServer::answer(307, "",
                                              "Location: http://127.0.0.2:1/api/devices/log\r\n"));
                 },
                 "The server redirected the request to another host, port or a less secure "
                 "scheme; it was not sent there."},
        FaultRow{"RedirectWithCredentials",
                 [](Connection& c) {
                   c.send(FaultServer::answer(
                       308, "",
                       "Location: http://kestrova:secret@127.0.0.1:1/api/devices/log\r\n"));
                 },
                 "The server redirected the request to an address with a user name or password; "
                 "it was not sent there."}),
    [](const auto& row) { return row.param.name; });

TEST(HangingRequest, TheMainQueueKeepsServing) {
  TempDir dir;
  FaultServer server([](std::size_t, const std::string&, Connection& c) {
    if (c.holdUntilReleased()) c.send(FaultServer::answer(200, R"({"frozen":false})"));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());

  // Blocks posted behind the hanging check-in all run while it still hangs.
  const int probes = 100;
  int ran = 0;
  const std::string whileHanging = reliability::captured([&] {
    Kestrova::run();  // returns with the request in flight
    EXPECT_TRUE(server.waitForRequests(1, 20s));
    for (int i = 0; i < probes; ++i)
      platform::dispatch::asyncMain([&] { ++ran; });
    EXPECT_TRUE(testing_support::drainUntil([&] { return ran == probes; }, 10s));
  });
  EXPECT_EQ(ran, probes);
  EXPECT_EQ(server.finished(), 0u);
  EXPECT_EQ(whileHanging, "") << "the check-in ended before its answer";
  EXPECT_GT(platform::dispatch::pendingWork(), 0u);

  const std::string afterwards = reliability::captured([&] {
    server.release();
    EXPECT_TRUE(testing_support::drainIdle(20s));
  });
  EXPECT_EQ(afterwards, reliability::infoLine("Active version detected"));
}

}  // namespace
