#include "restriction/Models.hpp"

namespace kestrova {

platform::UIColor colorFromHex(const std::string&) {
  return platform::UIColor::blackColor();
}

ViewModel::ViewModel()
    : backgroundColor(platform::UIColor::whiteColor()), alpha(1.0), isBlurred(false) {}
ViewModel::ViewModel(const platform::Dictionary&) : ViewModel() {}
LabelModel::LabelModel()
    : textColor(platform::UIColor::blackColor()), font(platform::UIFont::systemFontOfSize(16.0)) {}
LabelModel::LabelModel(const platform::Dictionary& d)
    : ViewModel(d),
      textColor(platform::UIColor::blackColor()),
      font(platform::UIFont::systemFontOfSize(16.0)) {}
ButtonModel::ButtonModel()
    : cornerRadius(0), title(std::make_shared<LabelModel>()), enabled(false) {}
ButtonModel::ButtonModel(const platform::Dictionary& d)
    : ViewModel(d), cornerRadius(0), title(std::make_shared<LabelModel>()), enabled(true) {}
void ButtonModel::performAction() const {}

}  // namespace kestrova
