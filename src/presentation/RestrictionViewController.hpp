#pragma once
// The full-screen restriction screen: a title, a message, an action button and a cancel
// button over the container's colour or a blur, styled from the restriction's models. Its
// geometry comes from the interface resource "RestrictionViewController" of the library's
// bundle; when that cannot be used, the screen builds the same elements itself.

#include <memory>

#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIVisualEffectView.hpp"
#include "presentation/ModalViewController.hpp"

namespace kestrova {

class RestrictionViewController : public ModalViewController {
 public:
  static constexpr const char* kResourceName = "RestrictionViewController";

  RestrictionViewController();
  // The screen of shown (a default restriction when null).
  explicit RestrictionViewController(std::shared_ptr<ViewRestriction> shown);
  explicit RestrictionViewController(const platform::NSCoder& coder);

  std::shared_ptr<platform::UIVisualEffectView> blurView;
  std::shared_ptr<platform::UILabel> titleLabel;
  std::shared_ptr<platform::UILabel> messageLabel;
  std::shared_ptr<platform::UIButton> actionButton;
  std::shared_ptr<platform::UIButton> cancelButton;

  // actionButtonPressedWithSender: opens the action button's target; the screen stays.
  virtual void actionButtonPressedWithSender(const std::shared_ptr<platform::UIButton>& sender);
  // cancelButtonPressedWithSender: takes the restriction's screen down and clears
  // isRestrictionDisplayed.
  virtual void cancelButtonPressedWithSender(const std::shared_ptr<platform::UIButton>& sender);

  void loadView() override;
  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;

 private:
  void registerConnections();
  void buildScreen();
};

}  // namespace kestrova
