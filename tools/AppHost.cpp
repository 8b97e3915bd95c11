/*
 * Turns a WxH argument into two checked numbers and a report value into indented JSON text, with
 * no state kept between calls.
 */
#include "AppHost.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

#include "kestrova/base/JSON.hpp"

namespace kestrova::tools {

bool parseScreenSize(const std::string& text, double& width, double& height) {
  const auto x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
  auto side = [](const std::string& s, double& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
      if ((c < '0' || c > '9') && c != '.') return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // strtod must have used the whole text, so "3.9.0" fails although each character passes the
    // loop above.
    return end == s.c_str() + s.size() && std::isfinite(out) && out >= 1 && out <= kMaxScreenSide;
  };
  double w = 0, h = 0;
  if (!side(text.substr(0, x), w) || !side(text.substr(x + 1), h)) return false;
  width = w;
  height = h;
  return true;
}

std::string reportText(const base::Value& report) {
  auto compact = base::JSONSerialization::write(report, nullptr);
  if (!compact) return "{}\n";
  // Parsed again just to indent it by two spaces; invalid UTF-8 is replaced instead of throwing,
  // and a failed parse falls back to the compact text.
  try {
    return nlohmann::json::parse(*compact).dump(2, ' ', false,
                                                nlohmann::json::error_handler_t::replace) +
           "\n";
  } catch (const std::exception&) {
    return *compact + "\n";
  }
}
}  // namespace kestrova::tools
