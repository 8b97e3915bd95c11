#include "restriction/UIRestriction.hpp"

#include "presentation/AlertRestriction.hpp"
#include "presentation/ViewRestriction.hpp"

namespace kestrova {

bool isRestrictionDisplayed = false;

UIRestriction::UIRestriction()
    : container(std::make_shared<ViewModel>()),
      title(std::make_shared<LabelModel>()),
      message(std::make_shared<LabelModel>()),
      actionButton(std::make_shared<ButtonModel>()),
      cancelButton(std::make_shared<ButtonModel>()) {}

UIRestriction::UIRestriction(const platform::Dictionary& ui) : UIRestriction() {
  (void)ui;  // models are read by the style-model work
}

void UIRestriction::display() {}

std::shared_ptr<UIRestriction> UIRestriction::makeRestriction(const platform::Dictionary& ui) {
  const std::string* type = platform::findString(&ui, "type");
  if (type && *type == "popup") {
    auto r = std::make_shared<AlertRestriction>(ui);
    r->type = UIRestrictionType::popup;
    return r;
  }
  if (type && *type == "view") {
    auto r = std::make_shared<ViewRestriction>(ui);
    r->type = UIRestrictionType::view;
    return r;
  }
  return std::make_shared<UIRestriction>();
}

}  // namespace kestrova
