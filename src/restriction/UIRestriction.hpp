#pragma once
// What the library shows when the running version is frozen: its kind and five style models.

#include <memory>

#include "kestrova/config/Configuration.hpp"
#include "platform/foundation/Value.hpp"
#include "restriction/Models.hpp"

namespace kestrova {

enum class UIRestrictionType { popup, view, unknown };

class UIRestriction : public std::enable_shared_from_this<UIRestriction> {
 public:
  UIRestriction();
  // Reads "background", "title", "message", "action_button" and "cancel_button", in that
  // order; a value that is not a dictionary counts as absent. type stays unknown (the factory
  // sets it).
  explicit UIRestriction(const platform::Dictionary& ui);
  // The five models built from the typed ui; type stays unknown.
  explicit UIRestriction(config::UI&& ui);
  virtual ~UIRestriction() = default;

  UIRestrictionType type = UIRestrictionType::unknown;
  std::shared_ptr<const ViewModel> container;
  std::shared_ptr<const LabelModel> title;
  std::shared_ptr<const LabelModel> message;
  std::shared_ptr<const ButtonModel> actionButton;
  std::shared_ptr<const ButtonModel> cancelButton;

  // Shows the restriction; the plain restriction shows nothing. Main thread only.
  virtual void display();
  // Builds ahead what display() would build, without showing it; display() then shows that.
  // What was built lives as long as the returned hold (nullptr: nothing to build ahead).
  // Main thread only.
  virtual std::shared_ptr<void> prepare();

  // "type" "popup": an AlertRestriction; "view": a ViewRestriction; anything else: a plain one.
  static std::shared_ptr<UIRestriction> makeRestriction(const platform::Dictionary& ui);
};

// Whether a restriction screen or alert is on screen. Main thread only.
extern bool isRestrictionDisplayed;

}  // namespace kestrova
