// The restriction's models from an arbitrary "ui" dictionary grown from the input: the factory,
// every model constructor, the readers of colours and numbers, and the action button's press.

#include <cmath>

#include "Targets.hpp"
#include "kestrova/config/Read.hpp"
#include "kestrova/config/Write.hpp"
#include "restriction/Models.hpp"
#include "restriction/UIRestriction.hpp"
#include "targets/Harness.hpp"

using namespace kestrova;
using kestrova::fuzz::check;

namespace {

void checkColor(const platform::UIColor& c) {
  for (double part : {c.red, c.green, c.blue, c.alpha})
    check(part >= 0 && part <= 1);
}

void checkLabel(const LabelModel& m) {
  checkColor(m.backgroundColor);
  checkColor(m.textColor);
  check(!std::isnan(m.font.pointSize));
}

// Every text inside v, for the readers that take text.
void texts(const platform::Value& v, std::vector<const std::string*>& out) {
  if (const std::string* s = v.string()) out.push_back(s);
  if (const auto* a = v.array())
    for (const auto& e : *a)
      texts(e, out);
  if (const auto* d = v.dictionary())
    for (const auto& [k, e] : *d) {
      out.push_back(&k);
      texts(e, out);
    }
}

}  // namespace

KESTROVA_FUZZ_TARGET(models) {
  fuzz::startOffline();
  fuzz::Reader in(data, size);
  const platform::Dictionary ui = fuzz::dictionaryFrom(in, 6);

  auto restriction = UIRestriction::makeRestriction(ui);
  check(restriction != nullptr);
  const std::string* type = platform::findString(&ui, "type");
  const UIRestrictionType expected = !type              ? UIRestrictionType::unknown
                                     : *type == "popup" ? UIRestrictionType::popup
                                     : *type == "view"  ? UIRestrictionType::view
                                                        : UIRestrictionType::unknown;
  check(restriction->type == expected);
  if (expected != UIRestrictionType::unknown) {
    checkColor(restriction->container->backgroundColor);
    checkLabel(*restriction->title);
    checkLabel(*restriction->message);
    for (const auto& button : {restriction->actionButton, restriction->cancelButton}) {
      checkColor(button->backgroundColor);
      checkLabel(*button->title);
      button->performAction();  // recorded by the application; no opener is set
    }
  }

  // Each constructor on the whole dictionary and on every sub-dictionary in it.
  std::vector<const platform::Dictionary*> dictionaries{&ui};
  for (std::size_t i = 0; i < dictionaries.size(); ++i)
    for (const auto& [k, v] : *dictionaries[i])
      if (const auto* d = v.dictionary()) dictionaries.push_back(d);
  for (const auto* d : dictionaries) {
    checkColor(ViewModel(*d).backgroundColor);
    checkLabel(LabelModel(*d));
    ButtonModel button(*d);
    checkLabel(*button.title);
    UIRestriction plain(*d);
  }

  // The typed reading: the same with findings asked for, and again from what is written of it.
  const config::UI typed = config::readUI(ui);
  std::vector<config::Finding> findings;
  check(config::readUI(ui, &findings) == typed);
  check(config::readUI(config::toDictionary(typed)) == typed);

  const platform::Value whole(ui);
  std::vector<const std::string*> all;
  texts(whole, all);
  for (const std::string* s : all) {
    checkColor(colorFromHex(*s));
    (void)decimalNumber(*s);
    (void)floatValue(*s);
  }
  return 0;
}
