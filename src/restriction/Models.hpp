#pragma once
// Style models: how each visual part of a restriction looks, read from a configuration
// sub-dictionary over fixed defaults (the configuration library's reader: a key whose value is
// of another kind than the one each constructor names counts as absent), or built from the
// typed value it reads.

#include <memory>
#include <string>

#include "kestrova/config/Configuration.hpp"
#include "kestrova/config/Text.hpp"
#include "platform/foundation/Value.hpp"
#include "platform/uikit/UIColor.hpp"
#include "platform/uikit/UIFont.hpp"

namespace kestrova {

// "#RRGGBB" (white space around, any case, one optional "#") to an opaque colour; black when
// the text is not six characters long (config::colorFromHex).
platform::UIColor colorFromHex(const std::string& text);
platform::UIColor toUIColor(const config::Color& color);

using config::decimalNumber;  // the "alpha" reading
using config::floatValue;     // the "radius" and "size" reading

class ViewModel {
 public:
  ViewModel();
  explicit ViewModel(const platform::Dictionary& dictionary);
  explicit ViewModel(const config::View& view);
  virtual ~ViewModel() = default;

  platform::UIColor backgroundColor;
  double alpha;
  bool isBlurred;
};

class LabelModel : public ViewModel {
 public:
  LabelModel();
  explicit LabelModel(const platform::Dictionary& dictionary);
  explicit LabelModel(config::Label&& label);

  std::string text;
  platform::UIColor textColor;
  platform::UIFont font;
};

class ButtonModel : public ViewModel {
 public:
  ButtonModel();
  explicit ButtonModel(const platform::Dictionary& dictionary);
  explicit ButtonModel(config::Button&& button);

  std::string target;
  double cornerRadius;
  std::shared_ptr<const LabelModel> title;
  bool enabled;

  // Opens target through the application, when it is not empty.
  virtual void performAction() const;
};

}  // namespace kestrova
