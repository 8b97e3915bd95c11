/*
 * Turns configuration values into the style objects that the restriction screen reads. The
 * dictionary constructors only parse, then delegate to the typed ones, so both routes give the
 * same model for the same values.
 */
#include "restriction/Models.hpp"

#include <utility>

#include "kestrova/config/Read.hpp"
#include "platform/uikit/UIApplication.hpp"

namespace kestrova {

platform::UIColor toUIColor(const config::Color& c) {
  return platform::UIColor::initWithRed(c.red, c.green, c.blue, c.alpha);
}

platform::UIColor colorFromHex(const std::string& text) {
  return toUIColor(config::colorFromHex(text));
}

ViewModel::ViewModel()
    : backgroundColor(platform::UIColor::whiteColor()), alpha(1.0), isBlurred(false) {}

ViewModel::ViewModel(const platform::Dictionary& dictionary)
    : ViewModel(config::readView(dictionary)) {}

ViewModel::ViewModel(const config::View& view)
    : backgroundColor(toUIColor(view.backgroundColor)),
      alpha(view.alpha),
      isBlurred(view.isBlurred) {}

LabelModel::LabelModel()
    : textColor(platform::UIColor::blackColor()), font(platform::UIFont::systemFontOfSize(16.0)) {}

LabelModel::LabelModel(const platform::Dictionary& dictionary)
    : LabelModel(config::readLabel(dictionary)) {}

// The base copies its part before the text is moved out. A named font that cannot be made falls
// back to the 16-point system font and drops the requested size: an unknown name at size 24 still
// gives 16.
LabelModel::LabelModel(config::Label&& label)
    : ViewModel(label),
      text(std::move(label.text)),
      textColor(toUIColor(label.textColor)),
      font(label.font ? platform::UIFont::fontWithName(label.font->name, label.font->size)
                            .value_or(platform::UIFont::systemFontOfSize(16.0))
                      : platform::UIFont::systemFontOfSize(16.0)) {}

// The title is a default label, not null, so its text is empty; being disabled, the button is
// hidden when styled.
ButtonModel::ButtonModel()
    : cornerRadius(0), title(std::make_shared<LabelModel>()), enabled(false) {}

ButtonModel::ButtonModel(const platform::Dictionary& dictionary)
    : ButtonModel(config::readButton(dictionary)) {}

ButtonModel::ButtonModel(config::Button&& button)
    : ViewModel(button),
      target(std::move(button.target)),
      cornerRadius(button.cornerRadius),
      title(std::make_shared<LabelModel>(std::move(button.title))),
      enabled(button.enabled) {}

// Does not look at enabled: the screen keeps a disabled button from being pressed by hiding it.
void ButtonModel::performAction() const {
  if (target.empty()) return;
  platform::UIApplication::sharedApplication().openURL(target);
}

}  // namespace kestrova
