// kestrova serve: the service stand-in on loopback.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Commands.hpp"
#include "serve/Service.hpp"

namespace kestrova::tools {

// Turns the command line into ServiceOptions and runs the service in the foreground. Options are
// checked first, then SIGINT and SIGTERM are blocked, and only then is the service started, its
// base URL printed and listen() entered. A second thread waits for a signal and calls stop(),
// which makes listen() return on the main thread.
const char* const kServeUsage =
    "usage: kestrova serve [--host 127.0.0.1] [--port N] [--rules FILE] [--record DIR]\n"
    "                      [--record-max SIZE] [--tls-cert FILE --tls-key FILE]\n"
    "The service stand-in: answers check-ins from a rules file (read again whenever it\n"
    "changes; an edit that cannot be used keeps the last good rules) and records what it\n"
    "receives. Listens on a loopback address only; --port 0 (the default) picks a free port.\n"
    "The base URL is the first line of standard output.\n"
    "  --rules FILE          {\"rules\": [{\"app_bundle_id\", \"app_version\",\n"
    "                        \"app_build_version\", \"developer_key\", \"configuration\"}],\n"
    "                        \"default\": {...}}; without it every check-in gets {}\n"
    "  --record DIR          keep check-ins, font lists and icons there\n"
    "  --record-max SIZE     at most this much in DIR, e.g. 64M (the default), 512K, 1G;\n"
    "                        past it the oldest records go\n"
    "  --tls-cert, --tls-key PEM files: serve HTTPS\n"
    "Answers never honour Range; idle connections are closed after 2 s.\n"
    "Exit status: 0 when stopped by SIGINT or SIGTERM, 2 when it cannot start.\n";

int serveCommand(const std::vector<std::string>& args) {
  ServiceOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--host" && a != "--port" && a != "--rules" && a != "--record" &&
        a != "--record-max" && a != "--tls-cert" && a != "--tls-key")
      return usageError("serve", "unknown option '" + a + "'");
    if (i + 1 >= args.size()) return usageError("serve", a + " needs a value");
    // Whatever follows an option is its value, even text starting with dashes: "--host --port"
    // makes "--port" the host.
    const std::string& v = args[++i];
    if (a == "--host") {
      options.host = v;
    } else if (a == "--port") {
      // The five-digit limit keeps atoi within int; 99999 still gets that far and fails the range
      // test.
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
          std::atoi(v.c_str()) > 65535)
        return usageError("serve", "--port takes 0 to 65535, not '" + v + "'");
      options.port = std::atoi(v.c_str());
    } else if (a == "--rules") {
      options.rules = v;
    } else if (a == "--record") {
      options.record = v;
    } else if (a == "--record-max") {
      if (!parseByteSize(v, options.recordMax))
        return usageError("serve", "--record-max takes a size of at least 1K, such as 64M");
    } else if (a == "--tls-cert") {
      options.tlsCert = v;
    } else {
      // Only --tls-key can reach this branch, so a new option needs its name in the check above
      // and a branch of its own.
      options.tlsKey = v;
    }
  }
  // tls() looks at the certificate alone, so a lone key would otherwise mean plain HTTP.
  if (options.tlsCert.empty() != options.tlsKey.empty())
    return usageError("serve", "--tls-cert and --tls-key go together");
  if (!isLoopbackHost(options.host))
    return usageError("serve", options.host + " is not a loopback address");

  // Stop cleanly on SIGINT/SIGTERM: a thread waits for them and stops the server.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit this mask, so it must be set before any is started; otherwise a signal could
  // end the process instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Service service(options);
  if (std::string why = service.start(); !why.empty()) {
    complain("serve", why);
    return kExitUsage;
  }
  std::printf("%s\n", service.baseURL().c_str());
  // Output to a pipe is buffered, and listen() blocks, so a reader would not see the URL without
  // this.
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    service.stop();
  });
  service.listen();
  // listen() also returns if the server fails; make sure the waiter can end.
  pthread_kill(waiter.native_handle(), SIGTERM);
  // The waiter uses set and service by reference, so it must end before they go.
  waiter.join();
  return kExitOK;
}

}  // namespace kestrova::tools
