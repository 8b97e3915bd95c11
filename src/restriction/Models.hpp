#pragma once
// Style models: how each visual part of a restriction looks, read from a configuration
// sub-dictionary over fixed defaults.

#include <memory>
#include <string>

#include "platform/foundation/Value.hpp"
#include "platform/uikit/UIColor.hpp"
#include "platform/uikit/UIFont.hpp"

namespace kestrova {

// "#RRGGBB" (white space around, any case, one optional "#") to an opaque colour; black when
// the text is not six characters long.
platform::UIColor colorFromHex(const std::string& text);

class ViewModel {
 public:
  ViewModel();
  explicit ViewModel(const platform::Dictionary& dictionary);
  virtual ~ViewModel() = default;

  platform::UIColor backgroundColor;
  double alpha;
  bool isBlurred;
};

class LabelModel : public ViewModel {
 public:
  LabelModel();
  explicit LabelModel(const platform::Dictionary& dictionary);

  std::string text;
  platform::UIColor textColor;
  platform::UIFont font;
};

class ButtonModel : public ViewModel {
 public:
  ButtonModel();
  explicit ButtonModel(const platform::Dictionary& dictionary);

  std::string target;
  double cornerRadius;
  std::shared_ptr<const LabelModel> title;
  bool enabled;

  // Opens target through the application, when it is not empty.
  virtual void performAction() const;
};

}  // namespace kestrova
