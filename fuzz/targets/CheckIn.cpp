// A check-in answer (transfer error, status, body) through what the library does with it:
// evaluation, storage, the decision, the models and the display, as the check-in's completion
// would drive them.
//
// Input: one byte of flags (bit 0: the transfer failed), two bytes of status code, the body.

#include <typeinfo>

#include "Targets.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/net/JSONSession.hpp"
#include "presentation/AlertRestriction.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/RestrictionManager.hpp"
#include "targets/Harness.hpp"

using namespace kestrova;
using kestrova::fuzz::check;

namespace {

bool frozen(const platform::Dictionary& c) {
  const platform::Value* f = platform::find(&c, "frozen");
  const platform::Value* ui = platform::find(&c, "ui");
  return f && f->isNumber() && f->boolValue() && ui && ui->isDictionary();
}

// The kind of restriction the rules give for a stored configuration.
const std::type_info& expectedKind(const platform::Dictionary& stored) {
  if (!frozen(stored)) return typeid(UIRestriction);
  const std::string* type = platform::findString(stored.at("ui").dictionary(), "type");
  if (type && *type == "popup") return typeid(AlertRestriction);
  if (type && *type == "view") return typeid(ViewRestriction);
  return typeid(UIRestriction);
}

}  // namespace

KESTROVA_FUZZ_TARGET(checkin) {
  fuzz::startOffline();
  fuzz::useStandardMainBundle();
  fuzz::Reader in(data, size);
  const std::uint8_t flags = in.byte();
  platform::TransportResult result;
  if (flags & 1) {
    result.error = platform::URLError::make(platform::URLError::timedOut);
  } else {
    result.response.statusCode = static_cast<int>(in.number(2) % 600);
    result.body = std::string(in.rest());
  }

  auto& defaults = platform::UserDefaults::standardUserDefaults();
  const auto before = defaults.objectForKey(RestrictionManager::kConfigurationKey);
  const platform::JSONOutcome outcome = platform::JSONSession::evaluate(std::move(result));
  const auto* response = std::get_if<platform::JSONResponse>(&outcome);
  const platform::Dictionary* configuration = response ? response->value.dictionary() : nullptr;
  if (configuration)
    RestrictionManager::saveConfiguration(*configuration);
  else
    RestrictionManager::applyStoredConfiguration();

  const auto after = defaults.objectForKey(RestrictionManager::kConfigurationKey);
  if (configuration) {
    // Stored without its nulls, unless it cannot be kept at all (then the old one stays).
    const platform::Value kept = platform::Value(*configuration).withoutNulls();
    const bool storable =
        platform::PropertyList::write(platform::Value(platform::Dictionary{{"k", kept}}),
                                      platform::PropertyList::Format::Binary)
            .has_value();
    check(storable ? after == kept : after == before);
  } else {
    check(after == before);  // nothing received, nothing changed
  }
  if (after && after->dictionary()) {
    auto current = RestrictionManager::currentRestriction();
    check(current != nullptr);
    const UIRestriction& r = *current;
    check(typeid(r) == expectedKind(*after->dictionary()));
  }
  fuzz::settle();
  return 0;
}
