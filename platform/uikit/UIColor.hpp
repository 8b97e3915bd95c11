#pragma once
// UIColor: an RGBA colour, components from 0 to 1.

namespace platform {

struct UIColor {
  double red = 0, green = 0, blue = 0, alpha = 1;

  static UIColor initWithRed(double r, double g, double b, double a) { return {r, g, b, a}; }
  static UIColor whiteColor() { return {1, 1, 1, 1}; }
  static UIColor blackColor() { return {0, 0, 0, 1}; }
  static UIColor clearColor() { return {0, 0, 0, 0}; }
  bool operator==(const UIColor&) const = default;
};

}  // namespace platform
