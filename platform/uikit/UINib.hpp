#pragma once
// UINib: an interface resource, "<name>.json" in a bundle, that describes views, the
// constraints between them, and how they connect to an owner (outlets set by name, control
// actions sent to selectors by name). Loading is all or nothing: a missing or malformed
// resource, or one that names an outlet or action the owner does not have, builds nothing and
// connects nothing.
//
// {
//   "format": 1,
//   "objects": [ view, ... ],                      top-level views
//   "outlets": { "view": "root", "name": "id" },   owner outlet -> view id
//   "actions": [ { "source": "id", "selector": "pressedWithSender:",
//                  "events": ["touchUpInside"] } ],
//   "constraints": [ { "item": "id", "attribute": "top", "toItem": "id",
//                      "toAttribute": "top", "multiplier": 1, "constant": 0,
//                      "priority": 1000 } ]        installed on the items' common ancestor
// }
// view: "class" (UIView, UILabel, UIButton, UIVisualEffectView), "id", "frame" [x, y, w, h],
//   "backgroundColor", "alpha", "hidden", "userInteractionEnabled", "clipsToBounds",
//   "cornerRadius", "accessibilityIdentifier", "translatesAutoresizingMaskIntoConstraints"
//   (default: true for top-level views, false for subviews), "subviews" [view, ...];
//   UILabel: "text", "textColor", "font", "textAlignment" (left, center, right, justified,
//   natural), "numberOfLines"; UIButton: "buttonType" (custom, system), "title", "titleColor",
//   "font", "enabled"; UIVisualEffectView: "effect" (extraLight, light, dark, regular,
//   prominent), its subviews go into its content view.
// colour: "#RRGGBB", "#RRGGBBAA", "clear", "white" or "black"; font: {"system": size} or
// {"name": PostScript name, "size": size} (the system font of that size when not installed).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/uikit/UIResponder.hpp"
#include "platform/uikit/UIView.hpp"

namespace platform {

class UINib {
 public:
  static constexpr std::size_t kMaxBytes = 1u << 20;
  static constexpr std::size_t kMaxViews = 256;
  static constexpr std::size_t kMaxDepth = 32;

  // The resource "<name>.json" of bundle (the main bundle when none); it is read when
  // instantiated.
  static std::shared_ptr<UINib> nibWithNibName(const std::string& name,
                                               std::shared_ptr<const Bundle> bundle);
  static std::shared_ptr<UINib> nibWithData(std::string bytes);

  // Builds the views and connects them to owner (which must be owned by a shared_ptr, as
  // control targets are not retained). nullopt, with the reason in *error, when nothing was
  // built.
  std::optional<std::vector<std::shared_ptr<UIView>>> instantiateWithOwner(
      UIResponder& owner, std::string* error = nullptr) const;

 private:
  UINib() = default;
  std::string name_;
  std::shared_ptr<const Bundle> bundle_;
  std::optional<std::string> data_;
};

}  // namespace platform
