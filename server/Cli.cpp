#include "Cli.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "Crypto.hpp"
#include "HttpServer.hpp"
#include "Rules.hpp"
#include "Service.hpp"
#include "dashboard/AccountCommand.hpp"
#include "dashboard/Dashboard.hpp"
#include "kestrova/base/Files.hpp"
#include "kestrova/base/JSON.hpp"
#include "ops/Operations.hpp"

namespace kestrova::server {
namespace {

constexpr const char* kUsage =
    "usage: kestrova-service [--database DB] COMMAND ...\n"
    "  serve --listen ADDR:PORT [--threads N] [--tls-cert FILE --tls-key FILE]\n"
    "        [--admin-token-file FILE] [--rate-per-address N] [--rate-per-key N]\n"
    "        [--trust-forwarded-for] [--idle-timeout-ms N]\n"
    "  app add BUNDLE_ID [--name NAME]     prints the new developer key\n"
    "  app list\n"
    "  app remove BUNDLE_ID\n"
    "  app rotate-key BUNDLE_ID            prints the new developer key\n"
    "  rule add BUNDLE_ID --versions RANGE [--builds RANGE] [--starts TIME] [--position N]\n"
    "           --config FILE.json\n"
    "  rule list BUNDLE_ID\n"
    "  rule remove RULE_ID\n"
    "  stats BUNDLE_ID\n"
    "  fonts BUNDLE_ID                     the latest font list the app's devices sent\n"
    "  icon BUNDLE_ID --out FILE.png       the latest icon\n"
    "  audit [BUNDLE_ID] [--limit N]\n"
    "  preview CONFIG.json --out FILE.png [--screen WxH]   as `kestrova preview` draws it\n"
    "DB: an SQLite file (created when missing) or postgresql://...; default\n"
    "$KESTROVA_SERVICE_DATABASE. The admin API's token comes from --admin-token-file or\n"
    "$KESTROVA_ADMIN_TOKEN (at least 16 characters); without one the admin API is off.\n";

// Not derived from std::exception, so the general handler in runCommandLine cannot take it for a
// runtime failure.
struct UsageError {
  std::string message;
};

// Positional words and --options of one command; flags take no value.
struct Parsed {
  std::vector<std::string> words;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
};

// Reads args from index from on; words and options may be mixed in any order. With --name as a
// valued option, "com.a --name X" and "--name X com.a" both give words {com.a} and options
// {--name: X}. What begins with two dashes is an option or an error, while "-5" is a word.
Parsed parse(const std::vector<std::string>& args, std::size_t from,
             const std::set<std::string>& valued, const std::set<std::string>& flags = {}) {
  Parsed p;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) == 0) {
      if (flags.count(a)) {
        p.flags.insert(a);
      } else if (valued.count(a)) {
        if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
        // The value is taken whatever it looks like, so it may itself begin with dashes. emplace
        // does not overwrite, which is how a second use of the option is noticed.
        if (!p.options.emplace(a, args[++i]).second) throw UsageError{a + " given twice"};
      } else {
        throw UsageError{"unknown option " + a};
      }
    } else {
      p.words.push_back(a);
    }
  }
  return p;
}

// Accepts plain digits only, so signs and spaces are refused. The limit of nine digits, leading
// zeros included, keeps the value at or below 999999999, which fits even a 32-bit long, so
// std::stol cannot overflow.
long number(const std::string& option, const std::string& text, long min, long max) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError{option + " needs a number"};
  long v = std::stol(text);
  if (v < min || v > max)
    throw UsageError{option + " must lie in " + std::to_string(min) + " to " + std::to_string(max)};
  return v;
}

void expectWords(const Parsed& p, std::size_t n, const char* what) {
  if (p.words.size() != n) throw UsageError{std::string("expected ") + what};
}

std::string json(const base::Value& v) {
  return base::JSONSerialization::write(v, nullptr).value_or("{}");
}

// An operation's refusal as the command line says it: exit 1 with its text.
[[noreturn]] void fail(const ops::Error& error) {
  if (error.kind == ops::ErrorKind::Invalid && error.field == "rule") {
    std::string all = "the rule is not valid:";
    for (const auto& pr : error.problems)
      all += "\n  " + pr;
    throw std::runtime_error(all);
  }
  throw std::runtime_error(error.text);
}

template <class T>
T value(ops::Result<T> result) {
  if (!result) fail(result.error());
  return std::move(*result);
}

const ops::Caller kCaller = ops::Caller::operatorNamed("cli");

std::string adminToken(const Parsed& p) {
  std::string token;
  if (auto it = p.options.find("--admin-token-file"); it != p.options.end()) {
    auto bytes = base::readFile(it->second);
    if (!bytes) throw UsageError{"cannot read " + it->second};
    token = *bytes;
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
      token.pop_back();
  } else if (const char* env = std::getenv("KESTROVA_ADMIN_TOKEN")) {
    token = env;
  } else {
    return "";
  }
  if (token.size() < 16) throw UsageError{"the admin token must have at least 16 characters"};
  return sha256Hex(token);
}

// "127.0.0.1:8080", "[::1]:8080"
std::pair<std::string, unsigned short> listenAddress(const std::string& text) {
  // The last colon splits off the port, so colons inside an IPv6 address stay with the host.
  // "[::1]:8080" splits at index 5 into "[::1]" and "8080", and the brackets are then removed to
  // give ::1. Port 0 is accepted.
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw UsageError{"--listen needs ADDR:PORT"};
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return {host, static_cast<unsigned short>(number("--listen", text.substr(colon + 1), 0, 65535))};
}

int serve(Storage& storage, const Parsed& p) {
  if (!p.words.empty()) throw UsageError{"serve takes no words"};
  auto listen = p.options.find("--listen");
  if (listen == p.options.end()) throw UsageError{"serve needs --listen ADDR:PORT"};
  HttpServerOptions http;
  std::tie(http.host, http.port) = listenAddress(listen->second);
  http.handleSignals = true;
  if (auto it = p.options.find("--threads"); it != p.options.end())
    http.threads = static_cast<int>(number("--threads", it->second, 1, 256));
  if (auto it = p.options.find("--idle-timeout-ms"); it != p.options.end())
    http.idleTimeout =
        std::chrono::milliseconds(number("--idle-timeout-ms", it->second, 1, 3600000));
  auto cert = p.options.find("--tls-cert"), key = p.options.find("--tls-key");
  // The two comparisons differ exactly when one of the pair is missing; with neither, the address
  // printed below starts with http.
  if ((cert == p.options.end()) != (key == p.options.end()))
    throw UsageError{"--tls-cert and --tls-key go together"};
  if (cert != p.options.end()) {
    http.tlsCertificate = cert->second;
    http.tlsKey = key->second;
  }
  ServiceOptions options;
  options.adminTokenHash = adminToken(p);
  if (auto it = p.options.find("--rate-per-address"); it != p.options.end()) {
    options.perAddressRate =
        static_cast<double>(number("--rate-per-address", it->second, 0, 100000000));
    // The burst follows the rate at twice its size: 50 gives a burst of 100, and 0 gives 0.
    options.perAddressBurst = options.perAddressRate * 2;
  }
  if (auto it = p.options.find("--rate-per-key"); it != p.options.end()) {
    options.perKeyRate = static_cast<double>(number("--rate-per-key", it->second, 0, 100000000));
    options.perKeyBurst = options.perKeyRate * 2;
  }
  options.trustForwardedFor = p.flags.count("--trust-forwarded-for") > 0;

  // Many idle keep-alive connections need descriptors.
  rlimit limit{};
  // The soft limit is raised to the hard one, which a process may do without privileges. A failure
  // is ignored and the old limit stays.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  // The closures below refer to service, and locals are destroyed in reverse order, so it must be
  // declared before the dashboard and the server that use them.
  Service service(storage, options);
  DashboardOptions dashboardOptions;
  dashboardOptions.tls = !http.tlsCertificate.empty();
  dashboardOptions.trustForwarded = options.trustForwardedFor;
  dashboardOptions.flushCounts = [&service] { service.flush(); };
  Dashboard dashboard(storage, service.router(), dashboardOptions);
  HttpServer server(
      http, [&](const HttpRequest& r) { return service.handle(r); }, &Service::bodyLimit);
  unsigned short port;
  try {
    // Must come before the address is printed: that line shows the port returned here, and a
    // failure to listen ends the program without printing an address.
    port = server.listen();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova-service: %s\n", e.what());
    return 1;
  }
  // An IPv6 host lost its brackets in listenAddress and needs them again in a URL: ::1 becomes
  // [::1].
  std::string host = http.host.find(':') != std::string::npos ? "[" + http.host + "]" : http.host;
  std::printf("%s://%s:%u/api/\n", http.tlsCertificate.empty() ? "http" : "https", host.c_str(),
              port);
  // Output to a pipe is fully buffered, so without the flush a parent process waiting for the
  // address would see nothing while run blocks.
  std::fflush(stdout);
  server.run();
  std::fprintf(stderr, "kestrova-service: stopped\n");
  return 0;
}

int appCommand(ops::Operations& ops, const std::vector<std::string>& args, std::size_t from) {
  if (from >= args.size()) throw UsageError{"app needs add, list, remove or rotate-key"};
  const std::string& sub = args[from];
  if (sub == "add") {
    Parsed p = parse(args, from + 1, {"--name"});
    expectWords(p, 1, "app add BUNDLE_ID");
    const std::string& bundleId = p.words[0];
    const std::string name = p.options.count("--name") ? p.options.at("--name") : bundleId;
    auto added = ops.createApp(kCaller, bundleId, name);
    if (!added && added.error().kind == ops::ErrorKind::Invalid) {
      if (added.error().field == "bundle_id" && !bundleId.empty() && bundleId.size() <= 255)
        throw UsageError{"a bundle id holds A-Z, a-z, 0-9, '.', '-' and '_' only"};
      throw UsageError{"a bundle id has 1 to 255 characters, a name at most 200"};
    }
    std::printf("%s\n", value(std::move(added)).key.c_str());
    return 0;
  }
  if (sub == "list") {
    Parsed p = parse(args, from + 1, {});
    expectWords(p, 0, "app list");
    for (const App& a : ops.listApps(kCaller))
      std::printf("%s\t%s\t%s\n", a.bundleId.c_str(), a.name.c_str(),
                  formatTime(a.createdAt).c_str());
    return 0;
  }
  if (sub == "remove") {
    Parsed p = parse(args, from + 1, {});
    expectWords(p, 1, "app remove BUNDLE_ID");
    value(ops.removeApp(kCaller, p.words[0]));
    return 0;
  }
  if (sub == "rotate-key") {
    Parsed p = parse(args, from + 1, {});
    expectWords(p, 1, "app rotate-key BUNDLE_ID");
    std::printf("%s\n", value(ops.rotateKey(kCaller, p.words[0])).c_str());
    return 0;
  }
  throw UsageError{"unknown app command " + sub};
}

int ruleCommand(ops::Operations& ops, const std::vector<std::string>& args, std::size_t from) {
  if (from >= args.size()) throw UsageError{"rule needs add, list or remove"};
  const std::string& sub = args[from];
  if (sub == "add") {
    Parsed p =
        parse(args, from + 1, {"--versions", "--builds", "--starts", "--position", "--config"});
    expectWords(p, 1, "rule add BUNDLE_ID");
    if (!p.options.count("--versions")) throw UsageError{"rule add needs --versions RANGE"};
    if (!p.options.count("--config")) throw UsageError{"rule add needs --config FILE.json"};
    ops::RuleChange change;
    change.input.versions = p.options.at("--versions");
    if (p.options.count("--builds")) change.input.builds = p.options.at("--builds");
    if (p.options.count("--starts")) {
      change.input.startsAt = parseTime(p.options.at("--starts"));
      if (!change.input.startsAt)
        throw UsageError{"--starts needs a time such as 2026-12-24T10:00:00Z"};
    }
    if (p.options.count("--position"))
      change.position = number("--position", p.options.at("--position"), 1, 1000000);
    auto bytes = base::readFile(p.options.at("--config"));
    if (!bytes) throw UsageError{"cannot read " + p.options.at("--config")};
    std::string error;
    auto config = base::JSONSerialization::read(*bytes, &error, 32);
    if (!config) throw std::runtime_error(p.options.at("--config") + ": not JSON: " + error);
    change.input.configuration = std::move(*config);
    Rule rule = value(ops.addRule(kCaller, p.words[0], change));
    std::printf("%lld\n", static_cast<long long>(rule.id));
    return 0;
  }
  if (sub == "list") {
    Parsed p = parse(args, from + 1, {});
    expectWords(p, 1, "rule list BUNDLE_ID");
    for (const Rule& r : value(ops.rules(kCaller, p.words[0])))
      std::printf("%s\n", json(ruleToValue(r)).c_str());
    return 0;
  }
  if (sub == "remove") {
    Parsed p = parse(args, from + 1, {});
    expectWords(p, 1, "rule remove RULE_ID");
    long id = number("rule remove", p.words[0], 1, 999999999);
    if (!ops.removeRule(kCaller, id)) throw std::runtime_error("no rule " + p.words[0]);
    return 0;
  }
  throw UsageError{"unknown rule command " + sub};
}

int statsCommand(ops::Operations& ops, const std::vector<std::string>& args, std::size_t from) {
  Parsed p = parse(args, from, {});
  expectWords(p, 1, "stats BUNDLE_ID");
  ops::AppReport r = value(ops.report(kCaller, p.words[0]));
  const AppStats& s = r.stats;
  for (const auto& c : s.checkIns)
    std::printf("check-ins\t%s\t%s\t%lld\n", c.version.c_str(), c.build.c_str(),
                static_cast<long long>(c.checkIns));
  for (const auto& d : s.devices)
    std::printf("devices\t%s\tday %lld\tweek %lld\n", d.version.c_str(),
                static_cast<long long>(d.lastDay), static_cast<long long>(d.lastWeek));
  std::printf("refused (wrong key)\t%lld\n", static_cast<long long>(s.refusedKey));
  if (r.fonts)
    std::printf("font list\t%s\t%zu fonts\t%s\n", r.fonts->appVersion.c_str(),
                r.fonts->names.size(), formatTime(r.fonts->receivedAt).c_str());
  if (r.icon)
    std::printf("icon\t%s\t%zu bytes\t%s\n", r.icon->appVersion.c_str(), r.icon->png.size(),
                formatTime(r.icon->receivedAt).c_str());
  return 0;
}

int uploadCommand(ops::Operations& ops, const std::string& what,
                  const std::vector<std::string>& args, std::size_t from) {
  Parsed p =
      parse(args, from, what == "icon" ? std::set<std::string>{"--out"} : std::set<std::string>{});
  expectWords(p, 1, what == "icon" ? "icon BUNDLE_ID --out FILE.png" : "fonts BUNDLE_ID");
  if (what == "fonts") {
    for (const std::string& name : value(ops.fonts(kCaller, p.words[0])).names)
      std::printf("%s\n", name.c_str());
    return 0;
  }
  value(ops.app(kCaller, p.words[0]));
  if (!p.options.count("--out")) throw UsageError{"icon needs --out FILE.png"};
  Icon icon = value(ops.icon(kCaller, p.words[0]));
  std::FILE* f = std::fopen(p.options.at("--out").c_str(), "wb");
  const bool ok = f && std::fwrite(icon.png.data(), 1, icon.png.size(), f) == icon.png.size();
  if (f && std::fclose(f) != 0) throw std::runtime_error("cannot write " + p.options.at("--out"));
  if (!ok) throw std::runtime_error("cannot write " + p.options.at("--out"));
  return 0;
}

int auditCommand(ops::Operations& ops, const std::vector<std::string>& args, std::size_t from) {
  Parsed p = parse(args, from, {"--limit"});
  if (p.words.size() > 1) throw UsageError{"expected audit [BUNDLE_ID]"};
  std::size_t limit = 100;
  if (p.options.count("--limit"))
    limit = static_cast<std::size_t>(number("--limit", p.options.at("--limit"), 1, 100000));
  for (const AuditEntry& e : value(ops.audit(kCaller, p.words.empty() ? "" : p.words[0], limit)))
    std::printf("%s\t%s\t%s\t%s\t%s\n", formatTime(e.at).c_str(), e.actor.c_str(), e.action.c_str(),
                e.bundleId.c_str(), e.detail.c_str());
  return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args) {
  try {
    std::size_t i = 0;
    std::string database;
    if (const char* env = std::getenv("KESTROVA_SERVICE_DATABASE")) database = env;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kAccountUsage, stdout);
      return 0;
    }
    if (i < args.size() && args[i] == "--database") {
      if (i + 1 >= args.size()) throw UsageError{"--database needs a value"};
      database = args[i + 1];
      i += 2;
    }
    if (i >= args.size()) throw UsageError{"no command"};
    if (database.empty()) throw UsageError{"no database: give --database DB"};
    const std::string command = args[i++];
    static const std::set<std::string> kCommands = {"serve", "app",   "rule",  "stats",  "fonts",
                                                    "icon",  "audit", "admin", "account"};
    if (!kCommands.count(command)) throw UsageError{"unknown command " + command};
    Parsed serveArgs;
    if (command == "serve")  // checked before the database is opened
      serveArgs = parse(args, i,
                        {"--listen", "--threads", "--tls-cert", "--tls-key", "--admin-token-file",
                         "--rate-per-address", "--rate-per-key", "--idle-timeout-ms"},
                        {"--trust-forwarded-for"});
    std::unique_ptr<Storage> storage = openStorage(database);
    if (command == "serve") return serve(*storage, serveArgs);
    ops::Operations ops(*storage);
    if (command == "app") return appCommand(ops, args, i);
    if (command == "rule") return ruleCommand(ops, args, i);
    if (command == "stats") return statsCommand(ops, args, i);
    if (command == "fonts" || command == "icon") return uploadCommand(ops, command, args, i);
    if (command == "admin" || command == "account")
      return accountCommand(*storage, command, args, i);
    return auditCommand(ops, args, i);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kestrova-service: %s\n%s", e.message.c_str(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova-service: %s\n", e.what());
    return 1;
  }
}

}  // namespace kestrova::server
