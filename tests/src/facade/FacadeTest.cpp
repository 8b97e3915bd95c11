// The public face: the run's system-log lines, the key check, the activation hook, overlapping
// runs and the exported version symbols.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "facade/LibraryBundle.hpp"
#include "kestrova/Kestrova.hpp"
#include "support/Net.hpp"
#include "support/Support.hpp"

using kestrova::Kestrova;
using kestrova::LogLevel;
using testing_support::CaptureFd;
using testing_support::LoopbackServer;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

using testing_support::versionLine;

// What one failed run prints on standard output: the error, then the notice that nothing is
// stored. Both messages start and end with a newline, which gives the blank line between them.
const char* const kFailureThenNothingStored =
    "\n[KESTROVA][ERRO] Failed to reach kestrova servers: Response status code was "
    "unacceptable: 500.\n\n[KESTROVA][INFO] No local configuration found\n";

// One way for the key to be unusable: absent, or present with a type other than string. An empty
// level leaves the log level untouched.
struct KeyRow {
  std::string name;
  std::optional<platform::Value> key;  // nullopt: no KestrovaKey entry
  std::optional<LogLevel> level;
};
void PrintTo(const KeyRow& r, std::ostream* os) {
  *os << r.name;
}

class WithoutAStringKey : public ::testing::TestWithParam<KeyRow> {};

// Runs the library against a live loopback server, so that a request sent by mistake would be
// answered and counted instead of failing unnoticed.
TEST_P(WithoutAStringKey, LogsTwoSystemLinesAndSendsNothing) {
  const KeyRow& row = GetParam();
  TempDir dir;
  LoopbackServer server;
  server.answer(200, "{}");
  server.start();
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  platform::Dictionary info = testing_support::standardInfo();
  // The standard entry is removed first, so the row alone decides whether a key exists and of what
  // type.
  info.erase("KestrovaKey");
  if (row.key) info["KestrovaKey"] = *row.key;
  testing_support::startHost(dir, info);
  if (row.level) Kestrova::setLogLevel(*row.level);

  // Descriptors 1 and 2 are captured apart because the two system lines are expected on standard
  // error and nothing at all on standard output.
  CaptureFd out(1), err(2);
  Kestrova::run();
  // Waits for outstanding work before looking at the results; without it a request still on its
  // way would not be counted and the zero below would mean little.
  ASSERT_TRUE(testing_support::drainIdle(10s));
  EXPECT_EQ(testing_support::systemLogMessages(err.text()),
            (std::vector<std::string>{versionLine(),
                                      "[KESTROVA] Missing KestrovaKey in your info.plist"}));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(server.requestCount(), 0u);
}

// The last row shows that LogLevel::none does not silence the two system lines, which are expected
// there just as in the other rows.
INSTANTIATE_TEST_SUITE_P(
    Table, WithoutAStringKey,
    ::testing::Values(KeyRow{"Missing", std::nullopt, std::nullopt},
                      KeyRow{"Number", platform::Value(42), std::nullopt},
                      KeyRow{"EmptyDictionary", platform::Value(platform::Dictionary{}),
                             std::nullopt},
                      KeyRow{"MissingAtLevelNone", std::nullopt, LogLevel::none}),
    [](const auto& row) { return row.param.name; });

// Becoming active must start a run by itself, and an explicit run right behind it must neither be
// swallowed nor merge with the first: two requests, two complete outcomes and two version lines.
TEST(Run, ActivationChecksInAndOverlappingRunsEachEndInTheirOwnOutcome) {
  TempDir dir;
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  // The body is well-formed JSON, yet the status is 500, so the expected output is the failure
  // text and not the result of a configuration.
  server.answer(500, R"({"frozen":true})");
  server.start();
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());

  CaptureFd out(1), err(2);
  kestrova::host::becomeActive();  // the platform's activation notification
  Kestrova::run();                 // and an explicit run right after it
  // Nothing is drained between the two triggers above, so both runs are pending when this wait
  // begins.
  ASSERT_TRUE(testing_support::drainIdle(20s));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/devices/log");
  }
  // The order is error, notice, error, notice. Interleaved runs, such as error, error, notice,
  // notice, would not match.
  EXPECT_EQ(out.text(), std::string(kFailureThenNothingStored) + kFailureThenNothingStored);
  EXPECT_EQ(testing_support::systemLogMessages(err.text()),
            (std::vector<std::string>{versionLine(), versionLine()}));
}

// The calling thread has ended before the queue is drained, so the outcome cannot depend on that
// thread still being there. One request and one full failure text must come out of the drain.
TEST(Run, FromAnotherThreadDeliversOnTheMainQueue) {
  TempDir dir;
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  server.answer(500, "");
  server.start();
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());
  CaptureFd out;
  std::thread([] { Kestrova::run(); }).join();
  ASSERT_TRUE(testing_support::drainIdle(20s));
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(out.text(), kFailureThenNothingStored);
}

// Checks the symbols twice: as linked into this test, then as looked up by name in the shared
// library, where a mangled or hidden name would not be found.
TEST(VersionSymbols, HaveTheirExactValuesInTheLibraryAndTheSharedImage) {
  EXPECT_EQ(KestrovaVersionNumber, 1.0);
  const std::string expected = "@(#)PROGRAM:Kestrova  PROJECT:Kestrova-1\n";
  // The cast to const char* makes the comparison with the std::string one of characters up to the
  // terminator.
  EXPECT_EQ(reinterpret_cast<const char*>(KestrovaVersionString), expected);

  // The shared image a host links exports both, with C names.
  void* image = ::dlopen(KESTROVA_BINARY_DIR "/libkestrova.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(image, nullptr) << ::dlerror();
  // dlsym() returns the address of the symbol. For the number that is a pointer to the double,
  // which has to be dereferenced; for the character array it is already the address of the first
  // character.
  auto* number = static_cast<const double*>(::dlsym(image, "KestrovaVersionNumber"));
  auto* text = static_cast<const char*>(::dlsym(image, "KestrovaVersionString"));
  // These stop the test if a lookup failed, since the lines after them read through both pointers.
  ASSERT_NE(number, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*number, 1.0);
  EXPECT_EQ(std::string(text), expected);
}

}  // namespace
