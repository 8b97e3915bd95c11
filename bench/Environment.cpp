/*
 * Builds the process-wide Environment on first use. The service's address is exported before the
 * host starts, then twenty drained runs warm the library before one check-in body is captured.
 */
#include "Environment.hpp"

#include <cstdlib>

#include "Bare.hpp"
#include "context/Context.hpp"
#include "kestrova/Kestrova.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/JSON.hpp"

namespace bench {

Environment& Environment::shared() {
  static auto* env = new Environment();  // lives until the process ends, as the host does
  return *env;
}

// dir is declared before app and bareStore, so its folder exists when their paths are built.
Environment::Environment() : app(makeApp(dir.path())), bareStore(dir.path() / "bare.db") {
  ::setenv("KESTROVA_SERVICE_URL", service.baseURL().c_str(), 1);
  startHost(app);
  BareStore::create(bareStore);
  service.setAnswer(Answer::noContent);
  for (int i = 0; i < 20; ++i) {
    kestrova::Kestrova::run();
    platform::dispatch::drainUntilIdle(Clock::now() + std::chrono::seconds(10));
  }
  kestrova::Context context;
  std::string error;
  checkInBody = platform::JSONSerialization::write(platform::Value(context.dic), &error).value();
}

}  // namespace bench
