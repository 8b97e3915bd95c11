#pragma once
// Draws what is on screen to a PNG: the visible windows back to front with their views
// (background colours, rounded corners, opacity, labels and button titles in their fonts, a
// blur as a translucent wash over what lies below) and a presented alert as a centred card
// over a dimmed window. An approximation of the device's drawing, for previews and reports.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The PNG bytes of the main screen, scale pixels per point.
std::optional<std::string> renderScreenPNG(double scale = 2, std::string* error = nullptr);
// The same, written to path.
bool renderScreenToPNG(const std::filesystem::path& path, double scale = 2,
                       std::string* error = nullptr);

}  // namespace platform
