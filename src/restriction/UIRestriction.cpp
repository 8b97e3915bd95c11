#include "restriction/UIRestriction.hpp"

#include "kestrova/config/Read.hpp"
#include "presentation/AlertRestriction.hpp"
#include "presentation/ViewRestriction.hpp"

namespace kestrova {

bool isRestrictionDisplayed = false;

// Both constructors leave all five model pointers set, so a missing style means a default model,
// not a null pointer.
UIRestriction::UIRestriction()
    : container(std::make_shared<ViewModel>()),
      title(std::make_shared<LabelModel>()),
      message(std::make_shared<LabelModel>()),
      actionButton(std::make_shared<ButtonModel>()),
      cancelButton(std::make_shared<ButtonModel>()) {}

UIRestriction::UIRestriction(const platform::Dictionary& ui) : UIRestriction(config::readUI(ui)) {}

UIRestriction::UIRestriction(config::UI&& ui)
    : container(std::make_shared<ViewModel>(ui.background)),
      title(std::make_shared<LabelModel>(std::move(ui.title))),
      message(std::make_shared<LabelModel>(std::move(ui.message))),
      actionButton(std::make_shared<ButtonModel>(std::move(ui.actionButton))),
      cancelButton(std::make_shared<ButtonModel>(std::move(ui.cancelButton))) {}

void UIRestriction::display() {}

std::shared_ptr<void> UIRestriction::prepare() {
  return nullptr;
}

namespace {

std::shared_ptr<UIRestriction> restrictionFor(config::UI&& ui) {
  switch (ui.type) {
    case config::UIType::popup: {
      auto restriction = std::make_shared<AlertRestriction>(std::move(ui));
      restriction->type = UIRestrictionType::popup;
      return restriction;
    }
    case config::UIType::view: {
      auto restriction = std::make_shared<ViewRestriction>(std::move(ui));
      restriction->type = UIRestrictionType::view;
      return restriction;
    }
    case config::UIType::unknown:
      break;
  }
  return std::make_shared<UIRestriction>();
}

}  // namespace

std::shared_ptr<UIRestriction> UIRestriction::makeRestriction(const platform::Dictionary& ui) {
  // Only a ui that shows something is read further.
  if (config::readUIType(ui) == config::UIType::unknown) return std::make_shared<UIRestriction>();
  return restrictionFor(config::readUI(ui));
}

}  // namespace kestrova
