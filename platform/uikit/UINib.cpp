/*
 * Builds a tree of views from a JSON resource in two stages. Compiler checks the text and turns it
 * into a Plan, in which views refer to one another by index; planOf keeps each thread's last plan,
 * so that the same bytes are not read again at once. instantiateWithOwner then puts the plan's
 * questions to the owner, lets Builder make the views, and adds constraints, outlets and actions
 * in that order, since these need the finished views. A fault stops the reading where it is found,
 * but is reported only after the owner checks gathered before it.
 */
#include "platform/uikit/UINib.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "platform/foundation/JSON.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UIFont.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIVisualEffectView.hpp"

namespace platform {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A resource is read once into a plan: everything it says, checked, with its views by index in
// the order they are made (depth first). Building a screen from the plan then only makes and
// sets up the views; what depends on the owner is checked each time.

enum class Kind : std::uint8_t { view, label, button, effect };

// One property a view's description sets, in the order the description lists them.
struct Setting {
  enum Property : std::uint8_t {
    frame,
    backgroundColor,
    alpha,
    hidden,
    userInteractionEnabled,
    clipsToBounds,
    cornerRadius,
    accessibilityIdentifier,
    translatesMask,
    text,
    textColor,
    labelFont,
    textAlignment,
    numberOfLines,
    title,
    titleColor,
    buttonFont,
    enabled,
    effect,
  };
  // Decides which of the fields below carry a value: alpha, corner radius and font size use
  // number[0], a frame all four. It has no default, so a branch that reads a key must set it
  // before the setting is stored.
  Property property;
  bool flag = false;    // booleans; for fonts, the system font
  int choice = 0;       // alignment, blur style, line count
  CGFloat number[4]{};  // frame; alpha, corner radius, font size
  UIColor color;
  std::string string;  // texts; a font's PostScript name
};

// A view's place in Plan::views is its identity: subviews, constraints, outlets and actions hold
// that index, and Builder fills a list of the same size at the same positions.
struct ViewPlan {
  Kind kind = Kind::view;
  UIButtonType buttonType = UIButtonTypeCustom;
  bool topLevel = false;
  bool takesSubviews = false;  // it lists subviews (an effect view's go into its content view)
  std::vector<Setting> settings;
  std::vector<std::size_t> subviews;
};

// second stays kNone, and secondAttribute NotAnAttribute, when a size is set to a constant.
// installOn is filled later by placeConstraints, once the parent of each view is known.
struct ConstraintPlan {
  std::size_t first = kNone, second = kNone;
  NSLayoutAttribute firstAttribute = NSLayoutAttributeNotAnAttribute;
  NSLayoutAttribute secondAttribute = NSLayoutAttributeNotAnAttribute;
  CGFloat multiplier = 1, constant = 0, priority = UILayoutPriorityRequired;
  // The items' closest common ancestor, where it is installed: a view, or its content view.
  std::size_t installOn = kNone;
  bool onContentView = false;
};

// What the owner must answer: an outlet or an action of that name.
struct OwnerCheck {
  bool outlet;
  std::string name;
};

struct Plan {
  std::vector<ViewPlan> views;
  std::vector<std::size_t> top;
  std::vector<ConstraintPlan> constraints;
  std::vector<std::pair<std::string, std::size_t>> outlets;
  struct Action {
    std::size_t source;
    std::string selector;
    UIControlEvents events;
  };
  std::vector<Action> actions;
  // The checks of the owner, in the order the resource asks for them; when the resource is
  // faulty, those asked for before the fault was found.
  std::vector<OwnerCheck> ownerChecks;
  std::string error;  // the resource's fault; empty when it has none
};

// Where a value sits in the resource ("title.font.size", "constraints[3].item"), spelled out
// only when it is wrong.
struct Where {
  // A link to the enclosing place, borrowed like name: a Where lives on the stack of the call that
  // checks the value, so passing one down builds no text. For the font size of a button with id
  // "ok", three links spell "ok.font.size".
  const Where* parent = nullptr;
  std::string_view name;
  std::size_t index = kNone;

  std::string text() const {
    std::string s;
    if (parent) s = parent->text() + ".";
    s += name;
    if (index != kNone) s += "[" + std::to_string(index) + "]";
    return s;
  }
};

struct Compiler {
  Plan plan;
  std::map<std::string, std::size_t, std::less<>> byId;

  // The first fault wins, and the result is false so that a check can return it directly. An inner
  // check can thus name the exact value, while its caller adds a general message that is dropped:
  // a bad size in a font keeps its own message rather than the one about a font's keys.
  bool fail(std::string message) {
    if (plan.error.empty()) plan.error = std::move(message);
    return false;
  }
  bool fail(const Where& where, std::string_view message, std::string_view detail = {}) {
    if (!plan.error.empty()) return false;
    std::string s = where.text();
    s += message;
    s += detail;
    return fail(std::move(s));
  }

  bool number(const Value& v, const Where& what, CGFloat& out) {
    // Booleans are turned away even where isNumber would accept them, so true cannot pass as 1.
    if (!v.isNumber() || v.boolean()) return fail(what, ": expected a number");
    const double d = v.doubleValue();
    if (!std::isfinite(d)) return fail(what, ": not a finite number");
    out = d;
    return true;
  }

  bool boolean(const Value& v, const Where& what, bool& out) {
    if (!v.boolean()) return fail(what, ": expected true or false");
    out = *v.boolean();
    return true;
  }

  bool text(const Value& v, const Where& what, const std::string*& out) {
    out = v.string();
    if (!out) return fail(what, ": expected text");
    return true;
  }

  bool text(const Value& v, const Where& what, std::string& out) {
    const std::string* s = nullptr;
    if (!text(v, what, s)) return false;
    out = *s;
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool color(const Value& v, const Where& what, UIColor& out) {
    const std::string* given = nullptr;
    if (!text(v, what, given)) return false;
    const std::string& s = *given;
    if (s == "clear") return out = UIColor::clearColor(), true;
    if (s == "white") return out = UIColor::whiteColor(), true;
    if (s == "black") return out = UIColor::blackColor(), true;
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return fail(what, ": bad colour ", s);
    double c[4] = {0, 0, 0, 1};
    // Seven characters give three pairs and nine give four, so alpha keeps its 1 unless it is
    // written. "#FF8000" becomes 1, 128 / 255 (about 0.502) and 0, with alpha 1.
    for (std::size_t i = 0; i * 2 + 1 < s.size(); ++i) {
      const int hi = hexDigit(s[1 + 2 * i]), lo = hexDigit(s[2 + 2 * i]);
      if (hi < 0 || lo < 0) return fail(what, ": bad colour ", s);
      c[i] = (hi * 16 + lo) / 255.0;
    }
    out = UIColor::initWithRed(c[0], c[1], c[2], c[3]);
    return true;
  }

  // The font is looked up when the views are made: the installed fonts may differ by then.
  bool font(const Value& v, const Where& what, Setting& out) {
    const Dictionary* d = v.dictionary();
    if (!d) return fail(what, ": expected a font dictionary");
    CGFloat size = 0;
    if (const Value* system = find(d, "system")) {
      // The test of the dictionary's size refuses mixtures such as system with name: a font is
      // described in exactly one of the two ways.
      if (d->size() != 1 || !number(*system, {&what, "system"}, size))
        return fail(what, ": bad font");
      out.flag = true;
      out.number[0] = size;
      return true;
    }
    const Value* n = find(d, "name");
    const Value* s = find(d, "size");
    if (!n || !s || d->size() != 2 || !text(*n, {&what, "name"}, out.string) ||
        !number(*s, {&what, "size"}, size))
      return fail(what, ": a font has \"system\", or \"name\" and \"size\"");
    out.flag = false;
    out.number[0] = size;
    return true;
  }

  template <class E>
  bool choice(const Value& v, const Where& what,
              std::initializer_list<std::pair<const char*, E>> names, E& out) {
    const std::string* s = nullptr;
    if (!text(v, what, s)) return false;
    for (const auto& [name, value] : names)
      if (*s == name) return out = value, true;
    return fail(what, ": unknown value ", *s);
  }

  // Adds one view and, by recursion, those below it. Top-level views have depth 0, and both limits
  // are tested before the view is stored, so a resource with too many or too deeply nested views
  // stops here instead of using up the stack or memory. A false result ends the whole reading.
  bool view(const Value& value, std::size_t depth, bool topLevel, std::size_t& out) {
    if (depth > UINib::kMaxDepth) return fail("views nested too deeply");
    if (plan.views.size() >= UINib::kMaxViews) return fail("too many views");
    const Dictionary* d = value.dictionary();
    if (!d) return fail("a view must be a dictionary");
    const std::string* cls = nullptr;
    const Value* c = find(d, "class");
    if (!c || !text(*c, {nullptr, "class"}, cls)) return fail("a view needs a \"class\"");

    ViewPlan made;
    made.topLevel = topLevel;
    if (*cls == "UIView") {
      made.kind = Kind::view;
    } else if (*cls == "UILabel") {
      made.kind = Kind::label;
    } else if (*cls == "UIButton") {
      made.kind = Kind::button;
      if (const Value* t = find(d, "buttonType");
          t &&
          !choice<UIButtonType>(*t, {nullptr, "buttonType"},
                                {{"custom", UIButtonTypeCustom}, {"system", UIButtonTypeSystem}},
                                made.buttonType))
        return false;
    } else if (*cls == "UIVisualEffectView") {
      made.kind = Kind::effect;
    } else {
      return fail("unknown view class " + *cls);
    }
    // The index is taken before the push, so a parent comes before its subviews: a first view with
    // two labels gets 0, the labels 1 and 2. From here on the view is reached as plan.views[out],
    // not by a kept reference, because adding subviews can move the list's storage.
    out = plan.views.size();
    plan.views.push_back(std::move(made));
    const bool label = plan.views[out].kind == Kind::label;
    const bool button = plan.views[out].kind == Kind::button;
    const bool effect = plan.views[out].kind == Kind::effect;

    std::string unnamed;
    const std::string* id = nullptr;
    if (const Value* v = find(d, "id")) {
      if (!text(*v, {nullptr, "id"}, id) || id->empty())
        return fail("a view id must be non-empty text");
      // emplace refuses an id already present, so an id names one view in the whole resource, not
      // just among siblings.
      if (!byId.emplace(*id, out).second) return fail("duplicate view id " + *id);
    } else {
      // A view without an id cannot be named by constraints, outlets or actions; the class in
      // brackets, such as "(UILabel)", serves only for messages.
      unnamed = "(" + *cls + ")";
      id = &unnamed;
    }
    const Where self{nullptr, *id};

    std::vector<Setting> settings;
    for (const auto& [key, v] : *d) {
      const Where what{&self, key};
      if (key == "class" || key == "id" || key == "subviews") continue;
      // The label, button and effect tests in the branches below matter to Builder::apply, which
      // uses its pointer of that kind without a null test. Drop one, and a title on a plain view
      // would reach a null button there.
      Setting s;
      if (key == "frame") {
        const Array* a = v.array();
        if (!a || a->size() != 4) return fail(what, ": expected [x, y, width, height]");
        for (std::size_t i = 0; i < 4; ++i)
          if (!number((*a)[i], what, s.number[i])) return false;
        s.property = Setting::frame;
      } else if (key == "backgroundColor") {
        if (!color(v, what, s.color)) return false;
        s.property = Setting::backgroundColor;
      } else if (key == "alpha") {
        if (!number(v, what, s.number[0])) return false;
        s.property = Setting::alpha;
      } else if (key == "hidden") {
        if (!boolean(v, what, s.flag)) return false;
        s.property = Setting::hidden;
      } else if (key == "userInteractionEnabled") {
        if (!boolean(v, what, s.flag)) return false;
        s.property = Setting::userInteractionEnabled;
      } else if (key == "clipsToBounds") {
        if (!boolean(v, what, s.flag)) return false;
        s.property = Setting::clipsToBounds;
      } else if (key == "cornerRadius") {
        if (!number(v, what, s.number[0])) return false;
        s.property = Setting::cornerRadius;
      } else if (key == "accessibilityIdentifier") {
        if (!text(v, what, s.string)) return false;
        s.property = Setting::accessibilityIdentifier;
      } else if (key == "translatesAutoresizingMaskIntoConstraints") {
        if (!boolean(v, what, s.flag)) return false;
        s.property = Setting::translatesMask;
      } else if (label && key == "text") {
        if (!text(v, what, s.string)) return false;
        s.property = Setting::text;
      } else if (label && key == "textColor") {
        if (!color(v, what, s.color)) return false;
        s.property = Setting::textColor;
      } else if (label && key == "font") {
        if (!font(v, what, s)) return false;
        s.property = Setting::labelFont;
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
        s.property = Setting::textAlignment;
        s.choice = align;
      } else if (label && key == "numberOfLines") {
        CGFloat n = 0;
        // Whole numbers from 0 to 10000, so the cast to int below loses nothing: 2.5 differs from
        // its floor, 2, and is refused. A value that is no number has already left its own
        // message.
        if (!number(v, what, n) || n < 0 || n > 10000 || n != std::floor(n))
          return fail(what, ": expected a line count");
        s.property = Setting::numberOfLines;
        s.choice = static_cast<int>(n);
      } else if (button && key == "buttonType") {
        continue;  // read when the button was made
      } else if (button && key == "title") {
        if (!text(v, what, s.string)) return false;
        s.property = Setting::title;
      } else if (button && key == "titleColor") {
        if (!color(v, what, s.color)) return false;
        s.property = Setting::titleColor;
      } else if (button && key == "font") {
        if (!font(v, what, s)) return false;
        s.property = Setting::buttonFont;
      } else if (button && key == "enabled") {
        if (!boolean(v, what, s.flag)) return false;
        s.property = Setting::enabled;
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
        s.property = Setting::effect;
        s.choice = style;
      } else {
        // An unlisted key is a fault, and so is a key of another class, such as title on a
        // UILabel, so a misspelling cannot go unnoticed.
        return fail(what, ": unknown property for ", *cls);
      }
      settings.push_back(std::move(s));
    }
    plan.views[out].settings = std::move(settings);

    if (const Value* subs = find(d, "subviews")) {
      const Array* a = subs->array();
      if (!a) return fail(Where{&self, "subviews"}, ": expected a list");
      plan.views[out].takesSubviews = true;
      for (const auto& sv : *a) {
        std::size_t child = kNone;
        if (!view(sv, depth + 1, false, child)) return false;
        plan.views[out].subviews.push_back(child);
      }
    }
    return true;
  }

  bool attribute(const Value& v, const Where& what, NSLayoutAttribute& out) {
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

  // The index of the view a value names, or kNone.
  std::size_t item(const Value* v, const Where& what) {
    const std::string* id = nullptr;
    // Both failures record a message and give kNone through the comma operator. Only ids met so
    // far can be found, which is why resource reads all objects first.
    if (!v || !text(*v, what, id)) return fail(what, ": expected a view id"), kNone;
    auto it = byId.find(*id);
    if (it == byId.end()) return fail(what, ": no view with id ", *id), kNone;
    return it->second;
  }

  // Sorts attributes into three kinds: horizontal positions, vertical positions, and the rest,
  // which for a named attribute means a size. Width and height share a kind, so a width may follow
  // a height; left and leading go together, while left to top is refused.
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

  bool constraint(const Value& value, std::size_t index) {
    const Where what{nullptr, "constraints", index};
    const Dictionary* d = value.dictionary();
    if (!d) return fail(what, ": expected a dictionary");
    for (const auto& [key, v] : *d)
      if (key != "item" && key != "attribute" && key != "toItem" && key != "toAttribute" &&
          key != "multiplier" && key != "constant" && key != "priority")
        return fail(what, ": unknown key ", key);
    ConstraintPlan c;
    c.first = item(find(d, "item"), {&what, "item"});
    if (c.first == kNone) return false;
    const Value* av = find(d, "attribute");
    if (!av || !attribute(*av, {&what, "attribute"}, c.firstAttribute))
      return fail(what, ": needs an attribute");
    if (const Value* to = find(d, "toItem")) {
      c.second = item(to, {&what, "toItem"});
      if (c.second == kNone) return false;
      const Value* bv = find(d, "toAttribute");
      if (bv) {
        if (!attribute(*bv, {&what, "toAttribute"}, c.secondAttribute)) return false;
      } else {
        // Without toAttribute both ends use the same attribute: attribute "top" with a toItem ties
        // top to top.
        c.secondAttribute = c.firstAttribute;
      }
      if (!sameAxis(c.firstAttribute, c.secondAttribute))
        return fail(what, ": attributes of different kinds");
    } else if (find(d, "toAttribute")) {
      return fail(what, ": toAttribute without toItem");
    } else if (sameAxis(c.firstAttribute, NSLayoutAttributeTop) ||
               sameAxis(c.firstAttribute, NSLayoutAttributeLeft)) {
      // Without a second item a position has nothing to be measured from. Testing against top and
      // left covers both kinds of position and leaves width and height.
      return fail(what, ": only a size can equal a constant");
    }
    if (const Value* v = find(d, "multiplier");
        v && !number(*v, {&what, "multiplier"}, c.multiplier))
      return false;
    if (const Value* v = find(d, "constant"); v && !number(*v, {&what, "constant"}, c.constant))
      return false;
    if (const Value* v = find(d, "priority"); v && !number(*v, {&what, "priority"}, c.priority))
      return false;
    if (c.priority < 1 || c.priority > 1000) return fail(what, ": priority out of 1...1000");
    plan.constraints.push_back(c);
    return true;
  }

  // The views a made view sits in, itself first: (view, in its content view).
  std::vector<std::pair<std::size_t, bool>> chain(std::size_t v,
                                                  const std::vector<std::size_t>& parent) const {
    // An effect view gives two links, its content view and then itself, because its subviews sit
    // in the content view. For label 2 in effect view 1 in view 0 the chain is (2, false), (1,
    // true), (1, false), (0, false).
    std::vector<std::pair<std::size_t, bool>> out{{v, false}};
    for (std::size_t p = parent[v]; p != kNone; p = parent[p]) {
      if (plan.views[p].kind == Kind::effect) out.emplace_back(p, true);
      out.emplace_back(p, false);
    }
    return out;
  }

  // Each constraint's items in one tree, and the view it is installed on: their closest
  // common ancestor, as activation finds it.
  bool placeConstraints() {
    // Top-level views keep kNone as their parent, which is where chain stops.
    std::vector<std::size_t> parent(plan.views.size(), kNone);
    for (std::size_t i = 0; i < plan.views.size(); ++i)
      for (std::size_t child : plan.views[i].subviews)
        parent[child] = i;
    for (auto& c : plan.constraints) {
      if (c.second == kNone) {
        c.installOn = c.first;
        continue;
      }
      const auto a = chain(c.first, parent), b = chain(c.second, parent);
      // A chain ends at its top-level view, so different ends mean that there is no common
      // ancestor and the search below would find nothing.
      if (a.back() != b.back()) return fail("a constraint ties views of different trees");
      // a runs from the item outwards, so the first link also found in b is the closest. Two
      // labels directly in effect view 1 meet at (1, true), its content view; a label in it and
      // the effect view itself meet at (1, false), because the effect view's own chain starts with
      // that link.
      for (const auto& link : a)
        if (std::find(b.begin(), b.end(), link) != b.end()) {
          c.installOn = link.first;
          c.onContentView = link.second;
          break;
        }
    }
    return true;
  }

  bool outlets(const Value& v) {
    const Dictionary* d = v.dictionary();
    if (!d) return fail("outlets: expected a dictionary");
    const Where outlets{nullptr, "outlets"};
    for (const auto& [name, target] : *d) {
      std::size_t view = item(&target, {&outlets, name});
      if (view == kNone) return false;
      plan.ownerChecks.push_back({true, name});
      plan.outlets.emplace_back(name, view);
    }
    return true;
  }

  bool actions(const Value& v) {
    const Array* a = v.array();
    if (!a) return fail("actions: expected a list");
    for (std::size_t i = 0; i < a->size(); ++i) {
      const Where what{nullptr, "actions", i};
      const Dictionary* d = (*a)[i].dictionary();
      if (!d) return fail(what, ": expected a dictionary");
      for (const auto& [key, x] : *d)
        if (key != "source" && key != "selector" && key != "events")
          return fail(what, ": unknown key ", key);
      const std::size_t source = item(find(d, "source"), what);
      // UIButton derives from UIControl, and instantiateWithOwner later casts the source to
      // UIControl without a test, so this condition must hold for each action that is stored.
      if (source == kNone || plan.views[source].kind != Kind::button)
        return fail(what, ": the source must be a control");
      std::string selector;
      const Value* sel = find(d, "selector");
      if (!sel) return fail(what, ": needs a selector");
      if (!text(*sel, {&what, "selector"}, selector)) return false;
      // Queued before the events are checked, so when the owner lacks the method and the events
      // are bad too, the owner's lack is reported first.
      plan.ownerChecks.push_back({false, selector});
      UIControlEvents events = 0;
      const Value* ev = find(d, "events");
      const Array* list = ev ? ev->array() : nullptr;
      if (!list || list->empty()) return fail(what, ": needs a list of events");
      for (const auto& e : *list) {
        UIControlEvents one = 0;
        if (!choice<UIControlEvents>(
                e, {&what, "events"},
                {{"touchDown", UIControlEventTouchDown},
                 {"touchUpInside", UIControlEventTouchUpInside},
                 {"valueChanged", UIControlEventValueChanged},
                 {"primaryActionTriggered", UIControlEventPrimaryActionTriggered}},
                one))
          return false;
        // The events are bits: touchDown (1) and touchUpInside (64) give 65, and a name listed
        // twice changes nothing.
        events |= one;
      }
      plan.actions.push_back({source, std::move(selector), events});
    }
    return true;
  }

  bool resource(std::string_view bytes) {
    std::string jsonError;
    // Each nested view takes two levels of JSON, its dictionary and the list holding it, and the
    // extra 8 leave room for the levels around and inside. A view one step beyond kMaxDepth thus
    // still parses, and view reports the nesting instead of a JSON error.
    auto doc = JSONSerialization::read(bytes, &jsonError, UINib::kMaxDepth * 2 + 8);
    if (!doc) return fail("interface resource is not JSON: " + jsonError);
    const Dictionary* root = doc->dictionary();
    if (!root) return fail("interface resource is not a dictionary");
    for (const auto& [key, v] : *root)
      if (key != "format" && key != "objects" && key != "outlets" && key != "actions" &&
          key != "constraints")
        return fail("unknown key " + key);
    const Value* format = find(root, "format");
    if (!format || !format->integer() || *format->integer() != 1)
      return fail("unsupported interface resource format");

    // objects must come first, since it fills byId, in which the later parts look up their ids;
    // placeConstraints likewise needs the finished tree. Each part may be absent, and a resource
    // with only a format gives an empty plan.
    if (const Value* objects = find(root, "objects")) {
      const Array* a = objects->array();
      if (!a) return fail("objects: expected a list");
      for (const auto& v : *a) {
        std::size_t made = kNone;
        if (!view(v, 0, true, made)) return false;
        plan.top.push_back(made);
      }
    }
    if (const Value* list = find(root, "constraints")) {
      const Array* a = list->array();
      if (!a) return fail("constraints: expected a list");
      for (std::size_t i = 0; i < a->size(); ++i)
        if (!constraint((*a)[i], i)) return false;
      if (!placeConstraints()) return false;
    }
    if (const Value* v = find(root, "outlets"); v && !outlets(*v)) return false;
    if (const Value* v = find(root, "actions"); v && !actions(*v)) return false;
    return true;
  }
};

// Reading a resource takes far longer than building its views, and a screen is built from the
// same bytes each time it is shown: each thread keeps the plan of the last bytes it read (a
// faulty resource's plan holds its fault). Bytes an embedded bundle holds never change while
// it lives: the same bytes of the same bundle, kept alive here, need no comparing.
std::shared_ptr<const Plan> planOf(const std::string& bytes,
                                   const std::shared_ptr<const Bundle>& holder) {
  thread_local std::string lastBytes;
  thread_local std::shared_ptr<const Plan> lastPlan;
  thread_local std::shared_ptr<const Bundle> lastHolder;
  thread_local const std::string* lastHeld = nullptr;
  // Comparing addresses is enough only because lastHolder keeps the bundle alive: its bytes cannot
  // be freed and their address reused for others. Without a holder, as for given data or a
  // folder's file, the text itself is compared.
  if (lastPlan && holder && holder == lastHolder && &bytes == lastHeld) return lastPlan;
  if (!lastPlan || bytes != lastBytes) {
    Compiler compiler;
    // An empty error means a plan without a fault, so a failed reading must not leave it empty.
    if (!compiler.resource(bytes) && compiler.plan.error.empty())
      compiler.plan.error = "interface resource is faulty";
    // Dropped before the bytes change: should the copy or the allocation below throw, no old plan
    // is left paired with new bytes, and the next call reads again.
    lastPlan.reset();
    lastBytes = bytes;
    lastPlan = std::make_shared<const Plan>(std::move(compiler.plan));
  }
  lastHolder = holder;
  // A null holder clears the address too, since such bytes may belong to a caller's local variable
  // that is gone by the next call.
  lastHeld = holder ? &bytes : nullptr;
  return lastPlan;
}

UIFont fontOf(const Setting& s) {
  if (s.flag) return UIFont::systemFontOfSize(s.number[0]);
  // A name that is not installed falls back to the system font at the same size instead of failing
  // the build.
  return UIFont::fontWithName(s.string, s.number[0])
      .value_or(UIFont::systemFontOfSize(s.number[0]));
}

struct Builder {
  const Plan& plan;
  std::vector<std::shared_ptr<UIView>> views;

  static void apply(const Setting& s, UIView& v, UILabel* label, UIButton* button,
                    UIVisualEffectView* effect) {
    switch (s.property) {
      case Setting::frame:
        v.setFrame(CGRectMake(s.number[0], s.number[1], s.number[2], s.number[3]));
        break;
      case Setting::backgroundColor:
        v.setBackgroundColor(s.color);
        break;
      case Setting::alpha:
        v.setAlpha(s.number[0]);
        break;
      case Setting::hidden:
        v.setHidden(s.flag);
        break;
      case Setting::userInteractionEnabled:
        v.setUserInteractionEnabled(s.flag);
        break;
      case Setting::clipsToBounds:
        v.setClipsToBounds(s.flag);
        break;
      case Setting::cornerRadius:
        v.layer().setCornerRadius(s.number[0]);
        break;
      case Setting::accessibilityIdentifier:
        v.setAccessibilityIdentifier(s.string);
        break;
      case Setting::translatesMask:
        v.setTranslatesAutoresizingMaskIntoConstraints(s.flag);
        break;
      case Setting::text:
        label->setText(s.string);
        break;
      case Setting::textColor:
        label->setTextColor(s.color);
        break;
      case Setting::labelFont:
        label->setFont(fontOf(s));
        break;
      case Setting::textAlignment:
        label->setTextAlignment(static_cast<NSTextAlignment>(s.choice));
        break;
      case Setting::numberOfLines:
        label->setNumberOfLines(s.choice);
        break;
      case Setting::title:
        // Titles are set for the normal state only, to which titleForState falls back for the
        // others.
        button->setTitle(s.string, UIControlStateNormal);
        break;
      case Setting::titleColor:
        button->setTitleColor(s.color, UIControlStateNormal);
        break;
      case Setting::buttonFont:
        // The font goes to the title label, a view of its own that is not in the plan, which is
        // why instantiateWithOwner clears that label's record separately.
        button->titleLabel()->setFont(fontOf(s));
        break;
      case Setting::enabled:
        button->setEnabled(s.flag);
        break;
      case Setting::effect:
        effect->setEffect(UIBlurEffect::effectWithStyle(static_cast<UIBlurEffectStyle>(s.choice)));
        break;
    }
  }

  // The view and its subviews, made as the resource describes them.
  std::shared_ptr<UIView> make(std::size_t index) {
    const ViewPlan& p = plan.views[index];
    std::shared_ptr<UIView> out;
    UILabel* label = nullptr;
    UIButton* button = nullptr;
    UIVisualEffectView* effect = nullptr;
    switch (p.kind) {
      case Kind::view:
        out = std::make_shared<UIView>();
        break;
      case Kind::label: {
        auto l = std::make_shared<UILabel>();
        label = l.get();
        out = std::move(l);
        break;
      }
      case Kind::button: {
        auto b = UIButton::buttonWithType(p.buttonType);
        button = b.get();
        out = std::move(b);
        break;
      }
      case Kind::effect: {
        auto e = std::make_shared<UIVisualEffectView>();
        effect = e.get();
        out = std::move(e);
        break;
      }
    }
    // Filed under its plan index, so that constraints, outlets and actions find the view by the
    // number they hold.
    views[index] = out;
    // Comes before the settings, so that a translatesAutoresizingMaskIntoConstraints in the
    // resource overrides it. Nested views start with false, ready to be placed by constraints, and
    // top-level views with true, placed by their frames.
    out->setTranslatesAutoresizingMaskIntoConstraints(p.topLevel);
    for (const auto& s : p.settings)
      apply(s, *out, label, button, effect);
    if (p.takesSubviews) {
      auto parent = effect ? effect->contentView() : out;
      for (std::size_t child : p.subviews)
        parent->addSubview(make(child));
    }
    return out;
  }

  // Only for an index whose kind is effect, since the cast is not checked at run time. Callers
  // keep to this through onContentView, which is set just for effect views, or by testing the
  // kind.
  UIView& contentOf(std::size_t index) {
    return *static_cast<UIVisualEffectView&>(*views[index]).contentView();
  }
};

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
  auto failed = [&](std::string message) -> std::optional<std::vector<std::shared_ptr<UIView>>> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };

  // An embedded bundle's bytes are used where they are; a folder bundle's file is read afresh.
  const std::string* bytes = data_ ? &*data_ : nullptr;
  // Declared out here because bytes may point into it: the text must last until planOf has
  // returned.
  std::optional<std::string> read;
  bool embedded = false;
  if (!bytes && bundle_) {
    const std::string file = name_ + ".json";
    bytes = bundle_->embeddedResource(file);
    embedded = bytes != nullptr;
    if (!bytes && (read = bundle_->contentsOfResource(file))) bytes = &*read;
  }
  if (!bytes) return failed("no interface resource named " + name_);
  if (bytes->size() > kMaxBytes) return failed("interface resource too large");
  // The shared pointer keeps this plan alive for the whole build: if owner code called below loads
  // another resource on this thread, planOf replaces the plan it holds.
  const std::shared_ptr<const Plan> plan = planOf(*bytes, embedded ? bundle_ : nullptr);

  // Every check before anything is built or connected, in the order the resource asks for them.
  for (const auto& check : plan->ownerChecks) {
    if (check.outlet && !owner.hasOutlet(check.name))
      return failed("the owner has no outlet " + check.name);
    if (!check.outlet && !owner.respondsToSelector(check.name))
      return failed("the owner has no action " + check.name);
  }
  if (!plan->error.empty()) return failed(plan->error);
  // Empty when no shared_ptr holds the owner, which matters only with actions: addTarget takes a
  // shared pointer. TargetAction then keeps a weak one, so the buttons do not keep the owner
  // alive.
  auto target = owner.weak_from_this().lock();
  if (!plan->actions.empty() && !target)
    return failed("the owner must be shared to receive actions");

  Builder b{*plan, std::vector<std::shared_ptr<UIView>>(plan->views.size())};
  std::vector<std::shared_ptr<UIView>> top;
  top.reserve(plan->top.size());
  for (std::size_t index : plan->top)
    top.push_back(b.make(index));

  std::vector<std::shared_ptr<NSLayoutConstraint>> constraints;
  constraints.reserve(plan->constraints.size());
  for (const auto& c : plan->constraints) {
    // Reads as first = second times multiplier plus constant: with multiplier 0.5 and constant -8,
    // a second width of 320 gives 152. The items are the views made above, with null where there
    // is no second one.
    auto made = NSLayoutConstraint::constraintWithItem(
        b.views[c.first], c.firstAttribute, NSLayoutRelationEqual,
        c.second == kNone ? nullptr : b.views[c.second], c.secondAttribute, c.multiplier,
        c.constant);
    made->setPriority(static_cast<UILayoutPriority>(c.priority));
    constraints.push_back(std::move(made));
  }
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const auto& c = plan->constraints[i];
    // The tree stands by now, so the view chosen by placeConstraints really is an ancestor of both
    // items, or one of them; adding constraints before the subviews were in place would break
    // that.
    UIView& on = c.onContentView ? b.contentOf(c.installOn) : *b.views[c.installOn];
    on.addConstraint(constraints[i]);
  }
  // hasOutlet was asked only about the name. Whether the outlet takes this class of view is
  // learned by setting it, so this refusal can come only after the build.
  for (const auto& [name, view] : plan->outlets)
    if (!owner.setValueForOutlet(name, b.views[view]))
      return failed("outlet " + name + " does not take a " + b.views[view]->className());
  for (const auto& a : plan->actions)
    static_cast<UIControl&>(*b.views[a.source]).addTarget(target, a.selector, a.events);
  // What the resource set is where the views start from.
  for (std::size_t i = 0; i < b.views.size(); ++i) {
    UIView& v = *b.views[i];
    // Setters record the properties they change, as those of UILabel do, so clearing must come
    // last, after settings, constraints and outlets. Title labels and content views have no index
    // in the plan and are reached through the view that holds them.
    v.clearRecordedProperties();
    if (plan->views[i].kind == Kind::button)
      static_cast<UIButton&>(v).titleLabel()->clearRecordedProperties();
    if (plan->views[i].kind == Kind::effect) b.contentOf(i).clearRecordedProperties();
  }
  return top;
}

}  // namespace platform
