/*
 * Fills a full-screen view with a restriction's texts, colours and buttons, and passes button
 * presses back to that restriction. Construction registers setters and handlers by name before
 * anything is loaded; loading then fills the five element fields, from the interface resource or,
 * failing that, from code. Styling follows in viewDidLoad and dereferences those fields unchecked,
 * so it depends on loadView having left all five set. The action press leaves the screen up, while
 * the cancel press takes it down and lets a later restriction be shown.
 */
#include "presentation/RestrictionViewController.hpp"

#include "facade/LibraryBundle.hpp"
#include "platform/uikit/UINib.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "restriction/Models.hpp"

namespace kestrova {

namespace {

using platform::UIButton;
using platform::UIColor;
using platform::UIControlStateNormal;

const char* const kActionSelector = "actionButtonPressedWithSender:";
const char* const kCancelSelector = "cancelButtonPressedWithSender:";

// The setter keeps a reference to the field, so it must not be called once the controller is gone.
// A view of another class gives false and leaves the field as it was.
template <class T>
platform::UIResponder::OutletSetter outlet(std::shared_ptr<T>& field) {
  return [&field](const std::shared_ptr<platform::UIView>& v) {
    auto typed = std::dynamic_pointer_cast<T>(v);
    if (!typed) return false;
    field = std::move(typed);
    return true;
  };
}

// A null model leaves the label as the interface made it.
void styleLabel(platform::UILabel& label, const std::shared_ptr<const LabelModel>& m) {
  if (!m) return;
  label.setText(m->text);
  label.setFont(m->font);
  label.setTextColor(m->textColor);
}

// A disabled button keeps the look the interface gave it and is hidden.
void styleButton(UIButton& button, const std::shared_ptr<const ButtonModel>& m) {
  if (!m) return;
  button.setHidden(!m->enabled);
  if (!m->enabled) return;
  const auto& caption = m->title;
  // Without a caption the title becomes empty, while the font and title colour stay as they were.
  button.setTitle(caption ? caption->text : std::string(), UIControlStateNormal);
  button.setBackgroundColor(m->backgroundColor);
  button.layer().setCornerRadius(m->cornerRadius);
  if (caption) {
    if (const auto& label = button.titleLabel()) label->setFont(caption->font);
    button.setTitleColor(caption->textColor, UIControlStateNormal);
  }
}

}  // namespace

RestrictionViewController::RestrictionViewController()
    : RestrictionViewController(std::shared_ptr<ViewRestriction>()) {}

RestrictionViewController::RestrictionViewController(std::shared_ptr<ViewRestriction> shown)
    : ModalViewController(std::string(kResourceName), libraryBundle(), std::move(shown)) {
  registerConnections();
}

RestrictionViewController::RestrictionViewController(const platform::NSCoder& coder)
    : ModalViewController(coder) {
  registerConnections();
}

void RestrictionViewController::registerConnections() {
  registerOutlet("blurView", outlet(blurView));
  registerOutlet("titleLabel", outlet(titleLabel));
  registerOutlet("messageLabel", outlet(messageLabel));
  registerOutlet("actionButton", outlet(actionButton));
  registerOutlet("cancelButton", outlet(cancelButton));
  registerAction(kActionSelector, [this](const std::shared_ptr<platform::UIView>& sender) {
    // A sender that is not a button arrives as null; the handlers ignore the sender, so the press
    // still works.
    actionButtonPressedWithSender(std::dynamic_pointer_cast<UIButton>(sender));
  });
  registerAction(kCancelSelector, [this](const std::shared_ptr<platform::UIView>& sender) {
    cancelButtonPressedWithSender(std::dynamic_pointer_cast<UIButton>(sender));
  });
}

void RestrictionViewController::loadView() {
  ModalViewController::loadView();
  // A partial load counts as a failure: with four elements connected and one missing, the whole
  // screen is built again, since viewDidLoad needs them all.
  if (!nibLoadError().empty() || !blurView || !titleLabel || !messageLabel || !actionButton ||
      !cancelButton)
    buildScreen();
}

// The screen has one description, the library's own interface resource: when the one this
// screen was asked to load (from another bundle, or broken) cannot be used, the library's copy
// is. Only when even that cannot be used (no build that passed its tests) are the five elements
// made bare, stacked down the screen, so that the screen still shows its texts and can be left.
void RestrictionViewController::buildScreen() {
  // Cleared first so that the check below sees what the second load connected, not leftovers of
  // the first.
  blurView.reset();
  titleLabel.reset();
  messageLabel.reset();
  actionButton.reset();
  cancelButton.reset();
  setView(nullptr);
  std::string error;
  if (platform::UINib::nibWithNibName(std::string(kResourceName), libraryBundle())
          ->instantiateWithOwner(*this, &error) &&
      view() && blurView && titleLabel && messageLabel && actionButton && cancelButton)
    return;

  // On a 400 by 800 screen the side margins of 16 leave a width of 368; the title spans 160 to 280
  // from the top, the message 280 to 520, the action button 676 to 726 and the cancel button 734
  // to 784.
  const platform::CGRect bounds = platform::UIScreen::mainScreen().bounds();
  auto root = std::make_shared<platform::UIView>(bounds);
  root->setBackgroundColor(UIColor::whiteColor());
  const double w = bounds.size.width, h = bounds.size.height;
  blurView = std::make_shared<platform::UIVisualEffectView>(
      platform::UIBlurEffect::effectWithStyle(platform::UIBlurEffectStyleLight));
  blurView->setFrame(bounds);
  blurView->setHidden(true);
  titleLabel = std::make_shared<platform::UILabel>();
  titleLabel->setFrame({{16, h * 0.2}, {w - 32, h * 0.15}});
  messageLabel = std::make_shared<platform::UILabel>();
  messageLabel->setFrame({{16, h * 0.35}, {w - 32, h * 0.3}});
  for (const auto& label : {titleLabel, messageLabel}) {
    label->setNumberOfLines(0);
    label->setTextAlignment(platform::NSTextAlignmentCenter);
  }
  actionButton = UIButton::buttonWithType(platform::UIButtonTypeSystem);
  actionButton->setFrame({{16, h - 124}, {w - 32, 50}});
  cancelButton = UIButton::buttonWithType(platform::UIButtonTypeSystem);
  cancelButton->setFrame({{16, h - 66}, {w - 32, 50}});
  blurView->setAccessibilityIdentifier("blurView");
  titleLabel->setAccessibilityIdentifier("titleLabel");
  messageLabel->setAccessibilityIdentifier("messageLabel");
  actionButton->setAccessibilityIdentifier("actionButton");
  cancelButton->setAccessibilityIdentifier("cancelButton");
  // Later subviews lie in front, so the blur goes first to stay behind the texts and buttons.
  for (const std::shared_ptr<platform::UIView>& v :
       std::initializer_list<std::shared_ptr<platform::UIView>>{blurView, titleLabel, messageLabel,
                                                                actionButton, cancelButton})
    root->addSubview(v);
  // The selectors are those registerConnections registered, so presses reach the same handlers as
  // with a loaded interface.
  if (auto self = sharedAs<platform::UIResponder>()) {
    actionButton->addTarget(self, kActionSelector, platform::UIControlEventTouchUpInside);
    cancelButton->addTarget(self, kCancelSelector, platform::UIControlEventTouchUpInside);
  }
  setView(root);
}

void RestrictionViewController::viewDidLoad() {
  ModalViewController::viewDidLoad();
  if (!restriction) return;
  const ViewRestriction& r = *restriction;
  auto root = view();
  if (r.container) {
    root->setBackgroundColor(r.container->backgroundColor);
    root->setAlpha(r.container->alpha);
  }
  // Decided after the container's colour, because a blur replaces that colour with clear; the
  // container's alpha still applies.
  blurView->setHidden(true);
  if (r.container && r.container->isBlurred) {
    root->setBackgroundColor(UIColor::clearColor());
    blurView->setHidden(false);
  }
  styleLabel(*titleLabel, r.title);
  styleLabel(*messageLabel, r.message);
  styleButton(*actionButton, r.actionButton);
  styleButton(*cancelButton, r.cancelButton);
}

void RestrictionViewController::didReceiveMemoryWarning() {
  ModalViewController::didReceiveMemoryWarning();
}

void RestrictionViewController::actionButtonPressedWithSender(
    const std::shared_ptr<platform::UIButton>&) {
  if (restriction && restriction->actionButton) restriction->actionButton->performAction();
}

void RestrictionViewController::cancelButtonPressedWithSender(
    const std::shared_ptr<platform::UIButton>&) {
  auto self = sharedAs<RestrictionViewController>();  // dismissing releases the window's hold
  // A local hold, so the restriction outlives whatever links the dismissal breaks.
  auto r = restriction;
  if (r && r->controller) {
    auto shown = r->controller;  // dismissing it clears r->controller
    shown->dismissViewControllerAnimated(true, nullptr);
  }
  // Cleared even when there was no controller to dismiss: while it is set, RestrictionManager
  // neither prepares nor displays another restriction.
  isRestrictionDisplayed = false;
}

}  // namespace kestrova
