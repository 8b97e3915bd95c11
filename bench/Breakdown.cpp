// Where a check-in's time goes: its parts one by one, back to back on a warm thread (so these
// are lower bounds of what they cost inside a run). They appear in the benchmark report, not in
// the table.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "Environment.hpp"
#include "Harness.hpp"
#include "context/Context.hpp"
#include "context/DeviceIdentifier.hpp"
#include "facade/LibraryBundle.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/foundation/SystemLog.hpp"
#include "platform/net/JSONSession.hpp"
#include "platform/net/Transport.hpp"
#include "platform/uikit/Snapshot.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/UIRestriction.hpp"

namespace bench {
namespace {

template <class F>
void timed(benchmark::State& state, F&& f) {
  Environment::shared().service.setAnswer(Answer::noContent);
  for (auto _ : state) {
    auto start = Clock::now();
    f();
    state.SetIterationTime(microsSince(start) / 1e6);
  }
}

void partContext(benchmark::State& state) {
  timed(state, [] {
    kestrova::Context context;
    benchmark::DoNotOptimize(context.dic.size());
  });
}

void partKeychainRead(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(kestrova::deviceIdentifier()); });
}

void partTimeAndDate(benchmark::State& state) {
  kestrova::Context context;
  timed(state, [&] {
    benchmark::DoNotOptimize(context.systemTime());
    benchmark::DoNotOptimize(context.systemDate());
  });
}

void partTimeZoneName(benchmark::State& state) {
  kestrova::Context context;
  timed(state, [&] { benchmark::DoNotOptimize(context.timezone()); });
}

void partCheckInBody(benchmark::State& state) {
  kestrova::Context context;
  timed(state, [&] {
    std::string error;
    benchmark::DoNotOptimize(platform::JSONSerialization::write(context.dic, &error));
  });
}

void partSystemLogLine(benchmark::State& state) {
  timed(state, [] { platform::NSLog("[KESTROVA] Version 1.0.0"); });
}

void partAnswerParse(benchmark::State& state) {
  const std::string& bytes = answerBody(Answer::frozenView);
  timed(state, [&] {
    std::string error;
    benchmark::DoNotOptimize(platform::JSONSerialization::read(bytes, &error));
  });
}

// Handing a request to the transfer thread while it sleeps: its wake-up is paid by the caller.
void partHandOverToSleepingWorker(benchmark::State& state) {
  Environment& env = Environment::shared();
  env.service.setAnswer(Answer::noContent);
  const std::string url = env.service.baseURL() + "devices/log";
  for (auto _ : state) {
    platform::dispatch::drainUntilIdle(Clock::now() + std::chrono::seconds(10));
    for (auto until = Clock::now() + std::chrono::microseconds(200); Clock::now() < until;) {
    }
    platform::URLRequest request;
    request.url = url;
    request.httpMethod = "POST";
    request.httpBody = "{}";
    auto token = std::make_shared<platform::dispatch::WorkToken>();
    auto start = Clock::now();
    platform::systemTransport()->perform(std::move(request),
                                         [token](platform::TransportResult) mutable {});
    state.SetIterationTime(microsSince(start) / 1e6);
  }
  platform::dispatch::drainUntilIdle(Clock::now() + std::chrono::seconds(10));
}

// One check-in's transfer through the library's transport, from perform() until the caller, which
// sleeps meanwhile, has the outcome: the set-up on the transfer thread, the round trip and the two
// wake-ups. (Row 2's bare twin is the same round trip with a bare libcurl handle on a worker.)
void partTransportRoundTrip(benchmark::State& state) {
  Environment& env = Environment::shared();
  env.service.setAnswer(Answer::frozenView);
  const std::string url = env.service.baseURL() + "devices/log";
  const platform::HTTPHeaders headers =
      platform::JSONSession::defaultHTTPHeaders({"Kestrova", kestrova::libraryBundle()});
  std::mutex mutex;
  std::condition_variable answered;
  for (auto _ : state) {
    platform::URLRequest request;
    request.url = url;
    request.httpMethod = "POST";
    request.httpBody = env.checkInBody;
    request.allHTTPHeaderFields = headers;
    request.setValue("application/json", "Content-Type");
    bool done = false, ok = false;
    auto start = Clock::now();
    platform::systemTransport()->perform(std::move(request), [&](platform::TransportResult r) {
      std::lock_guard lock(mutex);
      ok = !r.error && r.response.statusCode == 200;
      done = true;
      answered.notify_one();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return done; });
    state.SetIterationTime(microsSince(start) / 1e6);
    if (!ok) state.SkipWithError("the transfer failed");
  }
}

// One restriction screen built and shown, as its display does it on the main thread: the
// controller, its views from the interface resource, styled from the models, in a window of its
// own, laid out. The models are made beforehand (as when the configuration is applied), and
// taking the screen down is left out.
void partScreenShown(benchmark::State& state) {
  Environment::shared();
  const platform::Dictionary configuration = frozenViewConfiguration();
  auto restriction = std::dynamic_pointer_cast<kestrova::ViewRestriction>(
      kestrova::UIRestriction::makeRestriction(*configuration.at("ui").dictionary()));
  if (!restriction) {
    state.SkipWithError("the configuration makes no screen");
    return;
  }
  for (auto _ : state) {
    auto start = Clock::now();
    restriction->display();
    state.SetIterationTime(microsSince(start) / 1e6);
    if (!platform::tapButton(kCancelTitle)) state.SkipWithError("no cancel button on screen");
    platform::dispatch::drainUntilIdle(Clock::now() + std::chrono::seconds(10));
  }
}

// The restriction a frozen configuration asks for, made from its "ui" as every apply makes it:
// the models read from the dictionary (colours, numbers, fonts).
void partRestrictionMade(benchmark::State& state) {
  Environment::shared();
  const platform::Dictionary configuration = frozenViewConfiguration();
  const platform::Dictionary& ui = *configuration.at("ui").dictionary();
  timed(state, [&] { benchmark::DoNotOptimize(kestrova::UIRestriction::makeRestriction(ui)); });
}

#define PART(f) BENCHMARK(f)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond)
PART(partContext);
PART(partKeychainRead);
PART(partTimeAndDate);
PART(partTimeZoneName);
PART(partCheckInBody);
PART(partSystemLogLine);
PART(partAnswerParse);
PART(partHandOverToSleepingWorker);
PART(partTransportRoundTrip);
PART(partScreenShown);
PART(partRestrictionMade);

}  // namespace
}  // namespace bench
