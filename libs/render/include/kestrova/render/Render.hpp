#pragma once
// The headless display backend: draws a description of the screen, laid out (Layout.hpp), to a
// PNG with cairo: the windows back to front with their views (background colours, rounded
// corners, opacity, the texts' lines in their fonts, a blur as a translucent wash over what
// lies below) and a presented alert as a centred card over a dimmed window. An approximation of
// the device's drawing, for previews and reports.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrova/display.hpp"
#include "kestrova/render/Layout.hpp"

namespace kestrova::render {

// The PNG bytes of windows on a screen with those bounds, scale pixels per point.
std::optional<std::string> drawPNG(const std::vector<display::Window>& windows,
                                   const ScreenLayout& layout, const display::Rect& screen,
                                   double scale, std::string* error = nullptr);

// The same for what is on the main screen now.
std::optional<std::string> renderScreenPNG(double scale = 2, std::string* error = nullptr);
// The same, written to path.
bool renderScreenToPNG(const std::filesystem::path& path, double scale = 2,
                       std::string* error = nullptr);

}  // namespace kestrova::render
