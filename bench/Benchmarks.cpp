// The in-process figures: one host, one loopback service, each benchmark beside its bare twin.
// Every sample is timed by hand (UseManualTime) around the part that counts; the draining and
// cancelling between samples is left out.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "Bare.hpp"
#include "Environment.hpp"
#include "Harness.hpp"
#include "facade/LibraryBundle.hpp"
#include "kestrova/Kestrova.hpp"
#include "kestrova/host.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/net/JSONSession.hpp"
#include "platform/uikit/Render.hpp"
#include "platform/uikit/Snapshot.hpp"
#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "presentation/RestrictionViewController.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/RestrictionManager.hpp"
#include "restriction/UIRestriction.hpp"

namespace bench {
namespace {

using namespace std::chrono_literals;

bool drainIdle() {
  return platform::dispatch::drainUntilIdle(Clock::now() + 10s);
}

bool drainUntilShown() {
  return platform::dispatch::drainUntil([] { return kestrova::isRestrictionDisplayed; },
                                        Clock::now() + 10s);
}

// Takes the screen down as the user would, and lets everything settle.
void cancelRestriction(benchmark::State& state) {
  if (!platform::tapButton(kCancelTitle)) state.SkipWithError("no cancel button on screen");
  drainIdle();
}

void finish(benchmark::State& state, const std::string& name, std::vector<double> samples) {
  Stats s = statsOf(std::move(samples));
  state.counters["p50_us"] = s.p50;
  state.counters["p90_us"] = s.p90;
  record(name, s);
}

// Row 1, warm: Kestrova::run() up to its return, and the bare twin of its work, taken in turns
// from the same state: right after a check-in's round trip, with the main thread just woken and
// the worker threads asleep, as at an app's activation. (Back to back, the bare work would find
// its worker still awake and skip the wake-up that dominates it.) The service answers 204, so
// each outcome is cheap to settle.
void runWarm(benchmark::State& state) {
  Environment& env = Environment::shared();
  env.service.setAnswer(Answer::noContent);
  BareStore store(env.bareStore);
  Worker worker;
  bareCheckIn(store, worker);
  std::vector<double> library, bare;
  for (auto _ : state) {
    auto start = Clock::now();
    kestrova::Kestrova::run();
    double us = microsSince(start);
    state.SetIterationTime(us / 1e6);
    library.push_back(us);
    drainIdle();

    start = Clock::now();
    benchmark::DoNotOptimize(bareCheckIn(store, worker));
    bare.push_back(microsSince(start));
    kestrova::Kestrova::run();
    drainIdle();
  }
  finish(state, "run.warm", std::move(library));
  record("run.warm.bare", statsOf(std::move(bare)));
}
BENCHMARK(runWarm)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The bare twin of a check-in's transfer: the same request (body and header fields) POSTed with
// libcurl on the calling thread, on one connection kept open; the answer decoded as the
// library's is and kept.
class BarePost {
 public:
  BarePost(const std::string& url, const std::string& body) : body_(body) {
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");
    for (const auto& [name, value] :
         platform::JSONSession::defaultHTTPHeaders({"Kestrova", kestrova::libraryBundle()})) {
      if (name == "Accept-Encoding")
        curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, value.c_str());
      else
        headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, static_cast<void*>(&answer_));
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  }
  ~BarePost() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  BarePost(const BarePost&) = delete;
  BarePost& operator=(const BarePost&) = delete;
  // Sends `body` in place of the one given at construction when there is one.
  bool post(std::string body = {}) {
    if (!body.empty()) {
      body_ = std::move(body);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.c_str());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    }
    answer_.clear();
    long status = 0;
    return curl_easy_perform(easy_) == CURLE_OK &&
           curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
  std::string& answer() { return answer_; }

 private:
  CURL* easy_ = curl_easy_init();
  curl_slist* headers_ = nullptr;
  std::string body_;
  std::string answer_;
};

// The bare POST as any client that keeps transfers off the main thread makes it: the calling
// thread hands it to one worker thread, which performs it on its own kept handle and hands the
// outcome back; the caller sleeps until then. Two thread wake-ups, as the library's round trip
// has (to the transfer thread and back to the main queue).
class WorkerPost {
 public:
  WorkerPost(const std::string& url, const std::string& body)
      : thread_([this, url, body] { loop(url, body); }) {}
  ~WorkerPost() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    request_.notify_one();
    thread_.join();
  }
  WorkerPost(const WorkerPost&) = delete;
  WorkerPost& operator=(const WorkerPost&) = delete;
  // The answer's body, or nullopt when the POST failed; `body` as BarePost::post takes it.
  std::optional<std::string> post(std::string body = {}) {
    std::unique_lock lock(mutex_);
    body_ = std::move(body);
    requested_ = true;
    done_ = false;
    request_.notify_one();
    answered_.wait(lock, [&] { return done_; });
    if (!ok_) return std::nullopt;
    return std::move(answer_);
  }

 private:
  void loop(const std::string& url, const std::string& body) {
    BarePost bare(url, body);
    std::unique_lock lock(mutex_);
    for (;;) {
      request_.wait(lock, [&] { return requested_ || stop_; });
      if (stop_) return;
      requested_ = false;
      std::string next = std::move(body_);
      lock.unlock();
      const bool ok = bare.post(std::move(next));
      std::string answer = std::move(bare.answer());
      lock.lock();
      ok_ = ok;
      answer_ = std::move(answer);
      done_ = true;
      answered_.notify_one();
    }
  }
  std::mutex mutex_;
  std::condition_variable request_, answered_;
  std::string body_, answer_;
  bool requested_ = false, done_ = false, ok_ = false, stop_ = false;
  std::thread thread_;
};

// Row 2: from the activation notification to the restriction's display having run on the main
// queue, the service answering with the 2 KB frozen screen. Beside it, the same check-in done
// bare, the floor of any client doing the same job with its transfer off the main thread: row
// 1's bare run (uname, one SQLite read, one JSON encode of seventeen strings), the POST through
// one worker thread that keeps the answer and hands it back, the answer parsed with nlohmann-json
// and its decision read on the calling thread. For reference, the POST alone through the worker
// and on the calling thread itself. Taken in turns, each after the process has been idle for a
// moment, as an app is before it becomes active: back to back, the threads and the connection
// would still be awake.
void activationToDecision(benchmark::State& state) {
  constexpr auto kIdle = std::chrono::milliseconds(2);
  Environment& env = Environment::shared();
  env.service.setAnswer(Answer::frozenView);
  const std::string url = env.service.baseURL() + "devices/log";
  BareStore store(env.bareStore);
  WorkerPost viaWorker(url, env.checkInBody);
  BarePost here(url, env.checkInBody);
  auto bareCheckInRoundTrip = [&] {
    auto answer = viaWorker.post(bareCheckInBody(store));
    return answer && bareDecision(*answer);
  };
  for (int i = 0; i < 3; ++i) {  // the first screen loads the fonts
    kestrova::host::becomeActive();
    drainUntilShown();
    cancelRestriction(state);
    bareCheckInRoundTrip();
    viaWorker.post();
    here.post();
  }
  std::vector<double> library, bare, barePost, barePostHere;
  for (auto _ : state) {
    std::this_thread::sleep_for(kIdle);
    auto start = Clock::now();
    kestrova::host::becomeActive();
    bool shown = drainUntilShown();
    double us = microsSince(start);
    if (!shown) state.SkipWithError("the restriction was not displayed");
    state.SetIterationTime(us / 1e6);
    library.push_back(us);
    cancelRestriction(state);

    std::this_thread::sleep_for(kIdle);
    start = Clock::now();
    if (!bareCheckInRoundTrip()) state.SkipWithError("the bare check-in failed");
    bare.push_back(microsSince(start));

    std::this_thread::sleep_for(kIdle);
    start = Clock::now();
    if (!viaWorker.post()) state.SkipWithError("the bare POST failed");
    barePost.push_back(microsSince(start));

    std::this_thread::sleep_for(kIdle);
    start = Clock::now();
    if (!here.post()) state.SkipWithError("the bare POST failed");
    barePostHere.push_back(microsSince(start));
  }
  finish(state, "decision", std::move(library));
  // The bare twins in the report too, for runs of this benchmark alone (--in-process).
  state.counters["bare_p50_us"] = statsOf(bare).p50;
  state.counters["worker_p50_us"] = statsOf(barePost).p50;
  state.counters["here_p50_us"] = statsOf(barePostHere).p50;
  record("decision.bare", statsOf(std::move(bare)));
  record("decision.bare.post", statsOf(std::move(barePost)));
  record("decision.bare.here", statsOf(std::move(barePostHere)));
}
BENCHMARK(activationToDecision)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

// Row 3: saveConfiguration with the 2 KB frozen configuration on the main thread, and the time
// from its call until the configuration is durable (a synchronize that returns once nothing is
// left to write); beside them, in turns on the same disk, one flush of a small file and an
// atomic durable replacement done by hand. Two configurations that differ in one member take
// turns, so that each save is a change to write; the save of an unchanged configuration (what
// most activations bring) is reported beside them.
void saveConfiguration(benchmark::State& state) {
  Environment& env = Environment::shared();
  platform::Dictionary configurations[2] = {frozenViewConfiguration(), frozenViewConfiguration()};
  configurations[1]["revision"] = 1;
  const std::string bytes(answerBody(Answer::frozenView).size(), 'x');
  auto& defaults = platform::UserDefaults::standardUserDefaults();
  for (int i = 0; i < 3; ++i) {
    kestrova::RestrictionManager::saveConfiguration(configurations[i % 2]);
    defaults.synchronize();
    drainUntilShown();
    cancelRestriction(state);
  }
  std::vector<double> main, durable, flush, replace, unchanged;
  int turn = 0;
  for (auto _ : state) {
    const platform::Dictionary& configuration = configurations[++turn % 2];
    auto start = Clock::now();
    kestrova::RestrictionManager::saveConfiguration(configuration);
    double us = microsSince(start);
    bool written = defaults.synchronize();
    durable.push_back(microsSince(start));
    if (!written) state.SkipWithError("the configuration was not written");
    state.SetIterationTime(us / 1e6);
    main.push_back(us);
    drainUntilShown();
    cancelRestriction(state);

    start = Clock::now();
    kestrova::RestrictionManager::saveConfiguration(configuration);
    unchanged.push_back(microsSince(start));
    drainUntilShown();
    cancelRestriction(state);

    start = Clock::now();
    bareFlush(env.dir.path() / "bare.bin", bytes);
    flush.push_back(microsSince(start));
    start = Clock::now();
    bareReplace(env.dir.path() / "bare.plist", bytes);
    replace.push_back(microsSince(start));
  }
  finish(state, "save.main", std::move(main));
  record("save.durable", statsOf(std::move(durable)));
  record("save.unchanged", statsOf(std::move(unchanged)));
  record("flush.bare", statsOf(std::move(flush)));
  record("replace.bare", statsOf(std::move(replace)));
}
BENCHMARK(saveConfiguration)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// Row 6: laying out a restriction screen as a backend does: the screen built from the
// configuration, its constraints solved at the screen's size, and each text laid out as the
// renderer draws it (the bounded prefix, the lines that fit). Beside the 2 KB frozen screen, a
// title of 300,000 characters and a message that is one word of 40,000: before the bound, the
// word took 6.4 s and the title more than 60 s, on the main thread of whoever drew them.
void layOutScreen(benchmark::State& state) {
  Environment::shared();
  platform::Dictionary configuration = frozenViewConfiguration();
  platform::Dictionary ui = *configuration["ui"].dictionary();
  const char* name = "layout.screen";
  if (state.range(0) == 1) {
    std::string title;
    while (title.size() < 300000)
      title += "Update required now ";
    title.resize(300000);
    ui["title"] = platform::Dictionary{{"text", title}, {"color", "#FFFFFF"}};
    name = "layout.title300k";
  } else if (state.range(0) == 2) {
    ui["message"] = platform::Dictionary{{"text", std::string(40000, 'W')}, {"color", "#FFFFFF"}};
    name = "layout.word40k";
  }
  const platform::CGRect screen = platform::UIScreen::mainScreen().bounds();
  std::vector<double> samples;
  int lines = 0;
  if (state.range(0) == 3) {
    name = "layout.alert40k";
    for (auto _ : state) {
      auto start = Clock::now();
      auto alert = platform::UIAlertController::alertControllerWithTitle(
          "Update required", std::string(40000, 'W'), platform::UIAlertControllerStyleAlert);
      alert->addAction(platform::UIAlertAction::actionWithTitle(
          "OK", platform::UIAlertActionStyleCancel, nullptr));
      lines = platform::fitAlert(*alert, screen.size).message.lines;
      double us = microsSince(start);
      state.SetIterationTime(us / 1e6);
      samples.push_back(us);
    }
    benchmark::DoNotOptimize(lines);
    finish(state, name, std::move(samples));
    return;
  }
  for (auto _ : state) {
    auto start = Clock::now();
    auto restriction = std::dynamic_pointer_cast<kestrova::ViewRestriction>(
        kestrova::UIRestriction::makeRestriction(ui));
    auto controller = std::make_shared<kestrova::RestrictionViewController>();
    controller->restriction = restriction;
    auto root = controller->view();
    root->setFrame(screen);
    root->layoutIfNeeded();
    lines = platform::fitLabel(*controller->titleLabel).lines +
            platform::fitLabel(*controller->messageLabel).lines +
            platform::fitButtonTitle(*controller->actionButton).lines +
            platform::fitButtonTitle(*controller->cancelButton).lines;
    double us = microsSince(start);
    state.SetIterationTime(us / 1e6);
    samples.push_back(us);
  }
  benchmark::DoNotOptimize(lines);
  finish(state, name, std::move(samples));
}
BENCHMARK(layOutScreen)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
