#include "platform/uikit/Fit.hpp"

#include "kestrova/render/Layout.hpp"
#include "platform/host/Display.hpp"
#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"

namespace platform {

using kestrova::render::AlertLayout;
using kestrova::render::layOutAlert;
using kestrova::render::layOutView;
using kestrova::render::Text;
namespace display = kestrova::display;

namespace {

TextFit fitOf(const std::optional<Text>& text) {
  if (!text) return {};
  return {static_cast<int>(text->lines.size()), text->truncated};
}

// A view's text, in a box at its own origin (only the sizes matter).
TextFit fitView(const UIView& view) {
  display::View v = display::describeView(view);
  v.subviews.clear();
  return fitOf(layOutView(v));
}

}  // namespace

TextFit fitLabel(const UILabel& label) {
  return fitView(label);
}

TextFit fitButtonTitle(const UIButton& button) {
  display::View v = display::describeView(button);
  // Without a title the button lays out nothing; the fit of an empty title is one empty line.
  if (!v.source) v.source.emplace();
  return fitOf(layOutView(v));
}

AlertFit fitAlert(const UIAlertController& alert, CGSize window) {
  const display::Alert a = display::describeAlert(alert);
  const AlertLayout l = layOutAlert(a, {0, 0, window.width, window.height});
  AlertFit fit;
  fit.title = fitOf(l.title);
  fit.message = fitOf(l.message);
  // A message with no room left at all is not shown.
  if (!l.message && !a.sourceMessage.value_or("").empty()) fit.message = {0, true};
  fit.actions.resize(a.actions.size());
  for (const auto& b : l.buttons)
    if (b.action < fit.actions.size()) fit.actions[b.action] = fitOf(b.title);
  return fit;
}

}  // namespace platform
