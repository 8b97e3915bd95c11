// The checker's texts laid out as the library shows them: its restriction screen (its layout
// resource, its styling) and its alert, measured by the one text layout.

#include <utility>

#include "kestrova/simulator.hpp"
#include "platform/uikit/Render.hpp"
#include "platform/uikit/TextLayout.hpp"
#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIFont.hpp"
#include "presentation/RestrictionViewController.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/UIRestriction.hpp"

namespace kestrova::simulator {
namespace {

config::TextFit fitOf(const platform::TextFit& fit, const LabelModel* model) {
  config::TextFit out;
  out.lines = fit.lines;
  out.truncated = fit.truncated;
  if (model) {
    out.fontSize = platform::displayFontSize(model->font);
    out.fontName = model->font.fontName;
  }
  return out;
}

class LayoutFitter : public config::TextFitter {
 public:
  config::ScreenFit fitScreen(const config::UI& ui, double width, double height) override {
    config::ScreenFit out;
    auto restriction = std::make_shared<ViewRestriction>(config::UI(ui));
    restriction->type = UIRestrictionType::view;
    auto controller = std::make_shared<RestrictionViewController>();
    controller->restriction = restriction;
    auto root = controller->view();
    root->setFrame(platform::CGRectMake(0, 0, width, height));
    root->layoutIfNeeded();
    auto label = [](const std::shared_ptr<platform::UILabel>& l,
                    const std::shared_ptr<const LabelModel>& m) {
      return fitOf(l ? platform::fitLabel(*l) : platform::TextFit{}, m.get());
    };
    auto button = [](const std::shared_ptr<platform::UIButton>& b,
                     const std::shared_ptr<const ButtonModel>& m) {
      return fitOf(b ? platform::fitButtonTitle(*b) : platform::TextFit{},
                   m ? m->title.get() : nullptr);
    };
    out.title = label(controller->titleLabel, restriction->title);
    out.message = label(controller->messageLabel, restriction->message);
    out.actionTitle = button(controller->actionButton, restriction->actionButton);
    out.cancelTitle = button(controller->cancelButton, restriction->cancelButton);
    return out;
  }

  config::AlertFit fitAlert(const config::UI& ui, double width, double height) override {
    const std::string& action = ui.actionButton.title.text;
    const std::string& cancel = ui.cancelButton.title.text;
    auto alert = platform::UIAlertController::alertControllerWithTitle(
        ui.title.text, ui.message.text, platform::UIAlertControllerStyleAlert);
    if (!action.empty())
      alert->addAction(platform::UIAlertAction::actionWithTitle(
          action, platform::UIAlertActionStyleDefault, nullptr));
    if (!cancel.empty())
      alert->addAction(platform::UIAlertAction::actionWithTitle(
          cancel, platform::UIAlertActionStyleCancel, nullptr));
    const platform::AlertFit fit = platform::fitAlert(*alert, {width, height});
    config::AlertFit out;
    out.title = fitOf(fit.title, nullptr);
    out.message = fitOf(fit.message, nullptr);
    for (const platform::TextFit& a : fit.actions)
      out.actions.push_back(fitOf(a, nullptr));
    return out;
  }
};

}  // namespace

std::unique_ptr<config::TextFitter> layoutFitter() {
  return std::make_unique<LayoutFitter>();
}

}  // namespace kestrova::simulator

namespace kestrova::simulator {

bool fontInstalled(const std::string& name) {
  return platform::UIFont::fontWithName(name, 16).has_value();
}

}  // namespace kestrova::simulator
