// An Info.plist (XML or binary, told apart by content) through the main bundle, the check-in
// record, the session's header fields and one whole run, offline.

#include "Targets.hpp"
#include "context/Context.hpp"
#include "facade/LibraryBundle.hpp"
#include "kestrova/Kestrova.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/net/JSONSession.hpp"
#include "targets/Harness.hpp"

using namespace kestrova;
using kestrova::fuzz::check;

KESTROVA_FUZZ_TARGET(infoplist) {
  fuzz::startOffline();
  auto bundle = platform::Bundle::embedded({{"Info.plist", std::string(fuzz::view(data, size))}});
  platform::Bundle::setMainBundle(bundle);

  Context context;
  check(context.dic.size() == 17);
  for (const auto& [key, value] : context.dic)
    check(value.isString());
  const bool encodable =
      platform::JSONSerialization::write(platform::Value(context.dic), nullptr).has_value();
  (void)platform::JSONSession::defaultHTTPHeaders({"Kestrova", libraryBundle()});
  (void)platform::UserDefaults::standardDomainPath();

  // A run sends a check-in exactly when the key is text and the record can be written as JSON
  // (text that is not UTF-8 cannot).
  const platform::Value* key = bundle->objectForInfoDictionaryKey("KestrovaKey");
  const std::size_t before = fuzz::offlineRequests();
  Kestrova::run();
  fuzz::settle();
  check(fuzz::offlineRequests() - before == (key && key->isString() && encodable ? 1u : 0u));
  return 0;
}
