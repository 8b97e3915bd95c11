#pragma once
// Fixtures for tests of the kestrova command: the service stand-in as a child process, JSON
// reports read back, and PNG files decoded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/Value.hpp"
#include "support/Child.hpp"

namespace testing_support {

// `kestrova serve --port 0 ARGS...`, its base URL read from the first line.
class ServeChild {
 public:
  explicit ServeChild(std::vector<std::string> args);
  ServeChild(const ServeChild&) = delete;
  ServeChild& operator=(const ServeChild&) = delete;
  // "http://127.0.0.1:PORT/api/", or "" when it did not start.
  const std::string& baseURL() const { return base_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // SIGTERM, then its exit status.
  std::optional<int> stop();
  Child& child() { return child_; }

 private:
  Child child_;
  std::string base_;
};

// The JSON document in a file (null when it does not parse).
platform::Value readJSONFile(const std::filesystem::path& path);
// Follows a path of keys and list indexes ("screen.title.font.name", "windows.1.key"); null
// when anything on the way is missing.
platform::Value at(const platform::Value& value, const std::string& path);
// A colour [r, g, b, a] as it appears in reports.
std::vector<double> colorAt(const platform::Value& value, const std::string& path);

// A PNG decoded to 8-bit RGBA rows.
struct DecodedPNG {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // {r, g, b, a} of the pixel at x, y.
  std::vector<int> pixel(unsigned x, unsigned y) const;
};
std::optional<DecodedPNG> decodePNG(const std::filesystem::path& path);

}  // namespace testing_support

namespace platform {
// Values in test failures, as compact JSON.
void PrintTo(const Value& value, std::ostream* os);
}  // namespace platform
