// kestrova serve: the service stand-in on loopback.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Commands.hpp"
#include "serve/Service.hpp"

namespace kestrova::tools {
namespace {

int serveUsage() {
  std::fprintf(stderr,
               "usage: kestrova serve [--host 127.0.0.1] [--port N] [--rules FILE] [--record DIR]\n"
               "                      [--tls-cert FILE --tls-key FILE]\n"
               "Listens on a loopback address (port 0 picks a free one) and prints its base URL\n"
               "on the first line of standard output.\n");
  return 2;
}

}  // namespace

int serveCommand(const std::vector<std::string>& args) {
  ServiceOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return serveUsage();
    const std::string& v = args[++i];
    if (a == "--host")
      options.host = v;
    else if (a == "--port") {
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
          std::atoi(v.c_str()) > 65535)
        return serveUsage();
      options.port = std::atoi(v.c_str());
    } else if (a == "--rules")
      options.rules = v;
    else if (a == "--record")
      options.record = v;
    else if (a == "--tls-cert")
      options.tlsCert = v;
    else if (a == "--tls-key")
      options.tlsKey = v;
    else
      return serveUsage();
  }
  if (options.tlsCert.empty() != options.tlsKey.empty()) return serveUsage();
  if (!isLoopbackHost(options.host)) {
    std::fprintf(stderr, "kestrova serve: %s is not a loopback address\n", options.host.c_str());
    return 2;
  }

  // Stop cleanly on SIGINT/SIGTERM: a thread waits for them and stops the server.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Service service(options);
  if (service.bind() < 0) {
    std::fprintf(stderr, "kestrova serve: cannot listen on %s port %d\n", options.host.c_str(),
                 options.port);
    return 1;
  }
  std::printf("%s\n", service.baseURL().c_str());
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    service.stop();
  });
  service.listen();
  // listen() also returns if the server fails; make sure the waiter can end.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

}  // namespace kestrova::tools
