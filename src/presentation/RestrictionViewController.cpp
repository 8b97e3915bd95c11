/*
 * Shows a restriction's title, message and two buttons over a colour or a blur, and routes their
 * taps. The constructors register outlets and actions by name before the view loads, so that the
 * interface resource can fill the fields; loadView builds the elements in code when that leaves
 * any of them unusable. viewDidLoad then lays the restriction's models over whichever layout was
 * made. Taps come back through the selector names: one opens the model's target, the other
 * dismisses the screen the restriction holds.
 */
#include "presentation/RestrictionViewController.hpp"

#include "facade/LibraryBundle.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "restriction/Models.hpp"

namespace kestrova {

namespace {

using platform::UIButton;
using platform::UIColor;
using platform::UIControlStateNormal;

const char* const kActionSelector = "actionButtonPressedWithSender:";
const char* const kCancelSelector = "cancelButtonPressedWithSender:";

// The setter keeps a reference to the field, so it is valid only while the controller owning that
// field lives.
template <class T>
platform::UIResponder::OutletSetter outlet(std::shared_ptr<T>& field) {
  return [&field](const std::shared_ptr<platform::UIView>& v) {
    auto typed = std::dynamic_pointer_cast<T>(v);
    // A null view or one of another class leaves the field as it was, and loadView then finds it
    // empty.
    if (!typed) return false;
    field = std::move(typed);
    return true;
  };
}

// A null model keeps the look the label already has. The model's backgroundColor, read from the
// same "color" key as the text colour, is not applied here.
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
  // A model without a caption clears the title instead of leaving an earlier one such as "Open".
  button.setTitle(caption ? caption->text : std::string(), UIControlStateNormal);
  // With no text "color" in its dictionary the model holds white, which replaces the tint
  // buildScreen gives the action button; likewise a missing "radius" gives square corners, not 12.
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

// The names must match those in the interface resource. The actions capture a plain this: a shared
// pointer stored in the controller itself would keep it alive for ever.
void RestrictionViewController::registerConnections() {
  registerOutlet("blurView", outlet(blurView));
  registerOutlet("titleLabel", outlet(titleLabel));
  registerOutlet("messageLabel", outlet(messageLabel));
  registerOutlet("actionButton", outlet(actionButton));
  registerOutlet("cancelButton", outlet(cancelButton));
  registerAction(kActionSelector, [this](const std::shared_ptr<platform::UIView>& sender) {
    actionButtonPressedWithSender(std::dynamic_pointer_cast<UIButton>(sender));
  });
  registerAction(kCancelSelector, [this](const std::shared_ptr<platform::UIView>& sender) {
    cancelButtonPressedWithSender(std::dynamic_pointer_cast<UIButton>(sender));
  });
}

void RestrictionViewController::loadView() {
  ModalViewController::loadView();
  // One missing element is enough to rebuild them all, so the fields do not mix views of two
  // trees. viewDidLoad dereferences the five without checking them.
  if (!nibLoadError().empty() || !blurView || !titleLabel || !messageLabel || !actionButton ||
      !cancelButton)
    buildScreen();
}

// The same screen as the interface resource describes, for when it cannot be used.
void RestrictionViewController::buildScreen() {
  auto root = std::make_shared<platform::UIView>(platform::UIScreen::mainScreen().bounds());
  root->setBackgroundColor(UIColor::whiteColor());

  blurView = std::make_shared<platform::UIVisualEffectView>(
      platform::UIBlurEffect::effectWithStyle(platform::UIBlurEffectStyleLight));
  blurView->setHidden(true);
  blurView->setAccessibilityIdentifier("blurView");

  auto label = [](double size, const char* identifier) {
    auto l = std::make_shared<platform::UILabel>();
    l->setFont(platform::UIFont::systemFontOfSize(size));
    l->setTextAlignment(platform::NSTextAlignmentCenter);
    // Zero means no limit on lines, so long configured text wraps.
    l->setNumberOfLines(0);
    l->setAccessibilityIdentifier(identifier);
    return l;
  };
  titleLabel = label(24, "titleLabel");
  messageLabel = label(17, "messageLabel");
  messageLabel->setTextColor(UIColor::initWithRed(0x3C / 255.0, 0x3C / 255.0, 0x43 / 255.0, 1));

  const UIColor tint = UIButton::systemTintColor();
  auto button = [&](const char* title, const char* identifier, bool filled) {
    auto b = UIButton::buttonWithType(platform::UIButtonTypeSystem);
    b->setTitle(std::string(title), UIControlStateNormal);
    b->setTitleColor(filled ? UIColor::whiteColor() : tint, UIControlStateNormal);
    if (filled) b->setBackgroundColor(tint);
    b->layer().setCornerRadius(12);
    b->titleLabel()->setFont(platform::UIFont::systemFontOfSize(17));
    b->setAccessibilityIdentifier(identifier);
    return b;
  };
  actionButton = button("Open", "actionButton", true);
  cancelButton = button("Close", "cancelButton", false);

  // The order is the stacking order: the blur goes in first and lies beneath the text and buttons.
  std::vector<std::shared_ptr<platform::UIView>> parts = {blurView, titleLabel, messageLabel,
                                                          actionButton, cancelButton};
  for (const auto& v : parts) {
    // Otherwise the autoresizing mask would add constraints of its own that conflict with the ones
    // below.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(v);
  }
  // The trailing inset is negated to move inwards: with 32 in a root 390 wide, the view runs from
  // 32 to 358.
  auto pinSides = [&](platform::UIView& v, double inset) {
    return std::vector{v.leadingAnchor().constraintEqualToAnchor(root->leadingAnchor(), inset),
                       v.trailingAnchor().constraintEqualToAnchor(root->trailingAnchor(), -inset)};
  };
  // Title and message hang together around the middle, the buttons stack up from the bottom. In a
  // root 800 high the message is centred at 340 and 240 high (220 to 460), the title spans 132 to
  // 204, the action button 648 to 698 and the cancel button 710 to 760.
  std::vector<std::shared_ptr<platform::NSLayoutConstraint>> constraints = {
      blurView->topAnchor().constraintEqualToAnchor(root->topAnchor()),
      blurView->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor()),
      messageLabel->centerYAnchor().constraintEqualToAnchor(root->centerYAnchor(), -60),
      messageLabel->heightAnchor().constraintEqualToAnchor(root->heightAnchor(), 0.3, 0),
      titleLabel->bottomAnchor().constraintEqualToAnchor(messageLabel->topAnchor(), -16),
      titleLabel->heightAnchor().constraintEqualToConstant(72),
      cancelButton->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor(), -40),
      cancelButton->heightAnchor().constraintEqualToConstant(50),
      actionButton->bottomAnchor().constraintEqualToAnchor(cancelButton->topAnchor(), -12),
      actionButton->heightAnchor().constraintEqualToConstant(50),
  };
  const std::pair<platform::UIView*, double> insets[] = {{blurView.get(), 0.0},
                                                         {titleLabel.get(), 32.0},
                                                         {messageLabel.get(), 32.0},
                                                         {actionButton.get(), 24.0},
                                                         {cancelButton.get(), 24.0}};
  for (const auto& [view, inset] : insets)
    for (auto& c : pinSides(*view, inset))
      constraints.push_back(std::move(c));
  // Added once the views are in root, since a constraint needs its two views in one hierarchy.
  root->addConstraints(constraints);

  // The selectors are those registerConnections registered, so taps reach the same handlers as
  // with the interface resource.
  if (auto self = sharedAs<platform::UIResponder>()) {
    actionButton->addTarget(self, kActionSelector, platform::UIControlEventTouchUpInside);
    cancelButton->addTarget(self, kCancelSelector, platform::UIControlEventTouchUpInside);
  }
  for (const auto& v : parts)
    v->clearRecordedProperties();
  // The title labels belong to the buttons and are not in parts, so the loop misses them.
  actionButton->titleLabel()->clearRecordedProperties();
  cancelButton->titleLabel()->clearRecordedProperties();
  root->clearRecordedProperties();
  setView(root);
}

void RestrictionViewController::viewDidLoad() {
  ModalViewController::viewDidLoad();
  if (!restriction) return;
  const ViewRestriction& r = *restriction;
  auto root = view();
  if (r.container) {
    root->setBackgroundColor(r.container->backgroundColor);
    // The root's alpha fades its subviews too, text and buttons included.
    root->setAlpha(r.container->alpha);
  }
  blurView->setHidden(true);
  if (r.container && r.container->isBlurred) {
    // Must follow the container's colour above: the blur replaces that colour, while the
    // container's alpha still applies.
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
  // An empty target makes the tap do nothing, as performAction returns early.
  if (restriction && restriction->actionButton) restriction->actionButton->performAction();
}

void RestrictionViewController::cancelButtonPressedWithSender(
    const std::shared_ptr<platform::UIButton>&) {
  auto self = sharedAs<RestrictionViewController>();  // dismissing releases the window's hold
  auto r = restriction;
  if (r && r->controller) {
    auto shown = r->controller;  // dismissing it clears r->controller
    shown->dismissViewControllerAnimated(true, nullptr);
  }
  // Cleared even when no controller was held, and without waiting for a completion: while it is
  // set, RestrictionManager puts no further restriction on screen.
  isRestrictionDisplayed = false;
}

}  // namespace kestrova
