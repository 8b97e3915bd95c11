#include "platform/uikit/UINib.hpp"

#include <cmath>
#include <map>

#include "platform/foundation/JSON.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UIFont.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIVisualEffectView.hpp"

namespace platform {

namespace {

struct Loader {
  std::string error;
  std::map<std::string, std::shared_ptr<UIView>> byId;
  std::vector<std::shared_ptr<UIView>> all;

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  bool number(const Value& v, const std::string& what, CGFloat& out) {
    if (!v.isNumber() || v.boolean()) return fail(what + ": expected a number");
    const double d = v.doubleValue();
    if (!std::isfinite(d)) return fail(what + ": not a finite number");
    out = d;
    return true;
  }

  bool boolean(const Value& v, const std::string& what, bool& out) {
    if (!v.boolean()) return fail(what + ": expected true or false");
    out = *v.boolean();
    return true;
  }

  bool text(const Value& v, const std::string& what, std::string& out) {
    if (!v.string()) return fail(what + ": expected text");
    out = *v.string();
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool color(const Value& v, const std::string& what, UIColor& out) {
    std::string s;
    if (!text(v, what, s)) return false;
    if (s == "clear") return out = UIColor::clearColor(), true;
    if (s == "white") return out = UIColor::whiteColor(), true;
    if (s == "black") return out = UIColor::blackColor(), true;
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return fail(what + ": bad colour " + s);
    double c[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i * 2 + 1 < s.size(); ++i) {
      const int hi = hexDigit(s[1 + 2 * i]), lo = hexDigit(s[2 + 2 * i]);
      if (hi < 0 || lo < 0) return fail(what + ": bad colour " + s);
      c[i] = (hi * 16 + lo) / 255.0;
    }
    out = UIColor::initWithRed(c[0], c[1], c[2], c[3]);
    return true;
  }

  bool font(const Value& v, const std::string& what, UIFont& out) {
    const Dictionary* d = v.dictionary();
    if (!d) return fail(what + ": expected a font dictionary");
    CGFloat size = 0;
    if (const Value* system = find(d, "system")) {
      if (d->size() != 1 || !number(*system, what + ".system", size))
        return fail(what + ": bad font");
      out = UIFont::systemFontOfSize(size);
      return true;
    }
    std::string name;
    const Value* n = find(d, "name");
    const Value* s = find(d, "size");
    if (!n || !s || d->size() != 2 || !text(*n, what + ".name", name) ||
        !number(*s, what + ".size", size))
      return fail(what + ": a font has \"system\", or \"name\" and \"size\"");
    out = UIFont::fontWithName(name, size).value_or(UIFont::systemFontOfSize(size));
    return true;
  }

  template <class E>
  bool choice(const Value& v, const std::string& what,
              std::initializer_list<std::pair<const char*, E>> names, E& out) {
    std::string s;
    if (!text(v, what, s)) return false;
    for (const auto& [name, value] : names)
      if (s == name) return out = value, true;
    return fail(what + ": unknown value " + s);
  }

  bool view(const Value& value, std::size_t depth, bool topLevel, std::shared_ptr<UIView>& out) {
    if (depth > UINib::kMaxDepth) return fail("views nested too deeply");
    if (all.size() >= UINib::kMaxViews) return fail("too many views");
    const Dictionary* d = value.dictionary();
    if (!d) return fail("a view must be a dictionary");
    std::string cls;
    const Value* c = find(d, "class");
    if (!c || !text(*c, "class", cls)) return fail("a view needs a \"class\"");

    std::shared_ptr<UILabel> label;
    std::shared_ptr<UIButton> button;
    std::shared_ptr<UIVisualEffectView> effect;
    if (cls == "UIView") {
      out = std::make_shared<UIView>();
    } else if (cls == "UILabel") {
      out = label = std::make_shared<UILabel>();
    } else if (cls == "UIButton") {
      UIButtonType type = UIButtonTypeCustom;
      if (const Value* t = find(d, "buttonType");
          t && !choice<UIButtonType>(
                   *t, "buttonType",
                   {{"custom", UIButtonTypeCustom}, {"system", UIButtonTypeSystem}}, type))
        return false;
      out = button = UIButton::buttonWithType(type);
    } else if (cls == "UIVisualEffectView") {
      out = effect = std::make_shared<UIVisualEffectView>();
    } else {
      return fail("unknown view class " + cls);
    }
    all.push_back(out);
    out->setTranslatesAutoresizingMaskIntoConstraints(topLevel);

    std::string id = "(" + cls + ")";
    if (const Value* v = find(d, "id")) {
      if (!text(*v, "id", id) || id.empty()) return fail("a view id must be non-empty text");
      if (!byId.emplace(id, out).second) return fail("duplicate view id " + id);
    }

    for (const auto& [key, v] : *d) {
      const std::string what = id + "." + key;
      CGFloat n = 0;
      bool b = false;
      std::string s;
      UIColor col;
      UIFont f;
      if (key == "class" || key == "id" || key == "subviews") continue;
      if (key == "frame") {
        const Array* a = v.array();
        CGFloat r[4];
        if (!a || a->size() != 4) return fail(what + ": expected [x, y, width, height]");
        for (std::size_t i = 0; i < 4; ++i)
          if (!number((*a)[i], what, r[i])) return false;
        out->setFrame(CGRectMake(r[0], r[1], r[2], r[3]));
      } else if (key == "backgroundColor") {
        if (!color(v, what, col)) return false;
        out->setBackgroundColor(col);
      } else if (key == "alpha") {
        if (!number(v, what, n)) return false;
        out->setAlpha(n);
      } else if (key == "hidden") {
        if (!boolean(v, what, b)) return false;
        out->setHidden(b);
      } else if (key == "userInteractionEnabled") {
        if (!boolean(v, what, b)) return false;
        out->setUserInteractionEnabled(b);
      } else if (key == "clipsToBounds") {
        if (!boolean(v, what, b)) return false;
        out->setClipsToBounds(b);
      } else if (key == "cornerRadius") {
        if (!number(v, what, n)) return false;
        out->layer().setCornerRadius(n);
      } else if (key == "accessibilityIdentifier") {
        if (!text(v, what, s)) return false;
        out->setAccessibilityIdentifier(s);
      } else if (key == "translatesAutoresizingMaskIntoConstraints") {
        if (!boolean(v, what, b)) return false;
        out->setTranslatesAutoresizingMaskIntoConstraints(b);
      } else if (label && key == "text") {
        if (!text(v, what, s)) return false;
        label->setText(s);
      } else if (label && key == "textColor") {
        if (!color(v, what, col)) return false;
        label->setTextColor(col);
      } else if (label && key == "font") {
        if (!font(v, what, f)) return false;
        label->setFont(f);
      } else if (label && key == "textAlignment") {
        NSTextAlignment align = NSTextAlignmentNatural;
        if (!choice<NSTextAlignment>(v, what,
                                     {{"left", NSTextAlignmentLeft},
                                      {"center", NSTextAlignmentCenter},
                                      {"right", NSTextAlignmentRight},
                                      {"justified", NSTextAlignmentJustified},
                                      {"natural", NSTextAlignmentNatural}},
                                     align))
          return false;
        label->setTextAlignment(align);
      } else if (label && key == "numberOfLines") {
        if (!number(v, what, n) || n < 0 || n > 10000 || n != std::floor(n))
          return fail(what + ": expected a line count");
        label->setNumberOfLines(static_cast<int>(n));
      } else if (button && key == "buttonType") {
        continue;  // read when the button was made
      } else if (button && key == "title") {
        if (!text(v, what, s)) return false;
        button->setTitle(s, UIControlStateNormal);
      } else if (button && key == "titleColor") {
        if (!color(v, what, col)) return false;
        button->setTitleColor(col, UIControlStateNormal);
      } else if (button && key == "font") {
        if (!font(v, what, f)) return false;
        button->titleLabel()->setFont(f);
      } else if (button && key == "enabled") {
        if (!boolean(v, what, b)) return false;
        button->setEnabled(b);
      } else if (effect && key == "effect") {
        UIBlurEffectStyle style = UIBlurEffectStyleLight;
        if (!choice<UIBlurEffectStyle>(v, what,
                                       {{"extraLight", UIBlurEffectStyleExtraLight},
                                        {"light", UIBlurEffectStyleLight},
                                        {"dark", UIBlurEffectStyleDark},
                                        {"regular", UIBlurEffectStyleRegular},
                                        {"prominent", UIBlurEffectStyleProminent}},
                                       style))
          return false;
        effect->setEffect(UIBlurEffect::effectWithStyle(style));
      } else {
        return fail(what + ": unknown property for " + cls);
      }
    }

    if (const Value* subs = find(d, "subviews")) {
      const Array* a = subs->array();
      if (!a) return fail(id + ".subviews: expected a list");
      auto parent = effect ? effect->contentView() : out;
      for (const auto& sv : *a) {
        std::shared_ptr<UIView> child;
        if (!view(sv, depth + 1, false, child)) return false;
        parent->addSubview(child);
      }
    }
    return true;
  }

  bool attribute(const Value& v, const std::string& what, NSLayoutAttribute& out) {
    return choice<NSLayoutAttribute>(v, what,
                                     {{"left", NSLayoutAttributeLeft},
                                      {"right", NSLayoutAttributeRight},
                                      {"top", NSLayoutAttributeTop},
                                      {"bottom", NSLayoutAttributeBottom},
                                      {"leading", NSLayoutAttributeLeading},
                                      {"trailing", NSLayoutAttributeTrailing},
                                      {"width", NSLayoutAttributeWidth},
                                      {"height", NSLayoutAttributeHeight},
                                      {"centerX", NSLayoutAttributeCenterX},
                                      {"centerY", NSLayoutAttributeCenterY}},
                                     out);
  }

  std::shared_ptr<UIView> item(const Value* v, const std::string& what) {
    std::string id;
    if (!v || !text(*v, what, id)) return fail(what + ": expected a view id"), nullptr;
    auto it = byId.find(id);
    if (it == byId.end()) return fail(what + ": no view with id " + id), nullptr;
    return it->second;
  }

  static bool sameAxis(NSLayoutAttribute a, NSLayoutAttribute b) {
    auto kind = [](NSLayoutAttribute x) {
      switch (x) {
        case NSLayoutAttributeLeft:
        case NSLayoutAttributeRight:
        case NSLayoutAttributeLeading:
        case NSLayoutAttributeTrailing:
        case NSLayoutAttributeCenterX:
          return 0;
        case NSLayoutAttributeTop:
        case NSLayoutAttributeBottom:
        case NSLayoutAttributeCenterY:
          return 1;
        default:
          return 2;
      }
    };
    return kind(a) == kind(b);
  }

  bool constraint(const Value& value, std::size_t index,
                  std::vector<std::shared_ptr<NSLayoutConstraint>>& out) {
    const std::string what = "constraints[" + std::to_string(index) + "]";
    const Dictionary* d = value.dictionary();
    if (!d) return fail(what + ": expected a dictionary");
    for (const auto& [key, v] : *d)
      if (key != "item" && key != "attribute" && key != "toItem" && key != "toAttribute" &&
          key != "multiplier" && key != "constant" && key != "priority")
        return fail(what + ": unknown key " + key);
    auto first = item(find(d, "item"), what + ".item");
    if (!first) return false;
    NSLayoutAttribute a = NSLayoutAttributeNotAnAttribute, b = NSLayoutAttributeNotAnAttribute;
    const Value* av = find(d, "attribute");
    if (!av || !attribute(*av, what + ".attribute", a)) return fail(what + ": needs an attribute");
    std::shared_ptr<UIView> second;
    if (const Value* to = find(d, "toItem")) {
      second = item(to, what + ".toItem");
      if (!second) return false;
      const Value* bv = find(d, "toAttribute");
      if (bv) {
        if (!attribute(*bv, what + ".toAttribute", b)) return false;
      } else {
        b = a;
      }
      if (!sameAxis(a, b)) return fail(what + ": attributes of different kinds");
    } else if (find(d, "toAttribute")) {
      return fail(what + ": toAttribute without toItem");
    } else if (sameAxis(a, NSLayoutAttributeTop) || sameAxis(a, NSLayoutAttributeLeft)) {
      return fail(what + ": only a size can equal a constant");
    }
    CGFloat multiplier = 1, constant = 0, priority = UILayoutPriorityRequired;
    if (const Value* v = find(d, "multiplier"); v && !number(*v, what + ".multiplier", multiplier))
      return false;
    if (const Value* v = find(d, "constant"); v && !number(*v, what + ".constant", constant))
      return false;
    if (const Value* v = find(d, "priority"); v && !number(*v, what + ".priority", priority))
      return false;
    if (priority < 1 || priority > 1000) return fail(what + ": priority out of 1...1000");
    auto c = NSLayoutConstraint::constraintWithItem(first, a, NSLayoutRelationEqual, second, b,
                                                    multiplier, constant);
    c->setPriority(static_cast<UILayoutPriority>(priority));
    out.push_back(std::move(c));
    return true;
  }

  static bool commonRoot(const std::shared_ptr<UIView>& a, const std::shared_ptr<UIView>& b) {
    if (!b) return true;
    auto top = [](std::shared_ptr<UIView> v) {
      while (auto p = v->superview())
        v = p;
      return v;
    };
    return top(a) == top(b);
  }
};

// Reading the resource's JSON takes far longer than building its views, and a screen is built
// from the same bytes each time it is shown: each thread keeps the document of the last bytes it
// read.
std::shared_ptr<const Value> parsed(const std::string& bytes, std::string* error) {
  thread_local std::string lastBytes;
  thread_local std::shared_ptr<const Value> lastDocument;
  if (lastDocument && bytes == lastBytes) return lastDocument;
  auto doc = JSONSerialization::read(bytes, error, UINib::kMaxDepth * 2 + 8);
  if (!doc) return nullptr;
  lastDocument = std::make_shared<const Value>(std::move(*doc));
  lastBytes = bytes;
  return lastDocument;
}

}  // namespace

std::shared_ptr<UINib> UINib::nibWithNibName(const std::string& name,
                                             std::shared_ptr<const Bundle> bundle) {
  std::shared_ptr<UINib> nib(new UINib());
  nib->name_ = name;
  nib->bundle_ = bundle ? std::move(bundle) : Bundle::mainBundle();
  return nib;
}

std::shared_ptr<UINib> UINib::nibWithData(std::string bytes) {
  std::shared_ptr<UINib> nib(new UINib());
  nib->data_ = std::move(bytes);
  return nib;
}

std::optional<std::vector<std::shared_ptr<UIView>>> UINib::instantiateWithOwner(
    UIResponder& owner, std::string* error) const {
  Loader l;
  auto failed = [&]() -> std::optional<std::vector<std::shared_ptr<UIView>>> {
    if (error) *error = l.error;
    return std::nullopt;
  };

  std::optional<std::string> bytes = data_;
  if (!bytes && bundle_) bytes = bundle_->contentsOfResource(name_ + ".json");
  if (!bytes) return l.fail("no interface resource named " + name_), failed();
  if (bytes->size() > kMaxBytes) return l.fail("interface resource too large"), failed();
  std::string jsonError;
  std::shared_ptr<const Value> doc = parsed(*bytes, &jsonError);
  if (!doc) return l.fail("interface resource is not JSON: " + jsonError), failed();
  const Dictionary* root = doc->dictionary();
  if (!root) return l.fail("interface resource is not a dictionary"), failed();
  for (const auto& [key, v] : *root)
    if (key != "format" && key != "objects" && key != "outlets" && key != "actions" &&
        key != "constraints")
      return l.fail("unknown key " + key), failed();
  const Value* format = find(root, "format");
  if (!format || !format->integer() || *format->integer() != 1)
    return l.fail("unsupported interface resource format"), failed();

  std::vector<std::shared_ptr<UIView>> top;
  if (const Value* objects = find(root, "objects")) {
    const Array* a = objects->array();
    if (!a) return l.fail("objects: expected a list"), failed();
    for (const auto& v : *a) {
      std::shared_ptr<UIView> made;
      if (!l.view(v, 0, true, made)) return failed();
      top.push_back(made);
    }
  }

  std::vector<std::shared_ptr<NSLayoutConstraint>> constraints;
  if (const Value* list = find(root, "constraints")) {
    const Array* a = list->array();
    if (!a) return l.fail("constraints: expected a list"), failed();
    for (std::size_t i = 0; i < a->size(); ++i)
      if (!l.constraint((*a)[i], i, constraints)) return failed();
    for (const auto& c : constraints)
      if (!Loader::commonRoot(c->firstItem(), c->secondItem()))
        return l.fail("a constraint ties views of different trees"), failed();
  }

  // Validate every connection before making any.
  std::vector<std::pair<std::string, std::shared_ptr<UIView>>> outlets;
  if (const Value* v = find(root, "outlets")) {
    const Dictionary* d = v->dictionary();
    if (!d) return l.fail("outlets: expected a dictionary"), failed();
    for (const auto& [name, target] : *d) {
      auto view = l.item(&target, "outlets." + name);
      if (!view) return failed();
      if (!owner.hasOutlet(name)) return l.fail("the owner has no outlet " + name), failed();
      outlets.emplace_back(name, view);
    }
  }
  struct Action {
    std::shared_ptr<UIControl> source;
    std::string selector;
    UIControlEvents events;
  };
  std::vector<Action> actions;
  if (const Value* v = find(root, "actions")) {
    const Array* a = v->array();
    if (!a) return l.fail("actions: expected a list"), failed();
    for (std::size_t i = 0; i < a->size(); ++i) {
      const std::string what = "actions[" + std::to_string(i) + "]";
      const Dictionary* d = (*a)[i].dictionary();
      if (!d) return l.fail(what + ": expected a dictionary"), failed();
      for (const auto& [key, x] : *d)
        if (key != "source" && key != "selector" && key != "events")
          return l.fail(what + ": unknown key " + key), failed();
      auto control = std::dynamic_pointer_cast<UIControl>(l.item(find(d, "source"), what));
      if (!control) return l.fail(what + ": the source must be a control"), failed();
      std::string selector;
      const Value* sel = find(d, "selector");
      if (!sel || !l.text(*sel, what + ".selector", selector)) return failed();
      if (!owner.respondsToSelector(selector))
        return l.fail("the owner has no action " + selector), failed();
      UIControlEvents events = 0;
      const Value* ev = find(d, "events");
      const Array* list = ev ? ev->array() : nullptr;
      if (!list || list->empty()) return l.fail(what + ": needs a list of events"), failed();
      for (const auto& e : *list) {
        UIControlEvents one = 0;
        if (!l.choice<UIControlEvents>(
                e, what + ".events",
                {{"touchDown", UIControlEventTouchDown},
                 {"touchUpInside", UIControlEventTouchUpInside},
                 {"valueChanged", UIControlEventValueChanged},
                 {"primaryActionTriggered", UIControlEventPrimaryActionTriggered}},
                one))
          return failed();
        events |= one;
      }
      actions.push_back({control, selector, events});
    }
  }
  auto target = owner.weak_from_this().lock();
  if (!actions.empty() && !target)
    return l.fail("the owner must be shared to receive actions"), failed();

  NSLayoutConstraint::activateConstraints(constraints);
  for (const auto& [name, view] : outlets)
    if (!owner.setValueForOutlet(name, view))
      return l.fail("outlet " + name + " does not take a " + view->className()), failed();
  for (const auto& a : actions)
    a.source->addTarget(target, a.selector, a.events);
  // What the resource set is where the views start from.
  for (const auto& v : l.all) {
    v->clearRecordedProperties();
    if (auto b = std::dynamic_pointer_cast<UIButton>(v)) b->titleLabel()->clearRecordedProperties();
    if (auto e = std::dynamic_pointer_cast<UIVisualEffectView>(v))
      e->contentView()->clearRecordedProperties();
  }
  return top;
}

}  // namespace platform
