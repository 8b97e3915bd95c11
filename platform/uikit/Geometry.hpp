/*
 * Plain value types for points, sizes and rectangles, with inline helpers that compute edges and
 * midpoints from origin and size on each call.
 */
#pragma once
// Core Graphics geometry in points: CGFloat, CGPoint, CGSize, CGRect.

namespace platform {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0, y = 0;
  // Exact comparison without tolerance; a NaN coordinate makes a point unequal even to itself.
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  CGFloat width = 0, height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect&) const = default;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return {{x, y}, {width, height}};
}
inline CGFloat CGRectGetMinX(const CGRect& r) {
  return r.origin.x;
}
inline CGFloat CGRectGetMinY(const CGRect& r) {
  return r.origin.y;
}
// The size is used as it stands: a negative width gives a value below CGRectGetMinX().
inline CGFloat CGRectGetMaxX(const CGRect& r) {
  return r.origin.x + r.size.width;
}
inline CGFloat CGRectGetMaxY(const CGRect& r) {
  return r.origin.y + r.size.height;
}
inline CGFloat CGRectGetMidX(const CGRect& r) {
  return r.origin.x + r.size.width / 2;
}
inline CGFloat CGRectGetMidY(const CGRect& r) {
  return r.origin.y + r.size.height / 2;
}
inline CGFloat CGRectGetWidth(const CGRect& r) {
  return r.size.width;
}
inline CGFloat CGRectGetHeight(const CGRect& r) {
  return r.size.height;
}
// The min edges are inside and the max edges outside: a 10 by 10 rectangle at 0,0 contains 0,0 but
// not 10,5. Rectangles side by side thus never both claim a point on their shared edge, and an
// empty one contains nothing.
inline bool CGRectContainsPoint(const CGRect& r, const CGPoint& p) {
  return p.x >= CGRectGetMinX(r) && p.x < CGRectGetMaxX(r) && p.y >= CGRectGetMinY(r) &&
         p.y < CGRectGetMaxY(r);
}

}  // namespace platform
