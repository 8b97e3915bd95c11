// The constraint solver behind UIView::layoutIfNeeded, and NSLayoutConstraint.
//
// All positions are worked out in the coordinates of the hierarchy's topmost view. Each view
// has four unknowns per axis (min, max, size, centre); any two fix the other two. Constraints
// are applied in priority order (then in installation order, ancestors first) until nothing
// changes: a constraint whose right side is known fixes its left side, or the other way round.
// A value that is already fixed is never overwritten, so a conflicting constraint is left
// unsatisfied. What the constraints leave open is taken from the view's current frame.

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/uikit/DisplayObserver.hpp"
#include "platform/uikit/NSLayoutConstraint.hpp"
#include "platform/uikit/UIView.hpp"

namespace platform {

namespace {

struct Axis {
  std::optional<CGFloat> min, max, size, center;

  int known() const {
    return int(min.has_value()) + int(max.has_value()) + int(size.has_value()) +
           int(center.has_value());
  }
  // Any two values fix the others.
  void complete() {
    if (known() < 2 || known() == 4) return;
    if (min && max) {
      size = *max - *min;
      center = (*min + *max) / 2;
    } else if (min && size) {
      max = *min + *size;
      center = *min + *size / 2;
    } else if (min && center) {
      size = 2 * (*center - *min);
      max = *min + *size;
    } else if (max && size) {
      min = *max - *size;
      center = *max - *size / 2;
    } else if (max && center) {
      size = 2 * (*max - *center);
      min = *max - *size;
    } else if (size && center) {
      min = *center - *size / 2;
      max = *min + *size;
    }
  }
};

struct Node {
  UIView* view;
  int parent;
  Axis x, y;
};

}  // namespace

struct LayoutSolver {
  static void run(UIView& root) {
    // Each thread keeps its working storage from one layout to the next (a layout never starts
    // another).
    thread_local Scratch scratch;
    std::vector<Node>& nodes = scratch.nodes;
    nodes.clear();
    collect(root, -1, nodes);
    // Each view's node, by the view's address.
    auto& index = scratch.index;
    index.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i)
      index.emplace_back(nodes[i].view, static_cast<int>(i));
    std::sort(index.begin(), index.end());

    auto& constraints = scratch.constraints;
    constraints.clear();
    for (auto& n : nodes)
      for (const auto& c : n.view->constraints_)
        constraints.push_back(c.get());
    const auto higher = [](const auto* a, const auto* b) { return a->priority() > b->priority(); };
    if (!std::is_sorted(constraints.begin(), constraints.end(), higher))
      std::stable_sort(constraints.begin(), constraints.end(), higher);
    // Nothing a constraint refers to changes while the layout runs: what each one ties is
    // looked up once, and those that can never apply are left out.
    auto& ties = scratch.ties;
    ties.clear();
    for (const auto* c : constraints)
      if (!tieOf(*c, nodes, index, ties.emplace_back())) ties.pop_back();

    Node& top = nodes[0];
    top.x.min = 0;
    top.x.size = root.frame_.size.width;
    top.y.min = 0;
    top.y.size = root.frame_.size.height;
    top.x.complete();
    top.y.complete();

    const std::size_t maxPasses = constraints.size() + nodes.size() + 2;
    for (std::size_t pass = 0; pass < maxPasses; ++pass) {
      bool changed = placeFramedViews(nodes);
      for (const auto& t : ties)
        changed = apply(t, nodes) || changed;
      if (!changed) break;
    }

    // Whatever is still open comes from the current frame; then frames are written back.
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      Node& n = nodes[i];
      const Node& p = nodes[static_cast<std::size_t>(n.parent)];
      const CGRect f = n.view->frame_;
      fill(n.x, *p.x.min + f.origin.x, f.size.width);
      fill(n.y, *p.y.min + f.origin.y, f.size.height);
      n.view->frame_ = CGRectMake(*n.x.min - *p.x.min, *n.y.min - *p.y.min, *n.x.size, *n.y.size);
    }
    ++root.layoutPasses_;
  }

 private:
  // A constraint as the solver applies it: first.firstAttribute = multiplier *
  // second.secondAttribute + constant, or = constant when there is no second node. An
  // attribute is its node's axis and the value on it.
  using Field = std::optional<CGFloat> Axis::*;
  struct Tie {
    int first, second;
    Axis Node::*firstAxis;
    Field firstField;
    Axis Node::*secondAxis;
    Field secondField;
    CGFloat multiplier, constant;
    bool firstSettable, secondSettable;
  };

  // Where an attribute lives in a node; false for none.
  static bool place(NSLayoutAttribute a, Axis Node::*& axis, Field& field) {
    switch (a) {
      case NSLayoutAttributeLeft:
      case NSLayoutAttributeLeading:
        return axis = &Node::x, field = &Axis::min, true;
      case NSLayoutAttributeRight:
      case NSLayoutAttributeTrailing:
        return axis = &Node::x, field = &Axis::max, true;
      case NSLayoutAttributeWidth:
        return axis = &Node::x, field = &Axis::size, true;
      case NSLayoutAttributeCenterX:
        return axis = &Node::x, field = &Axis::center, true;
      case NSLayoutAttributeTop:
        return axis = &Node::y, field = &Axis::min, true;
      case NSLayoutAttributeBottom:
        return axis = &Node::y, field = &Axis::max, true;
      case NSLayoutAttributeHeight:
        return axis = &Node::y, field = &Axis::size, true;
      case NSLayoutAttributeCenterY:
        return axis = &Node::y, field = &Axis::center, true;
      case NSLayoutAttributeNotAnAttribute:
        break;
    }
    return false;
  }

  // An item that still lives, by address (layout runs on the main thread only: nothing
  // releases it meanwhile).
  static const UIView* itemOf(const std::weak_ptr<UIView>& item, const UIView* address) {
    return item.expired() ? nullptr : address;
  }

  struct Scratch {
    std::vector<Node> nodes;
    std::vector<std::pair<const UIView*, int>> index;
    std::vector<const NSLayoutConstraint*> constraints;
    std::vector<Tie> ties;
  };

  static void collect(UIView& v, int parent, std::vector<Node>& nodes) {
    const int me = static_cast<int>(nodes.size());
    nodes.push_back({&v, parent, {}, {}});
    for (const auto& sub : v.subviews_)
      collect(*sub, me, nodes);
  }

  static int nodeOf(const UIView* view, const std::vector<std::pair<const UIView*, int>>& index) {
    auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(view, -1));
    return it != index.end() && it->first == view ? it->second : -1;
  }

  // What c ties, into t; false when it can never apply.
  static bool tieOf(const NSLayoutConstraint& c, std::vector<Node>& nodes,
                    const std::vector<std::pair<const UIView*, int>>& index, Tie& t) {
    const UIView* first = itemOf(c.first_, c.firstAddress_);
    if (!first) return false;
    const int fi = nodeOf(first, index);
    if (fi < 0) return false;
    if (!place(c.firstAttribute(), t.firstAxis, t.firstField)) return false;
    t.first = fi;
    t.second = -1;
    t.multiplier = c.multiplier();
    t.constant = c.constant();
    t.firstSettable = settable(nodes[static_cast<std::size_t>(fi)], fi);
    t.secondSettable = false;

    const UIView* second = itemOf(c.second_, c.secondAddress_);
    if (c.secondAttribute() == NSLayoutAttributeNotAnAttribute || !second)
      return c.secondAttribute() == NSLayoutAttributeNotAnAttribute;  // else its item is gone
    const int si = nodeOf(second, index);
    if (si < 0) return false;
    if (!place(c.secondAttribute(), t.secondAxis, t.secondField)) return false;
    t.second = si;
    t.secondSettable = settable(nodes[static_cast<std::size_t>(si)], si);
    return true;
  }

  // Views laid out by their frame take it once their superview's origin is known.
  static bool placeFramedViews(std::vector<Node>& nodes) {
    bool changed = false;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      Node& n = nodes[i];
      if (!n.view->translatesMask_ || n.x.known() == 4) continue;
      const Node& p = nodes[static_cast<std::size_t>(n.parent)];
      if (!p.x.min || !p.y.min) continue;
      constexpr UIViewAutoresizing fill =
          UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
      if ((n.view->autoresizing_ & fill) == fill) {
        if (p.x.known() < 4 || p.y.known() < 4) continue;
        n.x = p.x;
        n.y = p.y;
        changed = true;
        continue;
      }
      const CGRect f = n.view->frame_;
      n.x = {};
      n.y = {};
      n.x.min = *p.x.min + f.origin.x;
      n.x.size = f.size.width;
      n.y.min = *p.y.min + f.origin.y;
      n.y.size = f.size.height;
      n.x.complete();
      n.y.complete();
      changed = true;
    }
    return changed;
  }

  static bool settable(const Node& n, int i) { return i != 0 && !n.view->translatesMask_; }

  static bool apply(const Tie& t, std::vector<Node>& nodes) {
    Node& a = nodes[static_cast<std::size_t>(t.first)];
    Axis& lhsAxis = a.*t.firstAxis;
    const std::optional<CGFloat>& lhs = lhsAxis.*t.firstField;
    if (t.second < 0) {
      if (lhs || !t.firstSettable) return false;
      return assign(lhsAxis, t.firstField, t.constant);
    }
    Axis& rhsAxis = nodes[static_cast<std::size_t>(t.second)].*t.secondAxis;
    const std::optional<CGFloat>& rhs = rhsAxis.*t.secondField;
    if (rhs && !lhs && t.firstSettable)
      return assign(lhsAxis, t.firstField, t.multiplier * *rhs + t.constant);
    if (lhs && !rhs && t.multiplier != 0 && t.secondSettable)
      return assign(rhsAxis, t.secondField, (*lhs - t.constant) / t.multiplier);
    return false;
  }

  static bool assign(Axis& axis, Field field, CGFloat value) {
    if (!std::isfinite(value)) return false;
    if (axis.known() >= 2) return false;  // already fixed: the constraint conflicts
    axis.*field = value;
    axis.complete();
    return true;
  }

  static void fill(Axis& axis, CGFloat min, CGFloat size) {
    if (axis.known() >= 2) return;
    if (axis.known() == 0) {
      axis.min = min;
      axis.size = size;
    } else if (axis.size) {
      axis.min = min;
    } else {
      axis.size = size;
    }
    axis.complete();
  }
};

void UIView::layoutIfNeeded() {
  UIView* root = this;
  for (auto p = root->superview(); p; p = p->superview())
    root = p.get();
  LayoutSolver::run(*root);
  notifyDisplay(DisplayChange::windowLaidOut, root);
}

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(
    const std::shared_ptr<UIView>& firstItem, NSLayoutAttribute firstAttribute,
    NSLayoutRelation relation, const std::shared_ptr<UIView>& secondItem,
    NSLayoutAttribute secondAttribute, CGFloat multiplier, CGFloat constant) {
  struct Made : NSLayoutConstraint {};  // one allocation for the constraint and its count
  std::shared_ptr<NSLayoutConstraint> c = std::make_shared<Made>();
  c->first_ = firstItem;
  c->firstAddress_ = firstItem.get();
  c->firstAttribute_ = firstAttribute;
  c->relation_ = relation;
  c->second_ = secondItem;
  c->secondAddress_ = secondItem.get();
  c->secondAttribute_ = secondItem ? secondAttribute : NSLayoutAttributeNotAnAttribute;
  c->multiplier_ = multiplier;
  c->constant_ = constant;
  return c;
}

namespace {

std::shared_ptr<UIView> commonAncestor(const std::shared_ptr<UIView>& a,
                                       const std::shared_ptr<UIView>& b) {
  if (!b) return a;
  for (auto v = a; v; v = v->superview())
    if (b->isDescendantOfView(*v)) return v;
  return nullptr;
}

}  // namespace

void NSLayoutConstraint::activateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& list) {
  for (const auto& c : list) {
    if (!c || c->isActive()) continue;
    auto first = c->firstItem();
    if (!first) continue;
    if (auto owner = commonAncestor(first, c->secondItem())) owner->addConstraint(c);
  }
}

void NSLayoutConstraint::deactivateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& list) {
  for (const auto& c : list)
    if (c)
      if (auto on = c->installedOn()) on->removeConstraint(c);
}

}  // namespace platform
