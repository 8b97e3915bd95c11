#pragma once
// Style models: how each visual part of a restriction looks, read from a configuration
// sub-dictionary over fixed defaults. A key whose value is of another kind than the one each
// constructor names counts as absent.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.hpp"
#include "platform/uikit/UIColor.hpp"
#include "platform/uikit/UIFont.hpp"

namespace kestrova {

// "#RRGGBB" (white space around, any case, one optional "#") to an opaque colour; black when
// the text is not six characters long.
platform::UIColor colorFromHex(const std::string& text);

// The "alpha" reading: the whole text as one C-locale floating-point number, or nullopt.
std::optional<double> decimalNumber(const std::string& text);

// NSString floatValue: the leading number after leading white space, as a 32-bit float
// widened; 0 when the text does not begin with a number.
double floatValue(const std::string& text);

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
