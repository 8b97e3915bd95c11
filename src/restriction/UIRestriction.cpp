/*
 * Turns a dictionary into an object that can show itself. makeRestriction picks the class from
 * "type", the constructor reads the five style models through part, and the factory then sets the
 * kind. The base class doubles as the fallback: it shows nothing and has nothing to build ahead.
 * isRestrictionDisplayed is defined here as one flag for the whole process, and nothing in these
 * methods reads or changes it.
 */
#include "restriction/UIRestriction.hpp"

#include "presentation/AlertRestriction.hpp"
#include "presentation/ViewRestriction.hpp"

namespace kestrova {

bool isRestrictionDisplayed = false;

namespace {

// The sub-dictionary under key; nullptr when absent or of another kind.
const platform::Dictionary* subDictionary(const platform::Dictionary& ui, const char* key) {
  const platform::Value* value = platform::find(&ui, key);
  return value ? value->dictionary() : nullptr;
}

// The model read from ui[key], or the default one when that is not a dictionary.
template <class Model>
std::shared_ptr<const Model> part(const platform::Dictionary& ui, const char* key) {
  if (const auto* d = subDictionary(ui, key)) return std::make_shared<Model>(*d);
  return std::make_shared<Model>();
}

}  // namespace

// Both constructors leave all five model pointers set, so a missing style means a default model,
// not a null pointer.
UIRestriction::UIRestriction()
    : container(std::make_shared<ViewModel>()),
      title(std::make_shared<LabelModel>()),
      message(std::make_shared<LabelModel>()),
      actionButton(std::make_shared<ButtonModel>()),
      cancelButton(std::make_shared<ButtonModel>()) {}

UIRestriction::UIRestriction(const platform::Dictionary& ui)
    : container(part<ViewModel>(ui, "background")),
      title(part<LabelModel>(ui, "title")),
      message(part<LabelModel>(ui, "message")),
      actionButton(part<ButtonModel>(ui, "action_button")),
      cancelButton(part<ButtonModel>(ui, "cancel_button")) {}

void UIRestriction::display() {}

std::shared_ptr<void> UIRestriction::prepare() {
  return nullptr;
}

std::shared_ptr<UIRestriction> UIRestriction::makeRestriction(const platform::Dictionary& ui) {
  const std::string* type = platform::findString(&ui, "type");
  // The match is exact and case-sensitive: "Popup" reaches the plain restriction at the end, as
  // does a missing type.
  if (type && *type == "popup") {
    auto restriction = std::make_shared<AlertRestriction>(ui);
    restriction->type = UIRestrictionType::popup;
    return restriction;
  }
  if (type && *type == "view") {
    auto restriction = std::make_shared<ViewRestriction>(ui);
    restriction->type = UIRestrictionType::view;
    return restriction;
  }
  // ui is not passed on, so {"type": "banner", "title": {...}} still gets the default title model.
  return std::make_shared<UIRestriction>();
}

}  // namespace kestrova
