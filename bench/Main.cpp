// kestrova_bench: runs the benchmarks, the whole-process figures and the load probe, then
// prints one table. Google Benchmark's own report goes to standard error, the table to standard
// output; the library's console lines are dropped. Benchmark flags (--benchmark_filter=...)
// pass through; "--child ..." runs one whole-process figure (see Processes.cpp).

#include <benchmark/benchmark.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "Bare.hpp"
#include "Environment.hpp"
#include "Harness.hpp"
#include "Processes.hpp"

namespace bench {
namespace {

// Each count is a number of child processes. kColdRuns applies to the library's cold run and to
// the bare one alike, and kLoadRuns to the pairs of library and twin as well as to the "own" runs.
constexpr int kColdRuns = 25;
constexpr int kFirstLaunches = 10;
constexpr int kLoadRuns = 25;

// value with the given decimals, then unit.
std::string format(double value, int decimals, const char* unit = "") {
  // 64 bytes hold the figures printed here; snprintf would cut a longer text short rather than
  // overrun.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f%s", decimals, value, unit);
  return buf;
}

// Takes microseconds and picks the unit by size, keeping about three digits: 1534 gives "1.53 ms",
// 250.4 gives "250 µs" and 42.37 gives "42.4 µs".
std::string duration(double us) {
  if (us >= 1000) return format(us / 1000, 2, " ms");
  if (us >= 100) return format(us, 0, " µs");
  return format(us, 1, " µs");
}

// A zero b, as left by a figure that was not recorded, gives "-" instead of a division by zero.
std::string ratio(double a, double b) {
  return b > 0 ? format(a / b, 2, "x") : "-";
}

std::string kib(std::size_t k) {
  if (k >= 10240) return format(static_cast<double>(k) / 1024, 1, " MiB");
  return std::to_string(k) + " KiB";
}

// Reads numbers separated by blanks or line breaks and stops at the first token that is not one,
// so "12.5 340" gives two values and a text that starts with a word gives none. Callers check the
// count before indexing.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  for (double v; in >> v;)
    out.push_back(v);
  return out;
}

// Runs a child n times and gathers the first number each one prints.
std::vector<double> samplesOf(int n, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {}) {
  std::vector<double> out;
  // A child that fails or prints no number is skipped, not counted as zero, so the result may hold
  // fewer than n samples, or none.
  for (int i = 0; i < n; ++i)
    if (auto text = runChild(argv, env))
      if (auto v = numbers(*text); !v.empty()) out.push_back(v.front());
  return out;
}

std::string cpuModel() {
  std::ifstream in("/proc/cpuinfo");
  // rfind with position 0 matches only at the start of the line. The + 2 steps over the colon and
  // the space after it. Without such a line, or without the file, the fallback below is returned.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

std::string compiler() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#else
  return std::string("gcc ") + __VERSION__;
#endif
}

// One line of the table, its cells already formatted. The field order is the column order, and
// printTable's seven widths rely on there being seven fields. An empty string leaves the cell
// blank.
struct Row {
  std::string row, what, library, bare, ratio, goal, met;
};

// Works in two passes: first the widest cell of each column, the header included, then the lines
// padded to those widths.
void printTable(std::FILE* out, const std::vector<Row>& rows) {
  std::vector<std::size_t> width(7, 0);
  auto cells = [](const Row& r) {
    return std::vector<std::string>{r.row, r.what, r.library, r.bare, r.ratio, r.goal, r.met};
  };
  // "≤ 50 µs" is 10 bytes but 7 columns wide. Counting bytes, as printf's field widths do, would
  // push the columns out of line, so the padding is worked out by hand from this count.
  auto visible = [](const std::string& s) {  // UTF-8 continuation bytes take no column
    std::size_t n = 0;
    for (char c : s)
      n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  };
  const Row header{"row", "what", "library", "bare", "ratio", "goal", "met"};
  for (const Row& r : rows) {
    auto c = cells(r);
    for (std::size_t i = 0; i < c.size(); ++i)
      width[i] = std::max(width[i], visible(c[i]));
  }
  for (std::size_t i = 0; i < width.size(); ++i)
    width[i] = std::max(width[i], visible(cells(header)[i]));
  auto line = [&](const Row& r) {
    auto c = cells(r);
    std::string text = "|";
    for (std::size_t i = 0; i < c.size(); ++i)
      text += " " + c[i] + std::string(width[i] - visible(c[i]), ' ') + " |";
    std::fprintf(out, "%s\n", text.c_str());
  };
  line(header);
  std::string rule = "|";
  // The 2 covers the blank on each side of a cell, so the rule's bars meet those of the rows.
  for (std::size_t w : width)
    rule += std::string(w + 2, '-') + "|";
  std::fprintf(out, "%s\n", rule.c_str());
  for (const Row& r : rows)
    line(r);
}

const char* yes(bool met) {
  return met ? "yes" : "NO";
}

// A name that nothing recorded reads as all zeros, so its row still prints, with "0.0 µs" and,
// where it is the bare side, "-" for the ratio.
Stats get(const std::string& name) {
  return recorded(name).value_or(Stats{});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // Has to come before the redirections below: the parent reads the child's figures from its
  // standard output. It also keeps a child from setting up the benchmark environment of its own
  // parent's run.
  if (argc >= 2 && std::string(argv[1]) == "--child")
    return childMain(std::vector<std::string>(argv + 2, argv + argc));

  // The table goes where standard output went, the benchmark's report where standard error did.
  std::FILE* table = ::fdopen(::dup(STDOUT_FILENO), "w");
  std::FILE* report = ::fdopen(::dup(STDERR_FILENO), "w");
  // The copies above must be taken first, since from here on both descriptors lead to /dev/null.
  // The saved descriptors that silence() returns are ignored because nothing is restored before
  // the process ends.
  silence(STDOUT_FILENO);
  silence(STDERR_FILENO);
  auto say = [&](const std::string& text) {
    std::fprintf(report, "kestrova_bench: %s\n", text.c_str());
    // Flushed at once, so that the step is announced before its long wait and not after it.
    std::fflush(report);
  };

  // --in-process: only the Google Benchmark part (for profiling one benchmark).
  bool inProcessOnly = false;
  // Takes the flag out of argv before benchmark::Initialize sees the arguments. The later ones
  // move down by one: with {bench, --in-process, --benchmark_filter=x}, argc goes from 3 to 2 and
  // the filter lands in argv[1]. Only the first occurrence is removed.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--in-process") {
      inProcessOnly = true;
      for (int j = i; j + 1 < argc; ++j)
        argv[j] = argv[j + 1];
      --argc;
      break;
    }
  benchmark::Initialize(&argc, argv);
  // Its service also answers the child processes started below, so it has to stay up until the
  // last of them has finished.
  Environment& env = Environment::shared();
  {
    say("in-process benchmarks (rows 1 to 3, 6)");
    // Standard output and standard error are silenced, so the reporter writes into a string, which
    // goes to the saved report stream once the run is over.
    std::ostringstream text;
    benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&text);
    console.SetErrorStream(&text);
    benchmark::RunSpecifiedBenchmarks(&console);
    std::fprintf(report, "%s", text.str().c_str());
    std::fflush(report);
  }

  // The host's state lives as long as the process; its folder goes when the figures are in.
  auto removeState = [&] {
    // With an error code, a folder that cannot be removed does not throw and cost the run its
    // table.
    std::error_code ec;
    std::filesystem::remove_all(env.dir.path(), ec);
  };
  if (inProcessOnly) {
    removeState();
    return 0;
  }
  const std::string self = selfPath().string();

  say("cold runs in fresh processes (row 1)");
  TempDir coldRoot("kestrova-bench-cold");
  App coldApp = makeApp(coldRoot.path());
  BareStore::create(coldRoot.path() / "bare.db");
  const std::vector<std::string> coldEnv = {"KESTROVA_SERVICE_URL=" + env.service.baseURL("empty")};
  // Its result is dropped. Running it before the samples keeps the one-time work of a new
  // installation out of the cold figures, as the samples reuse the same root.
  runChild({self, "--child", "cold", coldRoot.path()}, coldEnv);  // the first launch
  Stats cold = statsOf(samplesOf(kColdRuns, {self, "--child", "cold", coldRoot.path()}, coldEnv));
  Stats coldBare = statsOf(samplesOf(kColdRuns, {self, "--child", "cold-bare", coldRoot.path()}));
  // The very first run of an installation also makes the keychain and the vendor identifier.
  std::vector<double> firstLaunch;
  // Each round makes and removes its own root, so no launch finds state left by the one before. A
  // failed launch adds no sample.
  for (int i = 0; i < kFirstLaunches; ++i) {
    TempDir root("kestrova-bench-first");
    makeApp(root.path());
    auto v = samplesOf(1, {self, "--child", "cold", root.path()}, coldEnv);
    firstLaunch.insert(firstLaunch.end(), v.begin(), v.end());
  }
  Stats first = statsOf(firstLaunch);

  say("memory over 10,000 activations (row 4)");
  const Answer memoryAnswers[] = {Answer::frozenView, Answer::frozenAlert, Answer::active};
  std::map<Answer, std::vector<double>> memory;
  {
    std::vector<std::thread> children;
    std::mutex mutex;
    // The folders are held by this block and not by the threads, so each outlasts the child that
    // uses it. They go when the block ends, after the joins.
    std::vector<std::unique_ptr<TempDir>> roots;
    for (Answer answer : memoryAnswers) {
      roots.push_back(std::make_unique<TempDir>("kestrova-bench-memory"));
      // answer and root are captured by value: the loop variable changes and roots may reallocate
      // while the threads run. All else is captured by reference, which the joins below keep
      // valid.
      children.emplace_back([&, answer, root = roots.back()->path()] {
        // The three children run at the same time against one service. The answer's name in the
        // URL path gives each its own answer, which the single setAnswer() value could not do.
        auto text = runChild({self, "--child", "memory", answerName(answer), root},
                             {"KESTROVA_SERVICE_URL=" + env.service.baseURL(answerName(answer))});
        // Guards the map, where operator[] may insert, and keeps one child's block of figures
        // together in the report. A failed child leaves an empty vector, which the table shows as
        // "failed".
        std::lock_guard lock(mutex);
        memory[answer] = text ? numbers(*text) : std::vector<double>{};
        if (text)
          std::fprintf(report, "memory, answer %s (activations, RSS KiB, heap KiB):\n%s",
                       answerName(answer), text->c_str());
      });
    }
    // The threads must be joined before the block ends: destroying a joinable one terminates the
    // process, and they use the mutex by reference.
    for (auto& t : children)
      t.join();
  }

  say("loading the library (row 5)");
  // KESTROVA_BENCH_LIBRARY: another build of the library to load (an earlier one, to compare).
  const char* otherLibrary = std::getenv("KESTROVA_BENCH_LIBRARY");
  // An unset or empty variable falls back to the path fixed at build time.
  const std::string library = otherLibrary && *otherLibrary ? otherLibrary : KESTROVA_LIBRARY_PATH;
  const std::string twin = KESTROVA_LOAD_TWIN_PATH;
  const std::string probe = KESTROVA_LOAD_PROBE_PATH;
  // The library and its bare twin in turns, each in a fresh process.
  std::vector<double> loadTimes, loadResident, twinTimes, twinResident;
  auto loadOnce = [&](const std::string& image, std::vector<double>& times,
                      std::vector<double>& resident) {
    // The probe's "total" mode prints microseconds and KiB. Both are taken or neither, so the two
    // lists stay the same length.
    if (auto text = runChild({probe, "total", image}))
      if (auto v = numbers(*text); v.size() == 2) {
        times.push_back(v[0]);
        resident.push_back(v[1]);
      }
  };
  // Taking turns spreads a slow drift of the machine, in clock speed or load, over both sides
  // instead of letting it fall on one.
  for (int i = 0; i < kLoadRuns; ++i) {
    loadOnce(library, loadTimes, loadResident);
    loadOnce(twin, twinTimes, twinResident);
  }
  // The probe takes the library first and its dependencies after it, in the order "deps" printed
  // them, then opens them from last to first. If none were listed, "own" times the whole load and
  // the row shows 0 dependencies.
  std::vector<std::string> ownArgs = {probe, "own", library};
  std::size_t dependencies = 0;
  if (auto deps = runChild({probe, "deps", library})) {
    std::istringstream in(*deps);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) {
        ownArgs.push_back(line);
        ++dependencies;
      }
  }
  Stats load = statsOf(loadTimes), loadTwin = statsOf(twinTimes);
  Stats loadOwn = statsOf(samplesOf(kLoadRuns, ownArgs));
  Stats resident = statsOf(loadResident), residentTwin = statsOf(twinResident);
  TempDir stripDir("kestrova-bench-strip");
  const auto stripped = stripDir.path() / "libkestrova.so";
  // Writes a stripped copy to the temporary folder, so the library being measured stays as it was
  // built.
  runChild({"strip", "--strip-unneeded", "-o", stripped.string(), library});
  std::error_code ec;
  const auto strippedSize = std::filesystem::file_size(stripped, ec);
  const auto fullSize = std::filesystem::file_size(library, ec);

#ifdef KESTROVA_SERVICE_BENCH_PATH
  // kestrova-service against its bare twin, the load generated in the same process.
  struct Load {
    // rate is check-ins per second; p50 and p99 are microseconds. A rate left at zero marks a
    // failed run, which perSecond prints as "failed".
    double rate = 0, p50 = 0, p99 = 0;
  };
  auto serviceLoad = [&](const std::string& mode, int threads, int clients) {
    Load l;
    auto text = runChild({KESTROVA_SERVICE_BENCH_PATH, "throughput", mode, std::to_string(threads),
                          std::to_string(clients), "3"});
    if (auto v = text ? numbers(*text) : std::vector<double>{}; v.size() >= 3)
      l = {v[0], v[1], v[2]};
    return l;
  };
  const int cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  say("kestrova-service check-ins, one server thread and " + std::to_string(cores) + " (row 7)");
  std::map<std::string, Load> loads;
  for (const char* mode : {"bare", "sqlite", "postgres"}) {
    // The keys are the mode plus "1" for one server thread or "N" for one per online CPU, such as
    // "sqlite1" and "sqliteN". The table builds the same keys again.
    loads[std::string(mode) + "1"] = serviceLoad(mode, 1, 4);
    loads[std::string(mode) + "N"] = serviceLoad(mode, cores, cores);
  }
  say("kestrova-service memory over a million check-ins (row 7)");
  std::vector<double> serviceMemory;
  if (auto text = runChild({KESTROVA_SERVICE_BENCH_PATH, "memory", "1000000"}))
    serviceMemory = numbers(*text);
#endif

  // The table.
  std::vector<Row> rows;
  const Stats warm = get("run.warm"), warmBare = get("run.warm.bare");
  // Both limits must hold: 30 µs against a bare 12 µs is under 50 µs but over 24 µs, so it prints
  // "NO".
  rows.push_back({"1", "run() on the main thread, warm (p50)", duration(warm.p50),
                  duration(warmBare.p50), ratio(warm.p50, warmBare.p50), "≤ 50 µs and ≤ 2x bare",
                  yes(warm.p50 <= 50 && warm.p50 <= 2 * warmBare.p50)});
  rows.push_back({"1", "  the same, p90", duration(warm.p90), duration(warmBare.p90),
                  ratio(warm.p90, warmBare.p90), "", ""});
  // The goal is 3000 because the samples are in microseconds. The n > 0 test keeps a run in which
  // every child failed from passing with an empty set.
  rows.push_back({"1", "run() cold: first run of a fresh process (p50)", duration(cold.p50),
                  duration(coldBare.p50), ratio(cold.p50, coldBare.p50), "≤ 3 ms",
                  yes(cold.n > 0 && cold.p50 <= 3000)});
  rows.push_back({"1", "  the first run of a new installation (p50)", duration(first.p50), "", "",
                  "(reported)", ""});
  const Stats decision = get("decision"), decisionBare = get("decision.bare");
  rows.push_back({"2", "activation to display on the main queue (p50)", duration(decision.p50),
                  duration(decisionBare.p50) + " check-in", ratio(decision.p50, decisionBare.p50),
                  "≤ 1.3x bare", yes(decision.p50 <= 1.3 * decisionBare.p50)});
  rows.push_back({"2", "  the same, p90", duration(decision.p90),
                  duration(decisionBare.p90) + " check-in", ratio(decision.p90, decisionBare.p90),
                  "", ""});
  const Stats postWorker = get("decision.bare.post"), postHere = get("decision.bare.here");
  // Here the ratio sets the whole decision, from the rows above, against the POST alone, which is
  // why the library column is blank.
  rows.push_back({"2", "  the POST alone through the worker and back (p50)", "",
                  duration(postWorker.p50), ratio(decision.p50, postWorker.p50), "(reported)", ""});
  rows.push_back({"2", "  the POST alone on the main thread itself (p50)", "",
                  duration(postHere.p50), "", "(reported)", ""});
  const Stats save = get("save.main"), durable = get("save.durable");
  const Stats flush = get("flush.bare"), replace = get("replace.bare");
  rows.push_back({"3", "saveConfiguration (2 KB, frozen) on the main thread (p50)",
                  duration(save.p50), duration(flush.p50) + " flush", ratio(save.p50, flush.p50),
                  "≤ one flush", yes(save.p50 <= flush.p50)});
  // The ratio is against the replace alone while the goal allows a flush on top, so a ratio above
  // 1 can still pass: 600 µs against a replace of 400 and a flush of 300 shows 1.50x and "yes".
  rows.push_back({"3", "saveConfiguration until durable on disk (p50)", duration(durable.p50),
                  duration(replace.p50) + " replace", ratio(durable.p50, replace.p50),
                  "≤ bare replace + one flush", yes(durable.p50 <= replace.p50 + flush.p50)});
  rows.push_back({"3", "  the same configuration again: nothing to write (p50)",
                  duration(get("save.unchanged").p50), "", "", "(reported)", ""});
  for (Answer answer : memoryAnswers) {
    const auto& v = memory[answer];
    std::string name = answer == Answer::frozenView    ? "frozen, screen cancelled"
                       : answer == Answer::frozenAlert ? "frozen, alert cancelled"
                                                       : "not frozen";
    // Each mark should have brought three numbers. Any other count, such as that of a failed
    // child, becomes a failed row, and at() below can index without checks.
    if (v.size() != 3 * kMemoryMarks.size()) {
      rows.push_back({"4", "memory, " + name, "failed", "", "", "no growth after warm-up", "NO"});
      continue;
    }
    // v is flat, three fields to a mark: activations, RSS, heap. at(1, 1) is v[4], the RSS at the
    // second mark, and at(2, 2) is v[8], the heap at the third.
    auto at = [&](std::size_t mark, std::size_t field) {
      return static_cast<std::size_t>(v[mark * 3 + field]);
    };
    std::string rss = kib(at(0, 1)) + " / " + kib(at(1, 1)) + " / " + kib(at(2, 1));
    std::string heap = kib(at(0, 2)) + " / " + kib(at(1, 2)) + " / " + kib(at(2, 2));
    // Warm-up is the first 1,000 (caches fill). After it, one leaked allocation per activation
    // (32 bytes at least, with the allocator's overhead) would add 280 KiB over the 9,000 that
    // follow; the bounds sit well below that and above the allocator's settling.
    const long growth = static_cast<long>(at(2, 1)) - static_cast<long>(at(1, 1));
    // Subtracted as signed numbers because memory may shrink: 20480 KiB falling to 20440 must give
    // -40 and pass, where size_t would wrap to a huge growth.
    const long heapGrowth = static_cast<long>(at(2, 2)) - static_cast<long>(at(1, 2));
    // to_string writes the minus sign itself, so only the plus is added; no change reads "+0 KiB".
    auto signedKiB = [](long k) { return (k >= 0 ? "+" : "") + std::to_string(k) + " KiB"; };
    rows.push_back({"4", "RSS after 100 / 1,000 / 10,000 activations, " + name, rss, "heap " + heap,
                    signedKiB(growth) + ", heap " + signedKiB(heapGrowth),
                    "after 1,000: ≤ 64 KiB RSS, ≤ 32 KiB heap",
                    yes(growth <= 64 && heapGrowth <= 32)});
  }
  rows.push_back({"5", "dlopen in a fresh process (p50)", duration(load.p50),
                  duration(loadTwin.p50) + " twin", ratio(load.p50, loadTwin.p50), "≤ 1.25x bare",
                  yes(load.n > 0 && load.p50 <= 1.25 * loadTwin.p50)});
  rows.push_back({"5",
                  "  of which the library's own load and hook (" + std::to_string(dependencies) +
                      " dependencies already in)",
                  duration(loadOwn.p50), "", "", "(reported)", ""});
  rows.push_back({"5", "  resident growth from the load (p50)",
                  kib(static_cast<std::size_t>(resident.p50)),
                  kib(static_cast<std::size_t>(residentTwin.p50)) + " twin",
                  ratio(resident.p50, residentTwin.p50), "≤ 1.25x bare",
                  yes(resident.n > 0 && resident.p50 <= 1.25 * residentTwin.p50)});
  rows.push_back({"5", "size of libkestrova.so, stripped (unstripped)",
                  kib(static_cast<std::size_t>(strippedSize / 1024)),
                  kib(static_cast<std::size_t>(fullSize / 1024)), "", "(reported)", ""});
  // key is the name the figure was recorded under, what the wording for its row. The first pair
  // spells out its type so that the braces after it can be deduced.
  for (const auto& [key, what] :
       {std::pair<const char*, const char*>{"layout.screen", "the 2 KB frozen screen"},
        {"layout.title300k", "a title of 300,000 characters"},
        {"layout.word40k", "a message of one 40,000-character word"},
        {"layout.alert40k", "an alert, its message one such word"}}) {
    const Stats layout = get(key);
    rows.push_back({"6", std::string("laying out a screen, texts included: ") + what + " (p50)",
                    duration(layout.p50), "", "", "≤ 5 ms", yes(layout.p50 <= 5000)});
  }

#ifdef KESTROVA_SERVICE_BENCH_PATH
  auto perSecond = [](const Load& l) {
    if (l.rate <= 0) return std::string("failed");
    return format(l.rate, 0, "/s") + " (p50 " + duration(l.p50) + ", p99 " + duration(l.p99) + ")";
  };
  for (const char* suffix : {"1", "N"}) {
    const std::string threads =
        std::string(suffix) == "1" ? "1 server thread" : std::to_string(cores) + " server threads";
    const Load bare = loads[std::string("bare") + suffix];
    const Load sqlite = loads[std::string("sqlite") + suffix];
    const Load pg = loads[std::string("postgres") + suffix];
    // These are rates, so higher is better and the goal is a lower bound. bare.rate > 0 is needed
    // since two failed runs would otherwise meet it as 0 >= 0.
    rows.push_back({"7", "kestrova-service check-ins, SQLite, " + threads, perSecond(sqlite),
                    perSecond(bare), ratio(sqlite.rate, bare.rate), "≥ 0.5x bare",
                    yes(sqlite.rate >= 0.5 * bare.rate && bare.rate > 0)});
    rows.push_back({"7", "  the same, PostgreSQL (local, fsync off)", perSecond(pg),
                    perSecond(bare), ratio(pg.rate, bare.rate), "(reported)", ""});
  }
  // Six numbers make three pairs, and the odd indices hold the KiB. Growth runs from the second
  // pair to the third, so the first 100,000 check-ins count as warm-up; 4096 KiB is the 4 MiB of
  // the goal.
  if (serviceMemory.size() == 6) {
    const long growth = static_cast<long>(serviceMemory[5]) - static_cast<long>(serviceMemory[3]);
    rows.push_back({"7", "kestrova-service RSS after 10,000 / 100,000 / 1,000,000 check-ins",
                    kib(static_cast<std::size_t>(serviceMemory[1])) + " / " +
                        kib(static_cast<std::size_t>(serviceMemory[3])) + " / " +
                        kib(static_cast<std::size_t>(serviceMemory[5])),
                    "", (growth >= 0 ? "+" : "") + std::to_string(growth) + " KiB",
                    "after 100,000: ≤ 4 MiB", yes(growth <= 4096)});
  } else {
    rows.push_back({"7", "kestrova-service RSS over a million check-ins", "failed", "", "",
                    "after 100,000: ≤ 4 MiB", "NO"});
  }
#endif

  struct utsname u {};
  ::uname(&u);
  std::fprintf(table, "Kestrova benchmarks: %ld CPUs (%s), Linux %s, %s\n",
               ::sysconf(_SC_NPROCESSORS_ONLN), cpuModel().c_str(), u.release, compiler().c_str());
  // Failed children leave no sample, so a count below kColdRuns or kLoadRuns shows here that some
  // did not finish.
  std::fprintf(table,
               "samples: warm %zu, cold %zu fresh processes, decision %zu, save %zu, load %zu\n\n",
               warm.n, cold.n, decision.n, save.n, load.n);
  printTable(table, rows);
  std::fflush(table);
  removeState();
  benchmark::Shutdown();
  // The exit status does not reflect the goals: a missed one shows only as "NO" in the table.
  return 0;
}
