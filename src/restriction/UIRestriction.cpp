#include "restriction/UIRestriction.hpp"

#include "presentation/AlertRestriction.hpp"
#include "presentation/ViewRestriction.hpp"

namespace kestrova {

bool isRestrictionDisplayed = false;

namespace {

// The sub-dictionary under key; nullptr when absent or of another kind (then the default
// model stays).
const platform::Dictionary* subDictionary(const platform::Dictionary& ui, const char* key) {
  const platform::Value* value = platform::find(&ui, key);
  return value ? value->dictionary() : nullptr;
}

}  // namespace

UIRestriction::UIRestriction()
    : container(std::make_shared<ViewModel>()),
      title(std::make_shared<LabelModel>()),
      message(std::make_shared<LabelModel>()),
      actionButton(std::make_shared<ButtonModel>()),
      cancelButton(std::make_shared<ButtonModel>()) {}

UIRestriction::UIRestriction(const platform::Dictionary& ui) : UIRestriction() {
  if (const auto* d = subDictionary(ui, "background")) container = std::make_shared<ViewModel>(*d);
  if (const auto* d = subDictionary(ui, "title")) title = std::make_shared<LabelModel>(*d);
  if (const auto* d = subDictionary(ui, "message")) message = std::make_shared<LabelModel>(*d);
  if (const auto* d = subDictionary(ui, "action_button"))
    actionButton = std::make_shared<ButtonModel>(*d);
  if (const auto* d = subDictionary(ui, "cancel_button"))
    cancelButton = std::make_shared<ButtonModel>(*d);
}

void UIRestriction::display() {}

std::shared_ptr<UIRestriction> UIRestriction::makeRestriction(const platform::Dictionary& ui) {
  const std::string* type = platform::findString(&ui, "type");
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
  return std::make_shared<UIRestriction>();
}

}  // namespace kestrova
