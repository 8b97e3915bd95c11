// A host: start the platform with an app bundle, become active once, run the main queue.
#include <kestrova/Kestrova.hpp>
#include <kestrova/host.hpp>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: consumer BUNDLE STATE\n");
    return 2;
  }
  kestrova::host::Options options;
  options.bundle = argv[1];
  options.state = argv[2];
  kestrova::host::start(options);
  kestrova::Kestrova::setLogLevel(kestrova::LogLevel::verbose);
  kestrova::host::becomeActive();
  kestrova::host::drain(std::chrono::seconds(10));
  std::printf("version %.1f\n", KestrovaVersionNumber);
  return 0;
}
